// The host configuration file (--config): several lines and units, each unit's settings
// with its line's serial and master settings merged in, every name and number checked.
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include "config_rules.h"
#include "files.h"
#include "standin/SettingsTable.h"
#include "runner_config.h"
#include "texts/json_text.h"

namespace zelhost {

namespace {

// A value of the configuration file as its message quotes it: 0.0005 as written, not
// 0.00050000000000000001.
std::string config_text(const Json::Value& value) {
    // Fifteen significant digits are as many as a double carries faithfully for any decimal text,
    // so a short number comes back as it was typed; seventeen would show the binary remainder.
    texts::JsonTextStyle style;
    style.precision = 15;
    return texts::json_text(value, style);
}

// Runs before a section's members are read: it settles that the value is an object at all, then
// stops at the first name outside the list, so a misspelt key is an error and not a setting
// silently left at its default.
void check_keys(const Json::Value& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.isObject()) throw std::invalid_argument(where + " must be an object");
    for (const std::string& key : object.getMemberNames())
        if (!known.count(key)) throw std::invalid_argument(where + ": unknown key \"" + key + "\"");
}

// Copies the members of from over those of into (one level deep).
void merge_object(Json::Value& into, const Json::Value& from) {
    // A value under the same name is replaced whole, even where both are objects; names that only
    // the target has stay.
    for (const std::string& key : from.getMemberNames()) into[key] = from[key];
}

}  // namespace

