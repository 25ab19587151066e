#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The rules of the runner's text: whole numbers as a command or an option writes them, and
// UTF-8 as an answer carries it.
namespace zelhost {

// The longest piece of a person's text that an answer or an error echoes back.
constexpr std::size_t kEchoBytes = 40;

// The text as an answer echoes it: whole up to kEchoBytes, else its head up to a character's
// start and "…", so that a line of megabytes gets an answer of a few dozen bytes.
inline std::string echo_of(const std::string& text) {
    if (text.size() <= kEchoBytes) return text;
    std::size_t cut = kEchoBytes;
    // Never inside a UTF-8 character: back over its continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}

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
                                    std::to_string(high) + ", not \"" + echo_of(text) + "\"");
    return value;
}


// The length of the UTF-8 character that starts at text[i], or 0 where the bytes there
// are no valid UTF-8: a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a code point above U+10FFFF.
inline std::size_t utf8_length_at(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong below U+0800
        if (c == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // overlong below U+10000
        if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    return length;
}

inline bool is_utf8(const std::string& text) {
    for (std::size_t i = 0, n; i < text.size(); i += n)
        if ((n = utf8_length_at(text, i)) == 0) return false;
    return true;
}

// The text with every byte that is no part of valid UTF-8 written as the four characters
// \xNN (hexadecimal), so that what is shown is always valid UTF-8 and still tells the byte.
inline std::string escape_non_utf8(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_length_at(text, i);
        if (n == 0) {
            const unsigned char c = static_cast<unsigned char>(text[i++]);
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace zelhost
