#include "control/reason_text.h"
#include <cstdio>
#include <locale>
#include <sstream>
#include "texts/json_text.h"

namespace control {

std::string quoted(std::string_view bytes) {
    constexpr std::size_t kShown = 80;  // a log line, not a dump
    std::string text = "\"";
    // The cut counts input bytes before escaping, so the result can be longer than 80 characters.
    for (const char c : bytes.substr(0, kShown)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // unsigned, they are copied unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Four characters such as \x1F and the terminating zero.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    if (bytes.size() > kShown) return text + "...\" (" + std::to_string(bytes.size()) + " bytes)";
    return text + '"';
}

std::string number_text(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());  // a point, whatever locale the host runs in
    // At 15 digits 0.1 prints as 0.1; 17 would give 0.10000000000000001.
    text.precision(15);
    text << value;
    return text.str();
}

std::string request_value_text(const Json::Value& value) {
    if (value.isString()) return quoted(value.asString());
    return texts::json_text(value);
}

}  // namespace control
