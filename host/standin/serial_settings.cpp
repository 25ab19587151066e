// Serial settings: reading and checking them, and the timing they imply.
#include "host/standin/SerialSettings.h"
#include <stdexcept>

namespace host {

namespace {

constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

int read_int(const Json::Value& section, const char* key, int fallback) {
    if (!section.isMember(key)) return fallback;
    const Json::Value& value = section[key];
    if (!value.isInt()) throw std::invalid_argument(std::string("serial.") + key + " must be an integer");
    return value.asInt();
}

}  // namespace

bool supported_baud(int baud) {
    for (int b : kBauds)
        if (b == baud) return true;
    return false;
}

EnumParity parse_parity(const std::string& text) {
    if (text == "N" || text == "n" || text == "none") return PARITY_NONE;
    if (text == "E" || text == "e" || text == "even") return PARITY_EVEN;
    if (text == "O" || text == "o" || text == "odd") return PARITY_ODD;
    throw std::invalid_argument("serial.parity must be \"N\", \"E\" or \"O\", not \"" + text + "\"");
}

const char* parity_letter(EnumParity parity) {
    switch (parity) {
        case PARITY_EVEN: return "E";
        case PARITY_ODD: return "O";
        default: return "N";
    }
}

SerialSettings read_serial_settings(const Json::Value& settings, SerialSettings line) {
    if (!settings.isObject() || !settings.isMember("serial")) return line;
    const Json::Value& serial = settings["serial"];
    if (!serial.isObject()) throw std::invalid_argument("serial must be an object");
    if (serial.isMember("port")) {
        if (!serial["port"].isString() || serial["port"].asString().empty())
            throw std::invalid_argument("serial.port must be a non-empty string (a device path)");
        line.port = serial["port"].asString();
    }
    line.baud = read_int(serial, "baud", line.baud);
    if (!supported_baud(line.baud))
        throw std::invalid_argument("serial.baud must be one of 1200, 2400, 4800, 9600, 19200, "
                                    "38400, 57600, 115200");
    if (serial.isMember("parity")) {
        if (!serial["parity"].isString()) throw std::invalid_argument("serial.parity must be \"N\", \"E\" or \"O\"");
        line.parity = parse_parity(serial["parity"].asString());
    }
    line.dataBits = read_int(serial, "dataBits", line.dataBits);
    if (line.dataBits != 8) throw std::invalid_argument("serial.dataBits must be 8 (Modbus RTU)");
    line.stopBits = read_int(serial, "stopBits", line.stopBits);
    if (line.stopBits != 1 && line.stopBits != 2) throw std::invalid_argument("serial.stopBits must be 1 or 2");
    return line;
}

namespace {

int bits_per_character(const SerialSettings& line) {
    // Start bit, data, optional parity, stop bits: 8E1 makes 11, 8N1 makes 10.
    return 1 + line.dataBits + (line.parity == PARITY_NONE ? 0 : 1) + line.stopBits;
}

// Rounded up: waiting a microsecond too long is harmless, too short is not.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

std::int64_t char_time_us(const SerialSettings& line) {
    return ceil_div(bits_per_character(line) * 1000000LL, line.baud);
}

std::int64_t inter_frame_gap_us(const SerialSettings& line) {
    if (line.baud > 19200) return 1750;
    // 3.5 is written as 7/2 to stay in integers: 8E1 at 9600 baud gives 77000000 / 19200, rounded
    // up to 4011 us.
    return ceil_div(7LL * bits_per_character(line) * 1000000LL, 2LL * line.baud);  // 3.5 characters
}

std::int64_t transmission_time_us(const SerialSettings& line, std::size_t bytes) {
    // Rounded once for the whole frame, not per character: 8 bytes of 8E1 at 9600 baud take 9167
    // us, not 8 times 1146.
    return ceil_div(static_cast<std::int64_t>(bytes) * bits_per_character(line) * 1000000LL, line.baud);
}

}  // namespace host
