#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include "record/references.h"

// The poll cycle: the one statement of which blocks a round reads, in which order, and so
// of where each lands in the record. Record offsets, the record's layout check and the
// reference look-up are all worked out from it when the code is compiled.
namespace poll {

enum class Read : std::uint8_t { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

// One poll state: the read issued when the tag is set to `tag`, and where its response
// lands in the record. Bits take one byte each, registers two (little-endian).
struct Step {
    int tag;
    Read read;
    std::uint16_t address;  // zero-based
    std::uint8_t count;
    std::uint16_t recordOffset;  // right after the block read before it
};

namespace detail {

struct Block {
    Read read;
    std::uint16_t address;
    std::uint8_t count;
};

// In poll order. 30086..30102 are read twice: the pumps' values are taken from the last
// read, which closes the round.
constexpr Block kCycle[] = {
    {Read::Coils, 0, 31},               // 00001..00031
    {Read::DiscreteInputs, 0, 53},      // 10001..10053
    {Read::HoldingRegisters, 6, 4},     // 40007..40010
    {Read::HoldingRegisters, 262, 2},   // 40263..40264
    {Read::HoldingRegisters, 1000, 9},  // 41001..41009
    {Read::HoldingRegisters, 2000, 14}, // 42001..42014
    {Read::InputRegisters, 2, 18},      // 30003..30020
    {Read::InputRegisters, 30, 27},     // 30031..30057
    {Read::InputRegisters, 65, 58},     // 30066..30123
    {Read::InputRegisters, 154, 4},     // 30155..30158
    {Read::InputRegisters, 202, 5},     // 30203..30207
    {Read::InputRegisters, 85, 17},     // 30086..30102 again, last
};

}  // namespace detail

constexpr int kFirstTag = 11;
constexpr int kStepCount = static_cast<int>(std::size(detail::kCycle));
constexpr int kLastTag = kFirstTag + kStepCount - 1;

// The record's head, the 4-byte data id, comes before the first block.
constexpr std::size_t kFirstBlockOffset = 4;

// Record bytes of one bit or register of a read.
constexpr std::size_t width(Read read) {
    return read == Read::Coils || read == Read::DiscreteInputs ? 1 : 2;
}
constexpr std::size_t block_bytes(const Step& step) { return width(step.read) * step.count; }

// The reference of a table's address 0.
constexpr int reference_base(Read read) {
    switch (read) {
        case Read::Coils: return record::kCoilBase;
        case Read::DiscreteInputs: return record::kDiscreteInputBase;
        case Read::HoldingRegisters: return record::kHoldingRegisterBase;
        case Read::InputRegisters: return record::kInputRegisterBase;
    }
    return 0;
}
// The Modbus reference of a table's zero-based address.
constexpr int reference(Read read, int address) { return reference_base(read) + address; }

// The Modbus reference of a read's first bit or register.
constexpr int first_reference(const Step& step) { return reference(step.read, step.address); }

namespace detail {

constexpr std::array<Step, kStepCount> steps() {
    std::array<Step, kStepCount> out{};
    std::size_t offset = kFirstBlockOffset;
    for (int i = 0; i < kStepCount; ++i) {
        out[i] = {kFirstTag + i, kCycle[i].read, kCycle[i].address, kCycle[i].count,
                  static_cast<std::uint16_t>(offset)};
        offset += block_bytes(out[i]);
    }
    return out;
}

}  // namespace detail

inline constexpr std::array<Step, kStepCount> kSteps = detail::steps();

// Where the last block ends: the round's time stamp follows.
constexpr std::size_t kBlocksEnd = kSteps[kStepCount - 1].recordOffset + block_bytes(kSteps[kStepCount - 1]);

inline constexpr const Step* step_for(int tag) {
    return tag >= kFirstTag && tag <= kLastTag ? &kSteps[tag - kFirstTag] : nullptr;
}

}  // namespace poll
