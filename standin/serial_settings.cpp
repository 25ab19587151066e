// Serial settings: reading and checking them, and the timing they imply.
#include "standin/SerialSettings.h"
#include <stdexcept>
#include "standin/SettingsTable.h"

namespace standin {

// Merges the "serial" section of a JSON settings object into a SerialSettings value and works out
// from such a value how long characters, frames and silences last on the wire. Permitted baud
// rates and parity names come from rows of the settings table. The timing functions build on one
// character length in bits and divide by the baud rate, so baud must not be zero when they are
// called.
bool supported_baud(int baud) { return settings::integer_allowed(settings::row("serial", "baud"), baud); }

EnumParity parse_parity(const std::string& text) {
    const settings::Row& row = settings::row("serial", "parity");
    // The case numbers are positions in the row's list of choices, so reordering that list in the
    // table would change which parity a text selects.
    switch (settings::choice_index(row, text)) {
        case 0: return PARITY_NONE;
        case 1: return PARITY_EVEN;
        case 2: return PARITY_ODD;
        default: settings::check_json(row, text, "serial.parity");
    }
    return PARITY_NONE;
}

const char* parity_letter(EnumParity parity) {
    switch (parity) {
        case PARITY_EVEN: return "E";
        case PARITY_ODD: return "O";
        default: return "N";
    }
}

// The line passed in supplies the defaults: a key that is absent keeps the caller's value, also
// inside "rs485", where giving only "enabled" leaves both delays as they were.
SerialSettings read_serial_settings(const Json::Value& settings, SerialSettings line) {
    if (!settings.isObject() || !settings.isMember("serial")) return line;
    const Json::Value& serial = settings["serial"];
    settings::check_section(serial, "serial", "");
    if (serial.isMember("port")) line.port = serial["port"].asString();
    line.baud = serial.get("baud", line.baud).asInt();
    if (serial.isMember("parity")) line.parity = parse_parity(serial["parity"].asString());
    line.dataBits = serial.get("dataBits", line.dataBits).asInt();
    line.stopBits = serial.get("stopBits", line.stopBits).asInt();
    line.localEcho = serial.get("localEcho", line.localEcho).asBool();
    if (serial.isMember("lockDir")) line.lockDir = serial["lockDir"].asString();
    if (serial.isMember("rs485")) {
        const Json::Value& rs485 = serial["rs485"];
        Rs485Settings& mode = line.rs485;
        mode.enabled = rs485.get("enabled", mode.enabled).asBool();
        mode.rtsOnSend = rs485.get("rtsOnSend", mode.rtsOnSend).asBool();
        mode.rtsAfterSend = rs485.get("rtsAfterSend", mode.rtsAfterSend).asBool();
        mode.delayBeforeSendMs = rs485.get("delayBeforeSendMs", mode.delayBeforeSendMs).asInt();
        mode.delayAfterSendMs = rs485.get("delayAfterSendMs", mode.delayAfterSendMs).asInt();
    }
    return line;
}

namespace {

int bits_per_character(const SerialSettings& line) {
    // The leading 1 is the start bit: 8 data bits, even parity and 1 stop bit make 11, without
    // parity 10.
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
    // Doubling both sides keeps 3.5 in integers: 10 bits at 9600 baud give 70000000 / 19200,
    // rounded up to 3646.
    return ceil_div(7LL * bits_per_character(line) * 1000000LL, 2LL * line.baud);  // 3.5 characters
}

std::int64_t transmission_time_us(const SerialSettings& line, std::size_t bytes) {
    // Rounds once for the whole frame: 8 bytes of 10 bits at 9600 baud take 8334 us, not 8 times
    // 1042.
    return ceil_div(static_cast<std::int64_t>(bytes) * bits_per_character(line) * 1000000LL, line.baud);
}

}  // namespace standin
