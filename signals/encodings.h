#pragma once
#include <cstddef>
#include <cstdint>

// One small decoder per value encoding of the snapshot. Registers are unsigned 16-bit, except
// the measured temperatures and superheats, which the unit's controller keeps as signed
// tenths (two's complement): a pump-mode unit runs when it is cold outside.
namespace signals {

inline constexpr const char* kInvalidText = "无效值";
inline constexpr const char* kAlarmText = "告警";
inline constexpr const char* kNormalText = "正常";
inline constexpr const char* kTriggeredText = "触发";
inline constexpr const char* kNotTriggeredText = "未触发";

// A coil byte holds 0 or 1; anything else is reported, not guessed at.
constexpr const char* two_state(std::uint8_t byte, const char* text0, const char* text1) {
    return byte == 0 ? text0 : byte == 1 ? text1 : kInvalidText;
}

constexpr const char* alarm_text(bool active) { return active ? kAlarmText : kNormalText; }

constexpr bool bit_set(std::uint16_t value, unsigned bit) { return ((value >> bit) & 1u) != 0; }

constexpr const char* flag(std::uint16_t value, unsigned bit) {
    return bit_set(value, bit) ? kTriggeredText : kNotTriggeredText;
}

// The texts of an enumeration, the first for register value 0.
struct TextList {
    const char* const* texts;
    std::uint8_t count;
};

template <std::size_t N>
constexpr TextList text_list(const char* const (&texts)[N]) {
    static_assert(N > 0 && N < 256, "an enumeration has 1..255 texts");
    return {texts, static_cast<std::uint8_t>(N)};
}

constexpr const char* enumeration(std::uint16_t value, TextList list) {
    return value < list.count ? list.texts[value] : kInvalidText;
}

constexpr double number(std::uint16_t value) { return static_cast<double>(value); }

// The division is done in float on purpose: stored records and readers downstream have
// always seen those values, so 253 /10 must stay 25.299999237060547 (25.3f widened to
// double), not the nearer double 25.3.
inline double tenths(std::uint16_t value) {
    return static_cast<double>(static_cast<float>(value) / 10.0f);
}
// A register of signed tenths: 0x8000 and above are below zero (0xFFCE is -5.0, 0x8000
// -3276.8); below 0x8000 it reads as tenths() does.
constexpr int two_complement(std::uint16_t value) {
    return value >= 0x8000u ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
}
inline double signed_tenths(std::uint16_t value) {
    return static_cast<double>(static_cast<float>(two_complement(value)) / 10.0f);
}
inline double hundredths(std::uint16_t value) {
    return static_cast<double>(static_cast<float>(value) / 100.0f);
}

// The meter's 32-bit energy count arrives in byte order 2-1-4-3 over two registers: each
// register's bytes swapped give the high and the low half. Counted in hundredths, in double.
constexpr std::uint16_t swap_bytes(std::uint16_t value) {
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}
constexpr double energy(std::uint16_t first, std::uint16_t second) {
    return (static_cast<double>(swap_bytes(first)) * 65536.0 + static_cast<double>(swap_bytes(second))) / 100.0;
}

}  // namespace signals
