#pragma once
#include <cstdint>
#include <string>
#include <json/value.h>
#include "host/EnumParity.h"
#include "host/HostApi.h"
#include "standin/SettingsTable.h"

namespace standin {

// The kernel's RS-485 mode of a port: the driver raises RTS to switch the transmitter on
// for each frame sent.
struct Rs485Settings {
    bool enabled = false;  // false: the port's mode is left as it is
    bool rtsOnSend = true;
    bool rtsAfterSend = false;
    int delayBeforeSendMs = 0;
    int delayAfterSendMs = 0;
};

// How one serial line is set up. Every unit on a line shares these.
struct SerialSettings {
    // device path (a pseudo-terminal works the same way), tcp://HOST:PORT or modbus-tcp://HOST:PORT
    std::string port;
    int baud = settings::kDefaultBaud;
    EnumParity parity = PARITY_NONE;
    int dataBits = 8;
    int stopBits = 1;
    // The adapter hands back every byte sent: the line reads each request's echo first.
    bool localEcho = false;
    // Where the port's lock file goes (a serial device opened by its path).
    std::string lockDir = settings::kDefaultLockDir;
    Rs485Settings rs485;
};

// Reads the "serial" object of a device's settings over the given defaults:
//   "serial": {"port": "/dev/ttyS1", "baud": 9600, "parity": "N", "dataBits": 8, "stopBits": 1,
//              "localEcho": false, "lockDir": "/run/lock",
//              "rs485": {"enabled": true, "rtsOnSend": true, "delayAfterSendMs": 0, ...}}
// A port "tcp://HOST:PORT" is a serial device server (standin/TcpPort.h), "modbus-tcp://HOST:PORT"
// a Modbus TCP gateway (standin/ModbusTcpPort.h).
// Every key is optional; the values allowed are standin/SettingsTable.h's. Throws
// std::invalid_argument naming the bad key.
HOST_API SerialSettings read_serial_settings(const Json::Value& settings, SerialSettings defaults);

// Parity as written in settings and on the command line: "N", "E", "O" (or none/even/odd).
// Throws std::invalid_argument for anything else.
HOST_API EnumParity parse_parity(const std::string& text);
HOST_API const char* parity_letter(EnumParity parity);
HOST_API bool supported_baud(int baud);

// Line timing in microseconds.
// One character: start bit, data bits, parity bit if any, stop bits.
HOST_API std::int64_t char_time_us(const SerialSettings& line);
// Silence that separates two frames: 3.5 characters, fixed 1750 us above 19200 baud.
HOST_API std::int64_t inter_frame_gap_us(const SerialSettings& line);
// Time the line needs to carry n bytes.
HOST_API std::int64_t transmission_time_us(const SerialSettings& line, std::size_t bytes);

}  // namespace standin
