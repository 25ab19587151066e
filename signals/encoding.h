#pragma once
#include <cstdint>
#include "device/zel_Data_t.h"

namespace signals {

// How a register becomes a snapshot value.
enum class Encoding : std::uint8_t {
    Number,       // unsigned 16-bit, exactly
    Div10,        // float(value) / 10 in single precision, widened
    Div100,       // float(value) / 100 in single precision, widened
    Enumeration,  // index into the row's texts; past the end "无效值"
    Energy,       // 32-bit meter count over two registers, bytes 2-1-4-3, / 100
};

// Record offsets, resolved at compile time; a reference the record lacks does not compile.
constexpr std::uint16_t coil(int reference) {
    return record::offset_of(reference) >= 0 && reference <= 31
               ? static_cast<std::uint16_t>(record::offset_of(reference))
               : throw "coil outside the record";
}
constexpr std::uint16_t reg(int reference) {
    return record::offset_of(reference) >= 0 && reference >= 30001
               ? static_cast<std::uint16_t>(record::offset_of(reference))
               : throw "register outside the record";
}

struct TwoStateSignal {
    const char* name;
    std::uint16_t offset;  // the coil's record byte
    const char* off;       // text for 0
    const char* on;        // text for 1
};

struct RegisterSignal {
    const char* name;
    std::uint16_t offset;  // low byte of the register in the record
    Encoding encoding;
    const char* const* texts = nullptr;  // enumerations
    std::uint8_t textCount = 0;
};

struct FlagSignal {
    const char* name;
    std::uint16_t offset;
    std::uint8_t bit;
};

inline constexpr const char kInvalid[] = "无效值";
inline constexpr const char kAlarm[] = "告警";
inline constexpr const char kNormal[] = "正常";
inline constexpr const char kTriggered[] = "触发";
inline constexpr const char kNotTriggered[] = "未触发";

inline const char* two_state(std::uint8_t byte, const char* off, const char* on) {
    return byte == 0 ? off : byte == 1 ? on : kInvalid;
}

inline const char* enumeration(std::uint16_t value, const char* const* texts, unsigned count) {
    return value < count ? texts[value] : kInvalid;
}

inline double scaled(std::uint16_t value, float divisor) {
    return static_cast<double>(static_cast<float>(value) / divisor);
}

// The meter's count arrives as bytes 2, 1 | 4, 3 over two registers.
inline double energy(std::uint16_t first, std::uint16_t second) {
    const auto swap = [](std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); };
    return (static_cast<double>(swap(first)) * 65536.0 + static_cast<double>(swap(second))) / 100.0;
}

}  // namespace signals
