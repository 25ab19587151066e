#pragma once
#include <cstddef>
#include <iosfwd>
#include "config/map_file.h"

// yaml-cpp keeps one node for an anchor and every alias of it, so a few lines of anchors
// naming lists of aliases stand for billions of nodes, and an alias of a long text given
// under many keys for gigabytes of copies, once the "AI" and "ALARM" walk takes them. The
// document is measured first, its aliases counted at the size of what they name.
namespace config {

// With its aliases expanded, a map file holds no more than the largest map file could
// without any: each node takes at least a byte of the file, each byte of text one.
inline constexpr std::size_t kMaxMapFileNodes = kMaxMapFileBytes;
inline constexpr std::size_t kMaxMapFileTextBytes = kMaxMapFileBytes;

// Throws YAML::Exception (no position of its own, so its text is the reason alone) when
// the first document read from in, aliases expanded, holds more than kMaxMapFileNodes nodes
// or kMaxMapFileTextBytes bytes of text: "more than 4194304 nodes with its aliases expanded
// (line 11, column 5)", where it went past. Meant for a text that yaml-cpp has loaded
// whole; a parse error raises the parser's own exception, as the load does.
void check_yaml_expansion(std::istream& in);

}  // namespace config
