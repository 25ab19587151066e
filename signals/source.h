#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include "device/zel_Data_t.h"

namespace signals {

// Where a signal's raw value sits in the record: its Modbus reference (kept for the table
// check and for readers) and the byte offset, worked out when the table is compiled.
struct Source {
    std::uint16_t reference;
    std::uint16_t offset;
};

// Coil 0000n: one byte each from record byte 4.
constexpr Source coil(int reference) {
    if (reference < 1 || reference > 31) throw std::out_of_range("coil not in the record");
    return {static_cast<std::uint16_t>(reference),
            static_cast<std::uint16_t>(offsetof(zel_Data_t, coil) + (reference - 1))};
}

namespace detail {

constexpr Source in_block(int reference, int first, int last, std::size_t offset) {
    if (reference < first || reference > last) throw std::out_of_range("register not in the block");
    return {static_cast<std::uint16_t>(reference),
            static_cast<std::uint16_t>(offset + 2 * static_cast<std::size_t>(reference - first))};
}

}  // namespace detail

// Holding register 4xxxx, in whichever of the four holding blocks holds it.
constexpr Source holding(int reference) {
    if (reference <= 40010) return detail::in_block(reference, 40007, 40010, offsetof(zel_Data_t, hr40007));
    if (reference <= 40264) return detail::in_block(reference, 40263, 40264, offsetof(zel_Data_t, hr40263));
    if (reference <= 41009) return detail::in_block(reference, 41001, 41009, offsetof(zel_Data_t, hr41001));
    return detail::in_block(reference, 42001, 42014, offsetof(zel_Data_t, hr42001));
}

// Input register 3xxxx. 30086..30102 are read twice a round; the values come from the
// round's last read (ir30086), the copy inside ir30066 is older.
constexpr Source input(int reference) {
    if (reference <= 30020) return detail::in_block(reference, 30003, 30020, offsetof(zel_Data_t, ir30003));
    if (reference <= 30057) return detail::in_block(reference, 30031, 30057, offsetof(zel_Data_t, ir30031));
    if (reference >= 30086 && reference <= 30102)
        return detail::in_block(reference, 30086, 30102, offsetof(zel_Data_t, ir30086));
    if (reference <= 30123) return detail::in_block(reference, 30066, 30123, offsetof(zel_Data_t, ir30066));
    if (reference <= 30158) return detail::in_block(reference, 30155, 30158, offsetof(zel_Data_t, ir30155));
    return detail::in_block(reference, 30203, 30207, offsetof(zel_Data_t, ir30203));
}

}  // namespace signals
