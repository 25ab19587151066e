#pragma once
#include <string>
#include <vector>
#include <json/value.h>
#include "signal_rows.h"

namespace zelhost {

// Columns a UTF-8 text takes in a terminal: East Asian wide characters (the Chinese
// signal names) take two.
std::size_t display_width(const std::string& text);

// A value as the tables show it: texts as they are, numbers to 7 digits (25.3).
std::string value_text(const Json::Value& value);
// A value in the format of a signal's row: a number to the digits of its encoding, with
// its unit ("25.3 °C", "8.75 kW", "3054198.96 kWh", "240"); anything else as above.
std::string value_text(const Json::Value& value, const SignalRow& format);

// The raw column of a row: "raw 253 /10", "raw 4660 22136 2-1-4-3 /100"; empty without raw.
std::string raw_text(const SignalRow& row);

// The rows in their order, aligned by display width: reference, name, value, raw; an
// active alarm point marked with "!" in front:
//   "  30003    室外温度   25.3 °C   raw 253 /10"
std::string signal_table(const std::vector<SignalRow>& rows);

// Only the alarm points, in their order, with their state: "! 10002  模块X-风机1故障  alarm",
// "  10003  模块X-风机2故障  normal".
std::string alarm_table(const std::vector<SignalRow>& rows);

}  // namespace zelhost
