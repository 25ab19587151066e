#include <string>
#include <yaml-cpp/yaml.h>
#include "config/map_file_readers.h"
#include "config/map_file_text.h"
#include "config/value_split.h"

namespace config {

void read_yaml_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    // Read here rather than by YAML::LoadFile: a folder in the file's place would fail
    // yaml-cpp 0.7's first read with std::ios_base::failure (leaking its buffer), and a
    // FIFO would block it.
    std::string text;
    if (const MapFileFault fault = read_map_file_text(name, text); fault != MapFileFault::None) {
        if (fault == MapFileFault::CannotOpen) throw YAML::BadFile(name);
        throw YAML::Exception(YAML::Mark::null_mark(),
                              std::string(YAML::ErrorMsg::BAD_FILE) + ": " + name + ": " + map_file_fault_text(fault));
    }
    // Held const, so that looking a member up never adds it; a scalar root raises.
    const YAML::Node root = YAML::Load(text);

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
