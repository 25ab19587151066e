#pragma once
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <json/value.h>
#include "config/device_config.h"

// Settings intake: the configuration mode and the loader of each mode.
namespace config {

// The configuration modes, by the number the settings give as "b_mode": which checks a
// round runs. Any other number configures no checks.
enum Mode : int {
    kModeAlarmSignalMap = 1,    // the alarm points and analog checks the map file names
    kModeThresholdSignals = 3,  // threshold signals kept for the host's own checks
    kModeThresholdMaps = 5,     // the four threshold maps' hysteresis
};

// Reads the configuration mode from "appSetting" / "b_mode" and runs the loader of the
// mode. Errors of the JSON, INI and YAML readers pass to the caller.
void apply_settings(const Json::Value& settings, DeviceConfig& device);

// Mode 5: the four threshold maps rebuilt from "thresholdSetting" (cleared first, every
// call). Incomplete members and limits are skipped without a message.
void load_threshold_maps(const Json::Value& settings, DeviceConfig& device);

// Mode 3: each "thresholdSetting" member logged and kept as its composite
// "NMAlarmID;ID;SignalNumber;" and its "SignalName"; nothing is cleared.
void read_threshold_signals(const Json::Value& settings, DeviceConfig& device);

// Whether the host set this member: jsoncpp hands back null both for a member that is
// absent and for one given as null, and the two mean the same here.
inline bool present(const Json::Value& member) { return !member.isNull(); }

// A settings value read as text, whatever its JSON type: jsoncpp's asString turns numbers
// and booleans into their text and throws Json::LogicError for arrays and objects, which
// we let through to the host rather than guess at a meaning.
inline std::string text_of(const Json::Value& value) { return value.asString(); }

// The decimal number a text starts with, as strtol reads it ("  -12abc" is -12, "abc" is
// 0), clamped to int: on the 32-bit unit long is int, so a longer number saturates there
// and must saturate here too.
inline int leading_int(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The configuration mode that settings name: "appSetting" / "b_mode", its text's leading
// integer ("5abc" gives 5, "abc" and true give 0); nothing when they name none. Also for
// a runner that must know how the device takes a relay command (mode 1: the bare id).
inline std::optional<int> mode_in(const Json::Value& settings) {
    if (!settings.isObject()) return std::nullopt;
    const Json::Value& app = settings["appSetting"];
    if (!app.isObject()) return std::nullopt;
    const Json::Value& mode = app["b_mode"];
    if (!present(mode)) return std::nullopt;
    return leading_int(text_of(mode));
}

// strtod over the text, narrowed to float: no number gives 0.
float leading_float(const std::string& text);

}  // namespace config
