// The master's own settings: the "modbus" object (slave, response timeout, retries) and
// the "serial" object (the line's parameters) of the device's settings, by the one table of
// settings (standin/SettingsTable.h). Everything is checked before anything is taken,
// so a bad setting leaves the master as it was.
#include <stdexcept>
#include <string>
#include "host/SPModbus.h"
#include "standin/DeviceState.h"
#include "standin/SerialSettings.h"
#include "standin/SettingsTable.h"

int SPModbus::InitSetting(const Json::Value& settings) {
    standin::DeviceState& state = standin::state(*this);
    const standin::SerialSettings line = standin::read_serial_settings(settings, standin::line_settings(*this));

    int slave = slaveAddress_;
    int timeoutMs = state.master.responseTimeoutMs;
    int retries = state.master.retries;
    if (settings.isObject() && settings.isMember("modbus")) {
        const Json::Value& modbus = settings["modbus"];
        standin::settings::check_section(modbus, "modbus", "");
        slave = modbus.get("slave", slave).asInt();
        timeoutMs = modbus.get("timeoutMs", timeoutMs).asInt();
        retries = modbus.get("retries", retries).asInt();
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

namespace standin {

SerialSettings line_settings(const SMDSPDevice& device) {
    const DeviceState& s = state(device);
    SerialSettings line;
    line.baud = device.baudRate_;
    line.parity = s.parity;
    line.dataBits = s.dataBits;
    line.stopBits = s.stopBits;
    return line;
}

}  // namespace standin
