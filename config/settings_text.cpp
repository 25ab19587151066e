/*
 * Turns settings text into an int or a float through strtol and strtod, so text without a number
 * yields 0, not an error.
 */
#include "config/settings_text.h"
#include <climits>
#include <cstdlib>

namespace config {

int leading_int(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

float leading_float(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace config
