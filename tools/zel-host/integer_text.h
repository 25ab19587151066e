#pragma once
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zelhost {

// A whole number from a command or an option, all of the text and within [low, high];
// otherwise std::invalid_argument naming what it is for. Base 0 also takes 0x... and 0....
inline long long to_integer(const std::string& what, const std::string& text, long long low,
                            long long high, int base = 10) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw std::invalid_argument(what + " must be an integer from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

}  // namespace zelhost
