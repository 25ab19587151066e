#pragma once
// The line and master settings, each stated once: its JSON key, its command-line option,
// its default, the values it takes and what it means. The master's checks of the device
// settings, the runner's option validators and help, and the check of a host
// configuration file's "serial" and "modbus" objects all read this table, so a value is
// taken or refused alike wherever it is written.
//
// Header only: the runner's option parser (also built alone into its fuzz target) and the
// stand-in's master use the same code without sharing a library.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <json/value.h>
#include "texts/json_text.h"

namespace standin::settings {

enum class Kind {
    Path,      // a non-empty string
    Folder,    // a non-empty path of a folder
    Choice,    // one of a few names (each with its other spellings)
    IntegerIn, // one of a few integers
    Integer,   // an integer within [low, high]
    Boolean,   // true or false; as an option a flag that sets true
};

// A name of a Choice row and the other spellings taken for it ("n none" for "N").
struct Choice {
    const char* name;
    const char* also;  // blank-separated
};

struct Row {
    const char* section;  // the object that holds the key: "serial", "modbus", "serial.rs485"
    const char* key;
    const char* option;   // nullptr: in the settings only
    const char* valueName;  // of the option's value, in the help
    Kind kind;
    long long low, high;  // Integer
    const int* integers;  // IntegerIn
    const Choice* choices;  // Choice
    std::size_t count;      // of integers or choices
    const char* defaultText;  // as shown; nullptr: none
    const char* meaning;
};

inline constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int kDataBits[] = {8};
inline constexpr int kStopBits[] = {1, 2};
inline constexpr Choice kParities[] = {{"N", "n none"}, {"E", "e even"}, {"O", "o odd"}};
// The kernel takes RS-485 delays up to 100 ms (larger ones it cuts down without a word).
inline constexpr long long kMaxRs485DelayMs = 100;

inline constexpr Row kRows[] = {
    {"serial", "port", "--port", "DEV", Kind::Path, 0, 0, nullptr, nullptr, 0, nullptr,
     "the serial device of the line (a pseudo-terminal works the same way), tcp://HOST:PORT for a unit "
     "behind a serial device server, or modbus-tcp://HOST:PORT for one behind a Modbus TCP gateway"},
    {"serial", "baud", "--baud", "B", Kind::IntegerIn, 0, 0, kBauds, nullptr, std::size(kBauds), "9600",
     "the baud rate"},
    {"serial", "parity", "--parity", "P", Kind::Choice, 0, 0, nullptr, kParities, std::size(kParities), "N",
     "none, even or odd"},
    {"serial", "dataBits", nullptr, nullptr, Kind::IntegerIn, 0, 0, kDataBits, nullptr, std::size(kDataBits), "8",
     "data bits of a character (Modbus RTU has 8)"},
    {"serial", "stopBits", "--stop-bits", "N", Kind::IntegerIn, 0, 0, kStopBits, nullptr, std::size(kStopBits), "1",
     "stop bits of a character"},
    {"serial", "localEcho", "--local-echo", nullptr, Kind::Boolean, 0, 0, nullptr, nullptr, 0, "false",
     "the adapter hands back every byte sent (many 2-wire RS-485 adapters): each request's echo is read back "
     "and compared first, then the answer is awaited"},
    {"serial", "lockDir", "--lock-dir", "DIR", Kind::Folder, 0, 0, nullptr, nullptr, 0, "/run/lock",
     "the folder of the ports' lock files (LCK..<device>), which other programs look in to see that a port "
     "is taken"},
    {"serial.rs485", "enabled", "--rs485", nullptr, Kind::Boolean, 0, 0, nullptr, nullptr, 0, "false",
     "drive the port in the kernel's RS-485 mode (the driver switches the transmitter by RTS)"},
    {"serial.rs485", "rtsOnSend", nullptr, nullptr, Kind::Boolean, 0, 0, nullptr, nullptr, 0, "true",
     "RS-485 mode: RTS is high (true) or low (false) while a frame is sent"},
    {"serial.rs485", "rtsAfterSend", nullptr, nullptr, Kind::Boolean, 0, 0, nullptr, nullptr, 0, "false",
     "RS-485 mode: RTS is high (true) or low (false) after sending, while the line listens"},
    {"serial.rs485", "delayBeforeSendMs", "--rs485-delay-before-ms", "MS", Kind::Integer, 0, kMaxRs485DelayMs,
     nullptr, nullptr, 0, "0", "RS-485 mode: time from raising the transmitter to the first bit"},
    {"serial.rs485", "delayAfterSendMs", "--rs485-delay-after-ms", "MS", Kind::Integer, 0, kMaxRs485DelayMs,
     nullptr, nullptr, 0, "0", "RS-485 mode: time from the last bit to releasing the transmitter"},
    {"modbus", "slave", "--slave", "N", Kind::Integer, 1, 247, nullptr, nullptr, 0, "1",
     "the unit's Modbus slave address"},
    {"modbus", "timeoutMs", "--timeout-ms", "MS", Kind::Integer, 1, 60000, nullptr, nullptr, 0, "500",
     "response timeout, from the end of the request"},
    {"modbus", "retries", "--retries", "N", Kind::Integer, 0, 10, nullptr, nullptr, 0, "1",
     "repeats of a request whose response timed out or came corrupt"},
};

namespace detail {

constexpr bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr int decimal(const char* text) {
    int value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') throw std::logic_error("a default that is no whole number");
        value = value * 10 + (*text - '0');
    }
    return value;
}

}  // namespace detail

