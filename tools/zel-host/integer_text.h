#pragma once
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zelhost {

// A whole number from a command or an option: all of the text, decimal digits (after a
// minus only where low is negative), and within [low, high]; otherwise std::invalid_argument naming
// what it is for. Blanks, a plus sign or other bases are refused: "010" is ten, never
// eight. Base 0 takes hexadecimal with 0x as well (the words of a control command).
inline long long to_integer(const std::string& what, const std::string& text, long long low,
                            long long high, int base = 10) {
    const bool hex = base == 0 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::size_t digits = hex ? 2 : (low < 0 && !text.empty() && text[0] == '-' ? 1 : 0);
    bool wellFormed = digits < text.size();
    for (std::size_t i = digits; i < text.size() && wellFormed; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        wellFormed = (c >= '0' && c <= '9') ||
                     (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    }
    long long value = 0;
    if (wellFormed) {
        char* end = nullptr;
        errno = 0;
        value = std::strtoll(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        wellFormed = *end == '\0' && errno == 0;
    }
    if (!wellFormed || value < low || value > high)
        throw std::invalid_argument(what + " must be an integer from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

}  // namespace zelhost
