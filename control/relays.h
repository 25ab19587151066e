#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include "record/references.h"

namespace control {

// One coil that command 320 can switch, with the ids that write 0 and 1 to it. Ids are
// "ZEL_DO_" + the coil reference + "_" + the value, except coil 00001, which the host
// starts and stops by two numeric ids.
struct RelayRow {
    std::uint16_t reference;
    const char* idWriting0; // nullptr: the coil is only ever set
    const char* idWriting1;
    bool gated;             // a relay output: switched by hand only in manual mode

    // Zero-based address of the coil.
    constexpr std::uint16_t address() const { return static_cast<std::uint16_t>(reference - record::kCoilBase); }
};

inline constexpr RelayRow kRelays[] = {
    {1, "140800300010", "140800280010", false},
    {2, "ZEL_DO_00002_0", "ZEL_DO_00002_1", false},
    {3, nullptr, "ZEL_DO_00003_1", false},
    {17, "ZEL_DO_00017_0", "ZEL_DO_00017_1", true},
    {18, "ZEL_DO_00018_0", "ZEL_DO_00018_1", true},
    {19, "ZEL_DO_00019_0", "ZEL_DO_00019_1", true},
    {22, "ZEL_DO_00022_0", "ZEL_DO_00022_1", true},
    {23, "ZEL_DO_00023_0", "ZEL_DO_00023_1", true},
    {24, "ZEL_DO_00024_0", "ZEL_DO_00024_1", true},
    {29, "ZEL_DO_00029_0", "ZEL_DO_00029_1", true},
    {30, "ZEL_DO_00030_0", "ZEL_DO_00030_1", true},
    {31, "ZEL_DO_00031_0", "ZEL_DO_00031_1", true},
};

// Coil 00002 selects manual (0) or automatic (1) operation.
constexpr std::uint16_t kManualAutoCoilAddress = 1;

// What an id asks for: its coil and the value to write.
struct RelayWrite {
    const RelayRow* row;
    int value;  // 0 or 1
};

// The coil write an id names; nothing when no row carries the id.
std::optional<RelayWrite> find_relay(std::string_view id);

// Whether the unit's state lets the write through. A gated row needs a complete round
// (dataReady) showing the unit in manual mode (coil 00002 read as 0).
bool relay_permitted(const RelayRow& row, bool dataReady, std::uint8_t manualAutoCoil);

}  // namespace control
