// The master's own settings, from the "modbus" object of the device's settings.
#include <stdexcept>
#include <string>
#include "host/SPModbus.h"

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
    if (!settings.isObject() || !settings.isMember("modbus")) return 0;
    const Json::Value& modbus = settings["modbus"];
    if (!modbus.isObject()) throw std::invalid_argument("modbus must be an object");
    slaveAddress_ = static_cast<std::uint8_t>(read_int(modbus, "slave", 1, 247, slaveAddress_));
    responseTimeoutMs_ = read_int(modbus, "timeoutMs", 1, 60000, responseTimeoutMs_);
    retries_ = read_int(modbus, "retries", 0, 10, retries_);
    return 0;
}
