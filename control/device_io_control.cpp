#include "device/zel.h"

int zel::DeviceIoControl(int command, const void* in, int inLength, void* out, int outLength,
                         int& outActual) {
    return SMDVDevice::DeviceIoControl(command, in, inLength, out, outLength, outActual);
}
