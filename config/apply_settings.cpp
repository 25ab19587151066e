#include "config/device_config.h"

namespace config {

void apply_settings(const Json::Value& settings, DeviceConfig& device) {
    (void)settings;
    (void)device;
}

}  // namespace config
