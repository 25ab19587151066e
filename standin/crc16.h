#pragma once
#include <cstddef>
#include <cstdint>

namespace standin {

// CRC-16/MODBUS: poly 0xA001 (reflected 0x8005), init 0xFFFF; sent low byte first.
constexpr std::uint16_t kCrcInit = 0xFFFF;
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

}  // namespace standin
