#include "rtu_frame.h"

namespace unit_sim {

namespace {
constexpr long kCrcBytes = 2;
}

long request_length(const std::uint8_t* frame, std::size_t have) {
    // slave(1) function(1) ...
    if (have < 2) return 0;
    switch (frame[1]) {
    case 1: case 2: case 3: case 4:  // read: address(2) count(2)
    case 5: case 6:                  // write single: address(2) value(2)
    case 8:                          // diagnostics: sub-function(2) data(2)
        return 6 + kCrcBytes;
    case 7: case 11: case 12: case 17:  // no data
        return 2 + kCrcBytes;
    case 15: case 16:  // write multiple: address(2) count(2) byte count(1) data(N)
        if (have < 7) return 0;
        return 7 + long{frame[6]} + kCrcBytes;
    case 22:  // mask write: address(2) and-mask(2) or-mask(2)
        return 8 + kCrcBytes;
    case 23:  // read/write: read address(2) count(2) write address(2) count(2) byte count(1) data(N)
        if (have < 11) return 0;
        return 11 + long{frame[10]} + kCrcBytes;
    default:
        return -1;
    }
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

bool crc_ok(const std::uint8_t* frame, std::size_t length) {
    if (length < 4) return false;
    const std::uint16_t crc = crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

}  // namespace unit_sim
