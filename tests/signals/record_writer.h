#pragma once
#include <cstdint>
#include <stdexcept>
#include "record/record_map.h"

// Writes a value at a Modbus reference of the record, as the poll cycle would have stored
// it: one byte for a coil or discrete input, 16 bits little-endian for a register.
inline void put(zel_Data_t& r, int reference, unsigned value) {
    const int offset = record::offset_of(reference);
    if (offset < 0) throw std::out_of_range("reference not in the record");
    if (reference < 30000)
        record::bytes(r)[offset] = static_cast<std::uint8_t>(value);
    else
        record::put_le16(r, static_cast<std::size_t>(offset), static_cast<std::uint16_t>(value));
}
