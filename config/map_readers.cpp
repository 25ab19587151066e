// The map file's two forms, INI and YAML, read into the "AI" and "ALARM" maps, and the
// mode-1 loader that finds, reads and lists them.
#include <istream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>
#include "config/map_file.h"
#include "config/yaml_expansion.h"
#include "texts/host_lines.h"
#include "signals/snapshot.h"

namespace config {

namespace {

// Map-file values read "id,display name". The name may itself hold commas, so only the
// first one splits; a value with none serves as both id and name.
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

namespace {

using AlarmLine = void (*)(const std::string& key, const std::string& id, void* context);

void print_alarm_line(const std::string& key, const std::string& id, void*) { texts::host_lines::ini_alarm_entry(key, id); }

// The INI form from its text; each alarm entry also goes to onAlarm, in file order.
void parse_ini(const std::string& name, std::string& text, AiSignalIdMap& ai, AlarmSignalIdMap& alarms,
               AlarmLine onAlarm, void* context) {
    using boost::property_tree::ini_parser::ini_parser_error;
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
        onAlarm(key, id, context);
    }
}

void throw_ini_fault(const std::string& name, MapFileFault fault) {
    throw boost::property_tree::ini_parser::ini_parser_error(map_file_fault_text(fault), name, 0);
}

// The YAML form from its text.
void parse_yaml(std::string& text, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    TextBuffer buffer(text, 0);
    std::istream in(&buffer);
    YAML::Node loaded;
    try {
        loaded = YAML::Load(in);
    } catch (const YAML::DeepRecursion& e) {
        // yaml-cpp's own words for its depth limit are "bad file": say what was too much.
        throw YAML::ParserException(e.mark, "nested deeper than " + std::to_string(e.depth() - 1) +
                                                " levels of lists and mappings (" + e.msg + ")");
    }
    // Held const, so that looking a member up never adds it; a scalar root raises.
    const YAML::Node root = loaded;
    // Measured before anything is taken from it: the walk below copies what an alias names.
    // Every alias begins with '*': a text without one holds only what it spells out, no more
    // than the file's own bytes, and is not parsed twice.
    if (text.find('*') != std::string::npos) {
        TextBuffer again(text, 0);
        std::istream measured(&again);
        check_yaml_expansion(measured);
    }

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

// Read here rather than by YAML::LoadFile: a folder in the file's place would fail
// yaml-cpp 0.7's first read with std::ios_base::failure (leaking its buffer), and a FIFO
// would block it.
void throw_yaml_fault(const std::string& name, MapFileFault fault) {
    if (fault == MapFileFault::CannotOpen) throw YAML::BadFile(name);
    throw YAML::Exception(YAML::Mark::null_mark(),
                          std::string(YAML::ErrorMsg::BAD_FILE) + ": " + name + ": " + map_file_fault_text(fault));
}

}  // namespace

void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    std::string text;
    if (const MapFileFault fault = read_map_file_text(name, text); fault != MapFileFault::None)
        throw_ini_fault(name, fault);
    parse_ini(name, text, ai, alarms, print_alarm_line, nullptr);
}

void read_yaml_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    std::string text;
    if (const MapFileFault fault = read_map_file_text(name, text); fault != MapFileFault::None)
        throw_yaml_fault(name, fault);
    parse_yaml(text, ai, alarms);
}

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Form { Yaml, Ini, Other };

Form form_of(const std::string& name) {
    if (ends_with(name, ".yaml")) return Form::Yaml;
    if (ends_with(name, ".ini")) return Form::Ini;
    return Form::Other;
}

// One map file parsed: what every device reading the same bytes under the same name
// shares, and the lines its reading prints, to be printed again for each of them.
struct MapTables {
    AiSignalIdMap ai;
    AlarmSignalIdMap alarms;
    std::vector<std::pair<std::string, std::string>> iniAlarmLines;  // key, id
};

