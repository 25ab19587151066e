// The map file's two forms, INI and YAML, read into the "AI" and "ALARM" maps, and the
// mode-1 loader that finds, reads and lists them.
#include <istream>
#include <streambuf>
#include <string>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>
#include "config/map_file.h"
#include "texts/host_lines.h"
#include "signals/snapshot.h"

namespace config {

namespace {

// A map-file value split at its first comma: (text before, text after). Without a comma
// both parts are the whole text; further commas stay in the part after.
std::pair<std::string, std::string> split_first_comma(const std::string& value) {
    const std::string::size_type comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The file's text as a stream for the parsers, read where it lies (a string stream would
// copy it first).
class TextBuffer : public std::streambuf {
public:
    TextBuffer(std::string& text, std::size_t from) {
        setg(text.data() + from, text.data() + from, text.data() + text.size());
    }
};

}  // namespace

void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    using boost::property_tree::ini_parser::ini_parser_error;
    std::string text;
    if (const MapFileFault fault = read_map_file_text(name, text); fault != MapFileFault::None)
        throw ini_parser_error(map_file_fault_text(fault), name, 0);
    // What Windows editors put in front of UTF-8 text is no part of the first line.
    const bool marked = text.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0;
    TextBuffer buffer(text, marked ? sizeof kByteOrderMark - 1 : 0);
    std::istream in(&buffer);

    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(in, tree);
    } catch (const ini_parser_error& e) {
        throw ini_parser_error(e.message(), name, e.line());  // read from memory: name the file
    }

    for (const auto& [key, entry] : tree.get_child("AI")) ai[key] = split_first_comma(entry.data());

    for (const auto& [key, entry] : tree.get_child("ALARM")) {
        const std::string id = split_first_comma(entry.data()).first;
        alarms[key] = id;
        host_lines::ini_alarm_entry(key, id);
    }
}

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
    TextBuffer buffer(text, 0);
    std::istream in(&buffer);
    // Held const, so that looking a member up never adds it; a scalar root raises.
    const YAML::Node root = YAML::Load(in);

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