// The default of an integer setting, as the table states it; for the master's and the
// line's own defaults. Not a whole number, or no such row: no constant expression.
constexpr int default_integer(const char* section, const char* key) {
    for (const Row& r : kRows)
        if (detail::same(r.section, section) && detail::same(r.key, key)) return detail::decimal(r.defaultText);
    throw std::logic_error("no setting with a default");
}

// The default text of a setting, as the table states it.
constexpr const char* default_text(const char* section, const char* key) {
    for (const Row& r : kRows)
        if (detail::same(r.section, section) && detail::same(r.key, key) && r.defaultText != nullptr) return r.defaultText;
    throw std::logic_error("no setting with a default");
}

inline constexpr int kDefaultBaud = default_integer("serial", "baud");
inline constexpr const char* kDefaultLockDir = default_text("serial", "lockDir");
inline constexpr int kDefaultTimeoutMs = default_integer("modbus", "timeoutMs");
inline constexpr int kDefaultRetries = default_integer("modbus", "retries");

inline const Row& row(const std::string& section, const std::string& key) {
    for (const Row& r : kRows)
        if (section == r.section && key == r.key) return r;
    throw std::logic_error("no setting " + section + "." + key);
}

inline std::string full_key(const Row& r) { return std::string(r.section) + "." + r.key; }

// What the row takes, as a person reads it: "one of 1200, 2400, ..., 115200", "1 or 2",
// "an integer from 1 to 247", "\"N\", \"E\" or \"O\"".
inline std::string allowed(const Row& r) {
    auto listed = [&](auto item) {
        std::string text;
        for (std::size_t i = 0; i < r.count; ++i)
            text += (i == 0 ? "" : i + 1 == r.count ? " or " : ", ") + item(i);
        return text;
    };
    switch (r.kind) {
        case Kind::Path: return "a non-empty string (a device path, tcp://HOST:PORT or modbus-tcp://HOST:PORT)";
        case Kind::Folder: return "a non-empty path of a folder";
        case Kind::Boolean: return "true or false";
        case Kind::Integer: return "an integer from " + std::to_string(r.low) + " to " + std::to_string(r.high);
        case Kind::Choice: return listed([&](std::size_t i) { return "\"" + std::string(r.choices[i].name) + "\""; });
        case Kind::IntegerIn:
            if (r.count > 2) {
                std::string text = "one of ";
                for (std::size_t i = 0; i < r.count; ++i) text += (i == 0 ? "" : ", ") + std::to_string(r.integers[i]);
                return text;
            }
            return listed([&](std::size_t i) { return std::to_string(r.integers[i]); });
    }
    return "";
}

