#include <filesystem>
#include <string>
#include <yaml-cpp/yaml.h>
#include "config/map_file_readers.h"
#include "config/value_split.h"

namespace config {

void read_yaml_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    // A folder in the file's place opens but fails the first read, which yaml-cpp 0.7
    // lets through as std::ios_base::failure and leaks its read buffer on: it is a file
    // that cannot be loaded, so it is reported as one.
    if (std::filesystem::is_directory(name)) throw YAML::BadFile(name);
    // Held const, so that looking a member up never adds it; a scalar root raises.
    const YAML::Node root = YAML::LoadFile(name);

    const YAML::Node aiSection = root["AI"];
    if (aiSection.IsDefined())
        for (const auto& member : aiSection) {
            // Both texts first: a member that does not convert leaves no entry behind.
            const std::string key = member.first.as<std::string>();
            const std::string value = member.second.as<std::string>();
            ai[key] = split_first_comma(value);
        }

    const YAML::Node alarmSection = root["ALARM"];
    if (alarmSection.IsDefined())
        for (const auto& member : alarmSection) {
            const std::string key = member.first.as<std::string>();
            const std::string value = member.second.as<std::string>();
            alarms[key] = split_first_comma(value).first;
        }
}

}  // namespace config
