/*
 * Reads the tab-separated list of expected members into a Fixture and builds from it the JSON
 * document that tests compare snapshots with. load() parses the list through split_tabs() on its
 * first call and hands out the same constant object afterwards. zero_document() then turns the
 * stored texts into JSON values, so a malformed value surfaces there and not while loading.
 */
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <json/reader.h>
#include <json/value.h>

// The snapshot as snapshot_names.txt lists it, written from the unit's documentation and
// not from the code's tables: each top-level member with its source and the value an
// all-zero record gives, then the members of "AlertArray".
namespace snapshot_fixture {

struct Member {
    std::string name;
    std::string source;  // "00001", "10041", "30003", "30157.5" or "-"
    std::string zeroValue;
};

struct Fixture {
    std::vector<Member> members;
    std::vector<std::string> alerts;

    // The document an all-zero record gives.
    Json::Value zero_document() const {
        Json::Value document(Json::objectValue);
        Json::Value alertArray(Json::objectValue);
        for (const std::string& name : alerts) alertArray[name] = false;
        for (const Member& m : members) {
            // A zero value of "-" marks a member that holds the alert object, with each alert
            // false, instead of JSON text.
            if (m.zeroValue == "-") {
                document[m.name] = alertArray;
                continue;
            }
            Json::Value value;
            std::istringstream text(m.zeroValue);
            std::string errors;
            // Parsing as JSON keeps the type: a quoted text becomes a string, a number with a
            // decimal point a double.
            if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors))
                throw std::runtime_error("bad value in fixture: " + m.zeroValue);
            document[m.name] = value;
        }
        return document;
    }
};

inline std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // On the last field tab is npos, and substr cuts the oversized count at the line's end.
        // "a\tb" gives "a", then "b" from start 2; a trailing tab gives an empty last field.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

inline const Fixture& load() {
    static const Fixture fixture = [] {
        Fixture f;
        std::ifstream in(ZEL_SOURCE_DIR "/tests/signals/snapshot_names.txt");
        if (!in) throw std::runtime_error("snapshot_names.txt not found");
        std::string line, section;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '[') {
                section = line;
                continue;
            }
            const std::vector<std::string> fields = split_tabs(line);
            // An entry ahead of the first section header matches neither branch and throws, as
            // does a wrong field count.
            if (section == "[members]" && fields.size() == 3)
                f.members.push_back({fields[0], fields[1], fields[2]});
            else if (section == "[AlertArray]" && fields.size() == 2)
                f.alerts.push_back(fields[0]);
            else
                throw std::runtime_error("bad fixture line: " + line);
        }
        return f;
    }();
    return fixture;
}

}  // namespace snapshot_fixture
