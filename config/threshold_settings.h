#pragma once
#include "config/device_config.h"

namespace config {

// Mode 5: the four threshold maps rebuilt from "thresholdSetting" (cleared first, every
// call). Incomplete members and limits are skipped without a message.
void load_threshold_maps(const Json::Value& settings, DeviceConfig& device);

// Mode 3: each "thresholdSetting" member logged and kept as its composite
// "NMAlarmID;ID;SignalNumber;" and its "SignalName"; nothing is cleared.
void read_threshold_signals(const Json::Value& settings, DeviceConfig& device);

}  // namespace config
