#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <json/value.h>
#include "config/threshold_types.h"

namespace config {

// The parts of a device that its settings configure, by reference.
struct DeviceConfig {
    std::uint32_t dataId;
    const std::string& deviceType;
    int& mode;  // b_mode_
    std::map<std::string, std::string>& thresholdSignalIdMap;
    std::map<std::string, std::string>& thresholdSignalNameMap;
    std::map<std::string, std::string>& alarmSignalIdMap;
    ThresholdMap& upThresholdMap;
    ThresholdMap& up2ThresholdMap;
    ThresholdMap& lowThresholdMap;
    ThresholdMap& low2ThresholdMap;
    std::map<std::string, std::pair<std::string, std::string>>& aiSignalIdMap;
    std::map<std::string, int>& signalLevelMap;     // host's, read with insertion (mode 3)
    std::map<std::string, float>& signalValueMap;   // host's, read with insertion (mode 3)
};

// Reads the configuration mode from "appSetting" / "b_mode" and runs the loader of the
// mode. Errors of the JSON, INI and YAML readers pass to the caller.
void apply_settings(const Json::Value& settings, DeviceConfig& device);

}  // namespace config