// The index of the choice that text names (by its name or another spelling); -1: none.
inline int choice_index(const Row& r, const std::string& text) {
    for (std::size_t i = 0; i < r.count; ++i) {
        if (text == r.choices[i].name) return static_cast<int>(i);
        const std::string also = std::string(" ") + r.choices[i].also + " ";
        if (!text.empty() && text.find(' ') == std::string::npos && also.find(" " + text + " ") != std::string::npos)
            return static_cast<int>(i);
    }
    return -1;
}

inline bool integer_allowed(const Row& r, long long value) {
    if (r.kind == Kind::Integer) return value >= r.low && value <= r.high;
    for (std::size_t i = 0; i < r.count; ++i)
        if (r.integers[i] == value) return true;
    return false;
}

// Whether a JSON value is one the row takes.
inline bool json_allowed(const Row& r, const Json::Value& value) {
    switch (r.kind) {
        case Kind::Path:
        case Kind::Folder: return value.isString() && !value.asString().empty();
        case Kind::Boolean: return value.isBool();
        case Kind::Choice: return value.isString() && choice_index(r, value.asString()) >= 0;
        case Kind::Integer:
        case Kind::IntegerIn: return value.isInt() && integer_allowed(r, value.asInt());
    }
    return false;
}

// Throws std::invalid_argument "<where> must be <allowed>, not <value>" unless the row
// takes the value; where names the key as the reader should find it ("serial.baud",
// "host.json: lines[0].serial.baud").
inline void check_json(const Row& r, const Json::Value& value, const std::string& where) {
    if (json_allowed(r, value)) return;
    const bool integer = r.kind == Kind::Integer || r.kind == Kind::IntegerIn;
    // A number written as text is refused for its type: say so, with what is allowed.
    const std::string rule = integer && !value.isInt() && r.kind == Kind::IntegerIn ? "an integer, " + allowed(r)
                                                                                     : allowed(r);
    throw std::invalid_argument(where + " must be " + rule + ", not " + texts::json_text(value));
}

// The settings value of an option's text, or std::invalid_argument "--baud must be
// <allowed>, not \"text\"". Whole numbers are decimal digits only: no blanks, signs,
// exponents or other bases; "010" is ten.
inline Json::Value option_value(const Row& r, const std::string& text) {
    auto refuse = [&] {
        return std::invalid_argument(std::string(r.option) + " must be " + allowed(r) + ", not \"" + text + "\"");
    };
    switch (r.kind) {
        case Kind::Path:
        case Kind::Folder:
            if (text.empty()) throw refuse();
            return text;
        case Kind::Boolean:
            return true;
        case Kind::Choice:
            if (choice_index(r, text) < 0) throw refuse();
            return text;
        case Kind::Integer:
        case Kind::IntegerIn: {
            if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
                throw refuse();
            const long long value = std::stoll(text);
            if (!integer_allowed(r, value)) throw refuse();
            return static_cast<int>(value);
        }
    }
    throw refuse();
}

// Checks the keys of one settings object ("serial", "modbus" or "serial.rs485") against
// the table: an unknown key (a misspelt one would be ignored without a word) or a value
// the row does not take throws std::invalid_argument; prefix comes before the key
// ("host.json: lines[0]." or "").
inline void check_section(const Json::Value& object, const std::string& section, const std::string& prefix) {
    const std::string where = prefix + section;
    if (!object.isObject()) throw std::invalid_argument(where + " must be an object");
    for (const std::string& key : object.getMemberNames()) {
        if (section == "serial" && key == "rs485") {
            check_section(object[key], "serial.rs485", prefix);
            continue;
        }
        bool known = false;
        std::string keys;
        for (const Row& r : kRows) {
            if (section != r.section) continue;
            keys += (keys.empty() ? "" : ", ") + std::string(r.key);
            if (key == r.key) {
                check_json(r, object[key], where + "." + key);
                known = true;
            }
        }
        if (section == "serial") keys += ", rs485";
        if (!known) throw std::invalid_argument(where + ": unknown key \"" + key + "\" (" + keys + ")");
    }
}

}  // namespace standin::settings
