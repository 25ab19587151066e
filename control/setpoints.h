#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <json/value.h>
#include "record/references.h"

namespace control {

// One writable set-point: command 310 names it by "ZEL_AO_" + its holding-register
// reference. The range applies to the value in engineering units, before scaling; the
// register holds value x scale, so a value must be a whole multiple of 1 / scale.
struct SetpointRow {
    const char* signalId;
    std::uint16_t reference;
    std::uint16_t scale;
    double minimum;          // both bounds inclusive
    double maximum;

    // Zero-based address of the holding register.
    constexpr std::uint16_t address() const { return static_cast<std::uint16_t>(reference - record::kHoldingRegisterBase); }
};

inline constexpr SetpointRow kSetpoints[] = {
    {"ZEL_AO_40007", 40007, 10, 2, 30},
    {"ZEL_AO_40008", 40008, 10, 0, 10},
    {"ZEL_AO_40009", 40009, 1, 0, 6},
    {"ZEL_AO_40010", 40010, 1, 1, 254},
    {"ZEL_AO_40263", 40263, 10, 0, 100},
    {"ZEL_AO_40264", 40264, 10, 0, 100},
    {"ZEL_AO_42001", 42001, 1, 0, 500},
    {"ZEL_AO_42002", 42002, 1, 0, 500},
    {"ZEL_AO_42009", 42009, 1, 0, 100},
    {"ZEL_AO_42010", 42010, 1, 0, 100},
    {"ZEL_AO_42012", 42012, 1, 0, 100},
    {"ZEL_AO_42014", 42014, 1, 0, 100},
};

// The row of a "signal_id"; nullptr when the unit has no such set-point.
const SetpointRow* find_setpoint(std::string_view signalId);

// "SetValue" as a number: a JSON number, or a string that strtod consumes whole (leading
// blanks and a sign allowed). Nothing for null, other types or a partly numeric string.
std::optional<double> setpoint_value(const Json::Value& setValue);

// Whether `value` lies within the row's bounds (NaN does not).
bool setpoint_in_range(const SetpointRow& row, double value);

// The register value for `value`, or nothing when it is out of range (NaN included) or
// not a whole multiple of 1 / scale.
std::optional<std::uint16_t> setpoint_raw(const SetpointRow& row, double value);

}  // namespace control
