#pragma once
#include <cstdint>

namespace poll {

enum class Read : std::uint8_t { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

// One poll state: the read issued when the tag is set to `tag`, and where its response
// lands in the record. Bits take one byte each, registers two (little-endian).
struct Step {
    int tag;
    Read read;
    std::uint16_t address;  // zero-based
    std::uint8_t count;
    std::uint16_t recordOffset;
};

constexpr int kFirstTag = 11;
constexpr int kLastTag = 22;

constexpr Step kSteps[] = {
    {11, Read::Coils, 0, 31, 4},                // 00001..00031
    {12, Read::DiscreteInputs, 0, 53, 35},      // 10001..10053
    {13, Read::HoldingRegisters, 6, 4, 88},     // 40007..40010
    {14, Read::HoldingRegisters, 262, 2, 96},   // 40263..40264
    {15, Read::HoldingRegisters, 1000, 9, 100}, // 41001..41009
    {16, Read::HoldingRegisters, 2000, 14, 118},// 42001..42014
    {17, Read::InputRegisters, 2, 18, 146},     // 30003..30020
    {18, Read::InputRegisters, 30, 27, 182},    // 30031..30057
    {19, Read::InputRegisters, 65, 58, 236},    // 30066..30123
    {20, Read::InputRegisters, 154, 4, 352},    // 30155..30158
    {21, Read::InputRegisters, 202, 5, 360},    // 30203..30207
    {22, Read::InputRegisters, 85, 17, 370},    // 30086..30102 again, last
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
static_assert(kStepCount == kLastTag - kFirstTag + 1, "one step per poll tag");

inline constexpr const Step* step_for(int tag) {
    return tag >= kFirstTag && tag <= kLastTag ? &kSteps[tag - kFirstTag] : nullptr;
}

}  // namespace poll
