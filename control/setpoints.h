#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <json/value.h>
#include "record/references.h"

namespace control {

// A set-point the host may write with command 310, which names it by "ZEL_AO_" and the
// register's five-digit reference. Requests come in engineering units and are checked
// against the bounds in those units; the register takes the value times the scale, so
// anything finer than one step of 1 / scale cannot be written and is refused.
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

// The number a request asks for: hosts send "SetValue" as a JSON number or as text, so a
// text counts when strtod reads all of it (it skips leading blanks and takes a sign).
// Anything else, a text with trailing junk among it, asks for nothing we can write.
std::optional<double> setpoint_value(const Json::Value& setValue);

// Whether `value` lies within the row's bounds (NaN does not).
bool setpoint_in_range(const SetpointRow& row, double value);

// The raw register word for a value that passes both checks (bounds, NaN failing them;
// a whole number of steps), else nothing.
std::optional<std::uint16_t> setpoint_raw(const SetpointRow& row, double value);

}  // namespace control
