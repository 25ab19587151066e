#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "config/bounded_file.h"
#include "config/device_config.h"

// The alarm-signal map file of mode 1: found by name, read whole as a regular file,
// parsed as INI or YAML into the "AI" and "ALARM" maps.
namespace config {

// A map file is a few kilobytes of text; anything larger is not one.
inline constexpr std::size_t kMiB = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMapFileBytes = 4 * kMiB;

enum class MapFileKind {
    Missing,  // nothing of that name, or a link that leads nowhere
    Regular,  // a regular file, after following links
    Other,    // a folder, a FIFO, a device, a socket
};

// What the name is, by stat (links followed); nothing is opened.
MapFileKind map_file_kind(const std::string& name);

using MapFileFault = FileFault;

// The whole text of a regular file of at most kMaxMapFileBytes. It is opened without
// waiting (a FIFO put in the file's place after the search cannot block the caller) and
// checked again on the open file; text is left empty on a fault.
MapFileFault read_map_file_text(const std::string& name, std::string& text);

// The fault as the readers' errors say it ("cannot open file", "file is larger than 4 MiB",
// the limit in whole MiB from kMaxMapFileBytes).
const char* map_file_fault_text(MapFileFault fault);


// The first candidate that is a regular file after following links (readability is not
// tested), or the empty name when none is. A candidate that exists but is something else
// (a folder, a FIFO, a device, a socket) is passed over with one line on standard output.
std::string find_map_file(std::uint32_t dataId, const std::string& deviceType);


// Both readers add to the maps and replace entries whose key comes again; nothing is
// removed. Their readers' errors pass to the caller, entries stored before stay.

// INI form: sections "AI" and "ALARM" are both required (ptree_bad_path otherwise, "AI"
// checked before anything is stored); prints one "alarmSignalIdMap_" line per alarm.
void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms);

// YAML form: "AI" and "ALARM" mappings, each optional; prints nothing.
void read_yaml_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms);

// Mode 1: finds the device's alarm-signal map file, reads its "AI" and "ALARM" tables
// into aiSignalIdMap and alarmSignalIdMap and lists the "AI" map. No file: one line, no
// change. The readers' errors pass to the caller before the listing. Devices that read
// the same bytes under the same name share one parsed copy of the tables (each still
// prints its lines); a file that does not read or parse whole is read as always, into the
// device's own maps, and its error passes on.
void load_alarm_signal_map(DeviceConfig& device);

}  // namespace config
