#include "standin/crc16.h"
#include <array>

namespace standin {

namespace {

constexpr std::uint16_t kPolynomial = 0xA001;

// The CRC of each byte value alone, from a zero register: a byte then costs one look-up
// and two shifts instead of eight conditional steps (a sixth of the instructions).
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint16_t crc = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1);
        table[value] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = make_table();

inline std::uint16_t step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
}

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) { return step(crc, byte); }

// The loop over the table itself: a call per byte would cost as much as the look-up.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = kCrcInit;
    for (std::size_t i = 0; i < length; ++i) crc = step(crc, data[i]);
    return crc;
}

}  // namespace standin
