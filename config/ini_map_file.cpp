#include <iostream>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include "config/map_file_readers.h"
#include "config/value_split.h"

namespace config {

void read_ini_map_file(const std::string& name, AiSignalIdMap& ai, AlarmSignalIdMap& alarms) {
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(name, tree);

    for (const auto& [key, entry] : tree.get_child("AI")) ai[key] = split_first_comma(entry.data());

    for (const auto& [key, entry] : tree.get_child("ALARM")) {
        const std::string id = split_first_comma(entry.data()).first;
        alarms[key] = id;
        std::cout << "alarmSignalIdMap_ " << key << " : " << id << std::endl;
    }
}

}  // namespace config
