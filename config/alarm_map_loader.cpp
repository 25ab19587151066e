#include "config/alarm_map_loader.h"
#include <iostream>
#include <string>
#include "config/map_file_readers.h"
#include "config/map_file_search.h"
#include "signals/snapshot.h"

namespace config {

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void load_alarm_signal_map(DeviceConfig& device) {
    const std::string name = find_map_file(device.dataId, device.deviceType);
    if (name.empty())
        std::cout << "data_id:" << device.dataId << " model:" << device.deviceType
                  << " b ini not found" << std::endl;
    std::cout << "parse ini/yaml filename:" << name << std::endl;
    if (name.empty()) return;

    if (ends_with(name, ".yaml"))
        read_yaml_map_file(name, device.aiSignalIdMap, device.alarmSignalIdMap);
    else if (ends_with(name, ".ini"))
        read_ini_map_file(name, device.aiSignalIdMap, device.alarmSignalIdMap);

    std::cout << "AI " << device.dataId << std::endl;
    // Entries of earlier calls are listed too: the maps are never cleared.
    for (const auto& [key, ids] : device.aiSignalIdMap)
        std::cout << "first:" << key << " second:" << ids.first << " name:" << ids.second << std::endl;
    // The round's check pass reads numbers only: an entry naming a text signal is passed
    // over there, every round, without a word; it is said here, once.
    for (const auto& entry : device.aiSignalIdMap)
        if (signals::holds_text(entry.first)) std::cout << "AI text signal not checked:" << entry.first << std::endl;
}

}  // namespace config
