#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace config {

// The alarm-signal map file's candidate names, in search order: "./ini/" before
// "./ini/brevia/", the data id before the device type, ".yaml" before ".ini".
std::vector<std::string> map_file_candidates(std::uint32_t dataId, const std::string& deviceType);

// The first candidate that is a regular file after following links (readability is not
// tested), or the empty name when none is. A candidate that exists but is something else
// (a folder, a FIFO, a device, a socket) is passed over with one line on standard output.
std::string find_map_file(std::uint32_t dataId, const std::string& deviceType);

}  // namespace config
