#pragma once
#include <string>
#include <utility>

namespace config {

// A map-file value split at its first comma: (text before, text after). Without a comma
// both parts are the whole text; further commas stay in the part after.
inline std::pair<std::string, std::string> split_first_comma(const std::string& value) {
    const std::string::size_type comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

}  // namespace config
