#pragma once
#include <string>
#include <json/value.h>

namespace zelhost {

// Columns a UTF-8 text takes in a terminal: East Asian wide characters (the Chinese
// signal names) take two.
std::size_t display_width(const std::string& text);

// The snapshot as an aligned table of signal and value, one row per signal; alarms that
// are active (true in "AlertArray") are marked with "!" in front.
std::string snapshot_table(const Json::Value& snapshot);

}  // namespace zelhost
