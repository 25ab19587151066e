#pragma once
#include <cstddef>
#include <cstdint>

namespace unit_sim {

// Length of a whole RTU request as soon as its header tells it:
//   > 0  total frame length in bytes, CRC included
//   0    not enough bytes yet to know
//   -1   a function code this unit does not frame by length; the frame ends at silence
long request_length(const std::uint8_t* frame, std::size_t have);

// Modbus CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF). Computed here rather than
// shared with the master, so that a bug in one cannot hide in the other.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// True when the frame ends in the CRC of the bytes before it (low byte first on the wire).
bool crc_ok(const std::uint8_t* frame, std::size_t length);

}  // namespace unit_sim
