// The master's own settings: the "modbus" object (slave, response timeout, retries) and
// the "serial" object (the line's parameters) of the device's settings. Everything is
// checked before anything is taken, so a bad setting leaves the master as it was.
#include <stdexcept>
#include <string>
#include "host/SPModbus.h"
#include "host/standin/DeviceState.h"
#include "host/standin/SerialSettings.h"

namespace {

int read_int(const Json::Value& section, const char* key, int low, int high, int fallback) {
    if (!section.isMember(key)) return fallback;
    const Json::Value& value = section[key];
    if (!value.isInt() || value.asInt() < low || value.asInt() > high)
        throw std::invalid_argument(std::string("modbus.") + key + " must be an integer from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return value.asInt();
}

}  // namespace

int SPModbus::InitSetting(const Json::Value& settings) {
    host::standin::DeviceState& state = host::standin::state(*this);
    const host::SerialSettings line = host::read_serial_settings(settings, host::standin::line_settings(*this));

    int slave = slaveAddress_;
    int timeoutMs = state.master.responseTimeoutMs;
    int retries = state.master.retries;
    if (settings.isObject() && settings.isMember("modbus")) {
        const Json::Value& modbus = settings["modbus"];
        if (!modbus.isObject()) throw std::invalid_argument("modbus must be an object");
        slave = read_int(modbus, "slave", 1, 247, slave);
        timeoutMs = read_int(modbus, "timeoutMs", 1, 60000, timeoutMs);
        retries = read_int(modbus, "retries", 0, 10, retries);
    }
    slaveAddress_ = static_cast<std::uint8_t>(slave);
    state.master.responseTimeoutMs = timeoutMs;
    state.master.retries = retries;
    baudRate_ = line.baud;
    state.parity = line.parity;
    state.dataBits = line.dataBits;
    state.stopBits = line.stopBits;
    return 0;
}

namespace host::standin {

SerialSettings line_settings(const SMDSPDevice& device) {
    const DeviceState& s = state(device);
    SerialSettings line;
    line.baud = device.baudRate_;
    line.parity = s.parity;
    line.dataBits = s.dataBits;
    line.stopBits = s.stopBits;
    return line;
}

}  // namespace host::standin
