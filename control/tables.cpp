// The set-point and relay tables: look-ups by id and the checks of a value.
#include "control/relays.h"
#include "control/setpoints.h"
#include <cmath>
#include <cstdlib>
#include <string>

namespace control {

// Compares the whole id, case included. The row belongs to the constant table, so the pointer
// stays valid.
const SetpointRow* find_setpoint(std::string_view signalId) {
    for (const SetpointRow& row : kSetpoints)
        if (signalId == row.signalId) return &row;
    return nullptr;
}

std::optional<double> setpoint_value(const Json::Value& setValue) {
    switch (setValue.type()) {
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return setValue.asDouble();
        case Json::stringValue: {
            const std::string text = setValue.asString();
            const char* begin = text.c_str();
            char* end = nullptr;
            // strtod also takes "nan" and "inf"; they pass here and are stopped by the range check
            // in setpoint_raw.
            const double value = std::strtod(begin, &end);
            // An embedded zero stops strtod early and so counts as a leftover character.
            if (end == begin || end != begin + text.size()) return std::nullopt;
            return value;
        }
        default:
            return std::nullopt;
    }
}

bool setpoint_in_range(const SetpointRow& row, double value) {
    return value >= row.minimum && value <= row.maximum;  // NaN fails too
}

std::optional<std::uint16_t> setpoint_raw(const SetpointRow& row, double value) {
    if (!setpoint_in_range(row, value)) return std::nullopt;
    const double scaled = value * row.scale;
    // Adding 0.5 before the cast rounds to nearest, which holds because no row's minimum is
    // negative. The largest product in the table is 1000, so the mask changes nothing.
    const int raw = static_cast<int>(scaled + 0.5) & 0xFFFF;
    // The tolerance absorbs binary rounding in the product. At scale 10, 25.5 gives 255 and
    // passes, while 25.55 gives about 255.5, is rounded to a whole number half a unit away and
    // yields nothing.
    if (std::fabs(scaled - raw) > 0.000001) return std::nullopt;
    return static_cast<std::uint16_t>(raw);
}

std::optional<RelayWrite> find_relay(std::string_view id) {
    for (const RelayRow& row : kRelays) {
        // Coil 3 has no id for 0, and comparing a string_view with a null pointer is undefined, so
        // the null test must come first.
        if (row.idWriting0 != nullptr && id == row.idWriting0) return RelayWrite{&row, 0};
        if (id == row.idWriting1) return RelayWrite{&row, 1};
    }
    return std::nullopt;
}

bool relay_permitted(const RelayRow& row, bool dataReady, std::uint8_t manualAutoCoil) {
    if (!row.gated) return true;
    // Coil value 0 means manual only once a round is complete, hence both conditions.
    return dataReady && manualAutoCoil == 0;
}

}  // namespace control