// The tables parsed from a file's bytes while some device holds them. Keyed by name and
// the whole text: a file written anew within the clock's granularity keeps its size and
// time stamp, its bytes tell it apart.
class ParsedFiles {
public:
    std::shared_ptr<const MapTables> find(const std::string& name, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<const MapTables> found;
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            std::shared_ptr<const MapTables> tables = entry->tables.lock();
            if (!tables) {
                entry = entries_.erase(entry);
                continue;
            }
            if (!found && entry->name == name && entry->text == text) found = std::move(tables);
            ++entry;
        }
        return found;
    }
    void keep(const std::string& name, std::string text, const std::shared_ptr<const MapTables>& tables) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({name, std::move(text), tables});
    }

private:
    struct Entry {
        std::string name, text;
        std::weak_ptr<const MapTables> tables;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

ParsedFiles& parsed_files() {
    static ParsedFiles files;
    return files;
}

void collect_alarm_line(const std::string& key, const std::string& id, void* context) {
    static_cast<MapTables*>(context)->iniAlarmLines.emplace_back(key, id);
}

// The file's tables, parsed now or shared with the devices that read the same bytes;
// null when the file cannot be read or parsed whole (the caller then reads it as it
// always did, into the device's own maps, and the reader's error says why).
std::shared_ptr<const MapTables> shared_tables(const std::string& name, Form form) {
    std::string text;
    if (read_map_file_text(name, text) != MapFileFault::None) return nullptr;
    if (std::shared_ptr<const MapTables> found = parsed_files().find(name, text)) return found;
    auto tables = std::make_shared<MapTables>();
    std::string parsed = text;  // the parsers read the text in place
    try {
        if (form == Form::Yaml) parse_yaml(parsed, tables->ai, tables->alarms);
        else parse_ini(name, parsed, tables->ai, tables->alarms, collect_alarm_line, tables.get());
    } catch (...) {
        return nullptr;
    }
    parsed_files().keep(name, std::move(text), tables);
    return tables;
}

// A device whose map is still empty holds the shared one; one that holds entries already
// (settings taken again) gets the file's entries added to its own, as the readers add.
template <class Map>
void take(SharedMap<Map>& into, const std::shared_ptr<const MapTables>& tables, const Map& from) {
    if (into.empty()) {
        into.share(std::shared_ptr<const Map>(tables, &from));
        return;
    }
    Map& own = into.edit();
    for (const auto& [key, value] : from) own[key] = value;
}

}  // namespace

void load_alarm_signal_map(DeviceConfig& device) {
    const std::string name = find_map_file(device.dataId, device.deviceType);
    if (name.empty())
        texts::host_lines::map_file_not_found(device.dataId, device.deviceType);
    texts::host_lines::map_file_name(name);
    if (name.empty()) return;

    const Form form = form_of(name);
    if (form != Form::Other) {
        if (const std::shared_ptr<const MapTables> tables = shared_tables(name, form)) {
            for (const auto& [key, id] : tables->iniAlarmLines) texts::host_lines::ini_alarm_entry(key, id);
            take(device.aiSignalIdMap, tables, tables->ai);
            take(device.alarmSignalIdMap, tables, tables->alarms);
        } else if (form == Form::Yaml) {
            read_yaml_map_file(name, device.aiSignalIdMap.edit(), device.alarmSignalIdMap.edit());
        } else {
            read_ini_map_file(name, device.aiSignalIdMap.edit(), device.alarmSignalIdMap.edit());
        }
    }

    texts::host_lines::ai_map_heading(device.dataId);
    // Entries of earlier calls are listed too: the maps are never cleared.
    for (const auto& [key, ids] : device.aiSignalIdMap)
        texts::host_lines::ai_map_entry(key, ids.first, ids.second);
    // The round's check pass reads numbers only: an entry naming a text signal is passed
    // over there, every round, without a word; it is said here, once.
    for (const auto& entry : device.aiSignalIdMap)
        if (signals::holds_text(entry.first)) texts::host_lines::ai_text_signal(entry.first);
}

}  // namespace config