// {"plugin", "workdir", "interval", "rounds", "lines": [{"serial", "modbus", "simulate",
//  "units": [{"dataId", "slave", "settings" | "settingsFile", "cache"}]}]}
void read_host_config(const std::string& path, RunnerConfig& config) {
    // The root is const, so looking up an absent key yields a null value and adds nothing. The
    // settings go into config as each section passes: a throw further down leaves the earlier ones
    // already written.
    const Json::Value root = read_json_file(path);
    // The folder that the file's relative paths are resolved against: "/etc/zel/host.json" gives
    // "/etc/zel".
    const std::string base = path.substr(0, path.rfind('/'));
    const std::string file = path + ": ";
    check_keys(root, file + "the configuration", {"plugin", "workdir", "interval", "rounds", "lines", "http", "history"});
    if (root.isMember("history")) {
        const Json::Value& history = root["history"];
        // Tested ahead of check_keys, which would refuse a non-object too, so that the message can
        // name the one key the section needs.
        if (!history.isObject()) throw std::invalid_argument(file + "history must be an object with \"path\"");
        check_keys(history, file + "history", {"path", "fullResolutionHours", "minuteDays", "commitSeconds"});
        // An absent path reads as null, which is no string, so it ends here as well.
        if (!history["path"].isString() || history["path"].asString().empty())
            throw std::invalid_argument(file + "history.path must be the history's folder");
        config.history.directory = absolute_path(history["path"].asString(), base);
        // An absent key leaves the value config already holds. Anything but a number goes to the
        // checker as nullopt, along with its text for the message; the isBool test keeps true and
        // false from passing as 1 and 0.
        const auto number = [&](const char* key, double& value, double minimum, double maximum, const char* unit) {
            if (!history.isMember(key)) return;
            const Json::Value& given = history[key];
            value = checked_history_number(file + "history." + key,
                                           given.isNumeric() && !given.isBool() ? std::optional<double>(given.asDouble())
                                                                                : std::nullopt,
                                           config_text(given), minimum, maximum, unit);
        };
        number("fullResolutionHours", config.history.fullResolutionHours, history::kMinFullResolutionHours,
               history::kMaxFullResolutionHours, "hours");
        number("minuteDays", config.history.minuteDays, history::kMinMinuteDays, history::kMaxMinuteDays, "days");
        number("commitSeconds", config.history.commitSeconds, history::kMinCommitSeconds, history::kMaxCommitSeconds,
               "seconds");
    }
    if (root.isMember("http")) {
        // {"listen": "127.0.0.1:8080", "writes": false, "token": "..." | "tokenFile": "FILE"}
        const Json::Value& http = root["http"];
        check_keys(http, file + "http", {"listen", "writes", "token", "tokenFile"});
        // Required as soon as the section exists: a missing listen is null and fails this test.
        if (!http["listen"].isString()) throw std::invalid_argument(file + "http.listen must be ADDRESS:PORT");
        set_listen(config, file + "http.listen", http["listen"].asString());
        if (http.isMember("writes")) {
            if (!http["writes"].isBool()) throw std::invalid_argument(file + "http.writes must be true or false");
            config.httpWrites = http["writes"].asBool();
        }
        // Refused before either is read, as otherwise the file's token would replace the one
        // written here.
        if (http.isMember("token") && http.isMember("tokenFile"))
            throw std::invalid_argument(file + "http: give token or tokenFile, not both");
        if (http.isMember("token")) {
            if (!http["token"].isString()) throw std::invalid_argument(file + "http.token must be a string");
            set_token(config, file + "http.token", http["token"].asString());
        }
        if (http.isMember("tokenFile")) {
            if (!http["tokenFile"].isString()) throw std::invalid_argument(file + "http.tokenFile must be a path");
            const std::string tokenPath = absolute_path(http["tokenFile"].asString(), base);
            // From here on a message names the token file, not the key, since that is where the
            // text to correct stands.
            set_token(config, tokenPath + ": the token", token_of_file(tokenPath));
        }
    }
    if (root.isMember("plugin")) {
        if (!root["plugin"].isString() || root["plugin"].asString().empty())
            throw std::invalid_argument(file + "plugin must be a path");
        config.plugin = absolute_path(root["plugin"].asString(), base);
    }
    if (root.isMember("workdir")) {
        if (!root["workdir"].isString()) throw std::invalid_argument(file + "workdir must be a path");
        config.workdir = absolute_path(root["workdir"].asString(), base);
    }
    if (root.isMember("interval")) {
        const Json::Value& interval = root["interval"];
        config.intervalSeconds = checked_interval(file + "interval", interval.isNumeric() ? std::optional<double>(interval.asDouble()) : std::nullopt,
                                                  config_text(interval));
    }
    if (root.isMember("rounds")) {
        const Json::Value& rounds = root["rounds"];
        // isInt64 goes by value, not spelling: 3.0 passes as 3, while 2.5 or "3" reaches the
        // checker as nullopt.
        config.rounds = checked_rounds(file + "rounds", rounds.isInt64() ? std::optional<long long>(rounds.asLargestInt()) : std::nullopt,
                                       config_text(rounds));
    }
    const Json::Value& lines = root["lines"];
    // At least one line here, and at least one unit in each below, is what lets the last statement
    // look at lines[0].
    if (!lines.isArray() || lines.empty()) throw std::invalid_argument(file + "lines must be a non-empty array");

    // The slave address of a unit whose settings name none: the one table's default.
    const Json::Value defaultSlave(std::atoi(standin::settings::row("modbus", "slave").defaultText));
    // One object for the whole file, outside the loop, so that it sees the data ids of all lines
    // together; next_line tells it where a new line's units begin.
    RunUnits runUnits;
    // Ports compare as the text written, across the lines that are not simulated.
    std::set<std::string> ports;
    for (Json::ArrayIndex l = 0; l < lines.size(); ++l) {
        const std::string where = file + "lines[" + std::to_string(l) + "]";
        const Json::Value& line = lines[l];
        check_keys(line, where, {"serial", "modbus", "simulate", "units"});
        LineConfig lineConfig;
        // The type is tested first because asBool would convert, turning a 1 into true.
        if (line.isMember("simulate") && !line["simulate"].isBool())
            throw std::invalid_argument(where + ".simulate must be true or false");
        lineConfig.simulate = line.get("simulate", false).asBool();
        const Json::Value& serial = line["serial"];
        // Checked on a simulated line too; an absent section and an explicit null both count as
        // none.
        if (!serial.isNull()) standin::settings::check_section(serial, "serial", where + ".");
        // A simulated line needs no port, and one it names is not entered in the set, so it may
        // repeat another line's.
        if (!lineConfig.simulate) {
            if (!serial.isObject() || !serial["port"].isString())
                throw std::invalid_argument(where + ".serial.port is missing (or set \"simulate\": true)");
            if (!ports.insert(serial["port"].asString()).second)
                throw std::invalid_argument(where + ": port " + serial["port"].asString() + " is already a line");
        }
        const Json::Value& modbus = line["modbus"];
        if (!modbus.isNull()) standin::settings::check_section(modbus, "modbus", where + ".");
        const Json::Value& units = line["units"];
        if (!units.isArray() || units.empty()) throw std::invalid_argument(where + ".units must be a non-empty array");
        runUnits.next_line();
        for (Json::ArrayIndex u = 0; u < units.size(); ++u) {
            const std::string unitWhere = where + ".units[" + std::to_string(u) + "]";
            const Json::Value& unit = units[u];
            check_keys(unit, unitWhere, {"dataId", "slave", "settings", "settingsFile", "cache"});
            UnitConfig unitConfig;
            // Negative numbers, fractions and values above 4294967295 fail here, so asUInt below
            // cannot throw.
            if (!unit["dataId"].isUInt()) throw std::invalid_argument(unitWhere + ".dataId must be an unsigned integer");
            unitConfig.dataId = unit["dataId"].asUInt();
            runUnits.add_data_id(unitWhere, unitConfig.dataId);
            if (unit.isMember("settings") && unit.isMember("settingsFile"))
                throw std::invalid_argument(unitWhere + ": give settings or settingsFile, not both");
            if (unit.isMember("settings")) unitConfig.settings = unit["settings"];
            if (unit.isMember("settingsFile")) {
                if (!unit["settingsFile"].isString()) throw std::invalid_argument(unitWhere + ".settingsFile must be a path");
                unitConfig.settings = read_json_file(absolute_path(unit["settingsFile"].asString(), base));
            }
            // Catches a settings file that holds an array or a bare value; the merging below
            // indexes by name and needs an object.
            if (!unitConfig.settings.isObject()) throw std::invalid_argument(unitWhere + ": the settings must be a JSON object");
            // Done before the merge, so a complaint under this unit's name concerns what the unit
            // itself gave; the line's sections were checked above under the line's name.
            check_sections(unitConfig.settings, unitWhere + ".settings.");
            Json::Value& settings = unitConfig.settings;
            if (serial.isObject()) {
                // A unit without the section gets an empty one to receive the line's members.
                if (!settings["serial"].isObject()) settings["serial"] = Json::Value(Json::objectValue);
                // The line's members win over the unit's, as the units of a line share its port.
                merge_object(settings["serial"], serial);
            }
            if (modbus.isObject()) {
                if (!settings["modbus"].isObject()) settings["modbus"] = Json::Value(Json::objectValue);
                merge_object(settings["modbus"], modbus);
            }
            // Comes after the merge so that the unit's own key has the last word: with slave 3 in
            // its settings, 5 in the line's modbus and 7 here, the unit ends with 7.
            if (unit.isMember("slave")) {
                standin::settings::check_json(standin::settings::row("modbus", "slave"), unit["slave"], unitWhere + ".slave");
                settings["modbus"]["slave"] = unit["slave"];
            }
            // The address after all merging. isMember is asked first because indexing a non-const
            // value would add an empty modbus member to the settings.
            const Json::Value slave =
                settings.isMember("modbus") ? settings["modbus"].get("slave", defaultSlave) : defaultSlave;
            if (slave.isInt()) runUnits.add_slave(unitWhere, slave.asInt());
            if (unit.isMember("cache")) {
                if (!unit["cache"].isString()) throw std::invalid_argument(unitWhere + ".cache must be a path");
                unitConfig.cachePath = absolute_path(unit["cache"].asString(), base);
            }
            // The settings reference above points into unitConfig, so nothing may use it after
            // this move.
            lineConfig.units.push_back(std::move(unitConfig));
        }
        config.lines.push_back(std::move(lineConfig));
    }
    // Two lines of one unit each make it true, as does one line of two units; a single line with a
    // single unit leaves it false.
    config.multiUnit = config.lines.size() > 1 || config.lines[0].units.size() > 1;
}

}  // namespace zelhost
