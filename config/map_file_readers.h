#pragma once
#include <map>
#include <string>
#include <utility>

namespace config {

// Signal name -> (signal id, display name); alarm name -> alarm id.
using AiSignalIdMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmSignalIdMap = std::map<std::string, std::string>;

// Both readers add to the maps and replace entries whose key comes again; nothing is
// removed. Their readers' errors pass to the caller, entries stored before stay.

// INI form: sections "AI" and "ALARM" are both required (ptree_bad_path otherwise, "AI"
// checked before anything is stored); prints one "alarmSignalIdMap_" line per alarm.
void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms);

// YAML form: "AI" and "ALARM" mappings, each optional; prints nothing.
void read_yaml_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms);

}  // namespace config
