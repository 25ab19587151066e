/*
 * Fills the two maps from an INI map file: the text is fetched whole, a leading byte order mark
 * dropped and the rest parsed into a property tree before AI and then ALARM are copied out. A file
 * that cannot be read or parsed raises ini_parser_error under the file's own name, with neither
 * map touched yet.
 */
#include <sstream>
#include <string>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include "config/map_file_readers.h"
#include "config/map_file_text.h"
#include "config/value_split.h"
#include "device/host_lines.h"

namespace config {

namespace {

// sizeof also counts the closing zero, 4 in all, so the code below takes one off to compare and
// erase 3 bytes.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    using boost::property_tree::ini_parser::ini_parser_error;
    std::string text;
    if (const MapFileFault fault = read_map_file_text(name, text); fault != MapFileFault::None)
        throw ini_parser_error(map_file_fault_text(fault), name, 0);
    // What Windows editors put in front of UTF-8 text is no part of the first line.
    if (text.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0) text.erase(0, sizeof kByteOrderMark - 1);

    boost::property_tree::ptree tree;
    std::istringstream in(text);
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

}  // namespace config
