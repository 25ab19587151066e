#pragma once
#include <cstddef>
#include <string>

namespace config {

// A map file is a few kilobytes of text; anything larger is not one.
inline constexpr std::size_t kMaxMapFileBytes = 4u << 20;  // 4 MiB

enum class MapFileKind {
    Missing,  // nothing of that name, or a link that leads nowhere
    Regular,  // a regular file, after following links
    Other,    // a folder, a FIFO, a device, a socket
};

// What the name is, by stat (links followed); nothing is opened.
MapFileKind map_file_kind(const std::string& name);

enum class MapFileFault { None, CannotOpen, NotRegular, TooLarge, CannotRead };

// The whole text of a regular file of at most kMaxMapFileBytes. It is opened without
// waiting (a FIFO put in the file's place after the search cannot block the caller) and
// checked again on the open file; text is left empty on a fault.
MapFileFault read_map_file_text(const std::string& name, std::string& text);

// The fault as the readers' errors say it ("cannot open file", "file is larger than 4 MiB").
const char* map_file_fault_text(MapFileFault fault);

}  // namespace config
