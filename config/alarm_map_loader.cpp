#include "config/alarm_map_loader.h"
#include <string>
#include "config/map_file_readers.h"
#include "config/map_file_search.h"
#include "signals/snapshot.h"
#include "device/host_lines.h"

namespace config {

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void load_alarm_signal_map(DeviceConfig& device) {
    const std::string name = find_map_file(device.dataId, device.deviceType);
    if (name.empty())
        host_lines::map_file_not_found(device.dataId, device.deviceType);
    host_lines::map_file_name(name);
    if (name.empty()) return;

    if (ends_with(name, ".yaml"))
        read_yaml_map_file(name, device.aiSignalIdMap, device.alarmSignalIdMap);
    else if (ends_with(name, ".ini"))
        read_ini_map_file(name, device.aiSignalIdMap, device.alarmSignalIdMap);

    host_lines::ai_map_heading(device.dataId);
    // Entries of earlier calls are listed too: the maps are never cleared.
    for (const auto& [key, ids] : device.aiSignalIdMap)
        host_lines::ai_map_entry(key, ids.first, ids.second);
    // The round's check pass reads numbers only: an entry naming a text signal is passed
    // over there, every round, without a word; it is said here, once.
    for (const auto& entry : device.aiSignalIdMap)
        if (signals::holds_text(entry.first)) host_lines::ai_text_signal(entry.first);
}

}  // namespace config
