#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include "config/shared_map.h"
#include "config/threshold_types.h"

// What the settings and the map file configure in a device: its maps and its mode, held by
// the device and filled by the loaders of config/.
namespace config {

// Signal name -> (signal id, display name); alarm name -> alarm id.
using AiSignalIdMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmSignalIdMap = std::map<std::string, std::string>;
// As a device holds them: shared by the devices that read the same map file.
using SharedAiSignalIdMap = SharedMap<AiSignalIdMap>;
using SharedAlarmSignalIdMap = SharedMap<AlarmSignalIdMap>;

// The parts of a device that its settings configure, by reference.
struct DeviceConfig {
    std::uint32_t dataId;
    const std::string& deviceType;
    int& mode;  // b_mode_
    std::map<std::string, std::string>& thresholdSignalIdMap;
    std::map<std::string, std::string>& thresholdSignalNameMap;
    SharedAlarmSignalIdMap& alarmSignalIdMap;
    ThresholdMap& upThresholdMap;
    ThresholdMap& up2ThresholdMap;
    ThresholdMap& lowThresholdMap;
    ThresholdMap& low2ThresholdMap;
    SharedAiSignalIdMap& aiSignalIdMap;
    std::map<std::string, int>& signalLevelMap;     // host's, read with insertion (mode 3)
    std::map<std::string, float>& signalValueMap;   // host's, read with insertion (mode 3)
};

}  // namespace config
