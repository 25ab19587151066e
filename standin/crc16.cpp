#include "standin/crc16.h"

namespace standin {

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    return crc;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = kCrcInit;
    for (std::size_t i = 0; i < length; ++i) crc = crc16_update(crc, data[i]);
    return crc;
}

}  // namespace standin
