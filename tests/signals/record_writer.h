#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include "record/zel_Data_t.h"

// Writes a value at a Modbus reference of the record, as the poll cycle would have stored
// it: one byte for a coil or discrete input, 16 bits little-endian for a register. The
// byte offsets are the record's documented layout, written out here and not taken from the
// code's record map, so that a shifted block in the code shows as a wrong signal.
namespace record_writer {

struct Block {
    int first, last;     // references
    std::size_t offset;  // of the first
    std::size_t width;   // bytes per reference
};

// 30086..30102 are read twice a round; the second read (the last block) is the one the
// snapshot shows, so it is listed before the block that also holds them.
inline constexpr Block kBlocks[] = {
    {1, 31, 4, 1},          {10001, 10053, 35, 1},  {40007, 40010, 88, 2},  {40263, 40264, 96, 2},
    {41001, 41009, 100, 2}, {42001, 42014, 118, 2}, {30003, 30020, 146, 2}, {30031, 30057, 182, 2},
    {30086, 30102, 370, 2}, {30066, 30123, 236, 2}, {30155, 30158, 352, 2}, {30203, 30207, 360, 2},
};
inline constexpr std::size_t kRecordSize = 411;
inline constexpr std::size_t kStampOffset = 404;

inline std::uint8_t* bytes(zel_Data_t& r) { return reinterpret_cast<std::uint8_t*>(&r); }

// The byte offset of a reference; throws std::out_of_range for one the record does not hold.
inline std::size_t offset_of(int reference) {
    static_assert(sizeof(zel_Data_t) == kRecordSize, "the record is 411 bytes");
    for (const Block& b : kBlocks)
        if (reference >= b.first && reference <= b.last)
            return b.offset + b.width * static_cast<std::size_t>(reference - b.first);
    throw std::out_of_range("reference " + std::to_string(reference) + " not in the record");
}

}  // namespace record_writer

inline void put(zel_Data_t& r, int reference, unsigned value) {
    const std::size_t offset = record_writer::offset_of(reference);
    std::uint8_t* at = record_writer::bytes(r) + offset;
    if (reference < 30000) {
        at[0] = static_cast<std::uint8_t>(value);
    } else {
        at[0] = static_cast<std::uint8_t>(value & 0xFF);
        at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
}
