/*
 * Parity choices that SMDSPDevice::SendParityData takes along with the bytes to send.
 */
#pragma once

enum EnumParity { PARITY_NONE = 0, PARITY_EVEN = 1, PARITY_ODD = 2 };
