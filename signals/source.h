#pragma once
#include <cstdint>
#include <stdexcept>
#include "record/record_map.h"

namespace signals {

// Where a signal's raw value sits in the record: its Modbus reference (kept for the table
// check and for readers) and the byte offset, worked out when the table is compiled.
struct Source {
    std::uint16_t reference;
    std::uint16_t offset;
};

namespace detail {

// The reference where the poll table puts it, within the table whose references start at
// `base`; a reference outside the kind's range or not
// read by the poll cycle stops the compilation of the table that names it.
constexpr Source at(int reference, int base) {
    if (reference < base || reference >= base + record::kReferencesPerTable) throw std::out_of_range("reference of another kind");
    const int offset = record::offset_of(reference);
    if (offset < 0) throw std::out_of_range("reference not in the record");
    return {static_cast<std::uint16_t>(reference), static_cast<std::uint16_t>(offset)};
}

}  // namespace detail

// Coil 0000n: one byte each.
constexpr Source coil(int reference) { return detail::at(reference, record::kCoilBase); }

// Holding register 4xxxx.
constexpr Source holding(int reference) { return detail::at(reference, record::kHoldingRegisterBase); }

// Input register 3xxxx. 30086..30102 come from the round's last read (ir30086); the copy
// inside ir30066 is older.
constexpr Source input(int reference) { return detail::at(reference, record::kInputRegisterBase); }

}  // namespace signals
