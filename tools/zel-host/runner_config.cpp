// The runner's configuration: one unit from the command line, or lines and units from a
// host configuration file.
#include "runner_config.h"
#include "install_layout.h"
#include "integer_text.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <json/reader.h>
#include <json/writer.h>
#include "http/listen_address.h"
#include "regular_file.h"

namespace zelhost {

const char* usage() {
    return "usage: zel-host (--port DEV | --simulate | --config FILE) [options]\n"
           "  --port DEV          serial device (or pseudo-terminal) of the unit\n"
           "  --simulate          start unit-sim on a pseudo-terminal and drive it\n"
           "  --config FILE       several lines and units (JSON, see examples/host-config.json)\n"
           "  --baud B            1200..115200 (9600)    --parity N|E|O (N)    --stop-bits 1|2 (1)\n"
           "  --slave N           Modbus slave address 1..247 (1)\n"
           "  --data-id N         the unit's data id (1)\n"
           "  --timeout-ms MS     response timeout (500)  --retries N  repeats of a failed request (1)\n"
           "  --settings FILE     the device's JSON settings (given to InitSetting)\n"
           "  --cache FILE        restore the record at start, save it after each round\n"
           "  --workdir DIR       working folder of the plug-in (its ./ini/ files)\n"
           "  --interval SECONDS  time between the starts of rounds (1); 0: only on \"poll\"\n"
           "  --rounds N          stop after N rounds of every unit\n"
           "  --table             after --rounds, print the snapshot as a table\n"
           "  --trace             every host call of the plug-in as JSON on standard error\n"
           "  --trace-frames      every frame on the line, decoded, on standard error\n"
           "  --watch             a line per signal whose value or alarm state changed\n"
           "  --alarms            after --rounds, print only the alarm points and their state\n"
           "  --quiet             no status line per round\n"
           "  --log FILE          the plug-in's own output into FILE (default: standard error)\n"
           "  --plugin PATH       zel.so to load (default: the one installed beside zel-host)\n"
           "  --version           versions of zel-host and of the plug-in, then exit\n"
           "  --sim PATH          unit-sim to start     --sim-arg ARG  one more argument for it\n";
}

std::string current_folder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}

namespace {

// The first error of jsoncpp's report ("* Line 1, Column 9\n  Extra non-whitespace after
// JSON value.\n* Line ...") as one line: "Line 1, Column 9: Extra non-whitespace after JSON
// value.". What follows the first comes of jsoncpp reading on after it.
std::string first_error(const std::string& report) {
    if (report.rfind("* ", 0) != 0) return report;
    const std::size_t breakAt = report.find("\n  ");
    if (breakAt == std::string::npos) return report.substr(2);
    const std::size_t end = report.find('\n', breakAt + 3);
    return report.substr(2, breakAt - 2) + ": " +
           report.substr(breakAt + 3, end == std::string::npos ? std::string::npos : end - breakAt - 3);
}

}  // namespace

std::string absolute_path(const std::string& path, const std::string& base) {
    if (path.empty() || path[0] == '/') return path;
    return base + "/" + path;
}

Json::Value read_json_file(const std::string& path) {
    std::string text;
    try {
        text = read_regular_file(path, kJsonFileLimit);
    } catch (const FileRefused& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
    // jsoncpp takes a NUL byte for the end of the text, so whatever follows one would pass
    // unseen; JSON text has none (not even inside strings, where it is written \u0000).
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const std::size_t lineStart = text.rfind('\n', nul);
        const std::size_t column = lineStart == std::string::npos ? nul + 1 : nul - lineStart;
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        throw std::invalid_argument(path + ": not valid JSON: Line " + std::to_string(line) + ", Column " +
                                    std::to_string(column) + ": a NUL byte");
    }
    // Text after the document and a key given twice are mistakes, not something to guess
    // about: jsoncpp would otherwise ignore the one and keep the last of the other.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& e) {  // nesting deeper than jsoncpp's stack limit
        errors = e.what();
    }
    if (!parsed) throw std::invalid_argument(path + ": not valid JSON: " + first_error(errors));
    return value;
}

namespace {

// The round interval and the number of rounds follow one rule each, for the options and
// the configuration file alike. given is the value as written, for the message.
double checked_interval(const std::string& what, std::optional<double> seconds, const std::string& given) {
    if (!seconds || !(*seconds == 0 || (*seconds >= kMinIntervalSeconds && *seconds <= kMaxIntervalSeconds))) {
        std::ostringstream message;
        message << what << " must be 0 (rounds only on poll) or a number of seconds from " << kMinIntervalSeconds
                << " to " << kMaxIntervalSeconds << ", not " << given;
        throw std::invalid_argument(message.str());
    }
    return *seconds;
}

long checked_rounds(const std::string& what, std::optional<long long> rounds, const std::string& given) {
    if (!rounds || *rounds < 1 || *rounds > kMaxRounds)
        throw std::invalid_argument(what + " must be a whole number of rounds from 1 to " + std::to_string(kMaxRounds) +
                                    ", not " + given);
    return static_cast<long>(*rounds);
}

// Decimal seconds as written on a command line: digits, then a point and digits if need
// be ("0.5", "2"); no blanks, signs, exponents or other bases.
std::optional<double> decimal_seconds(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || !digits(fraction)) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

std::optional<long long> decimal_integer(const std::string& text) {
    try {
        return to_integer("", text, LLONG_MIN, LLONG_MAX);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string json_text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 15;  // 0.0005 as written, not 0.00050000000000000001
    return Json::writeString(builder, value);
}

void check_keys(const Json::Value& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.isObject()) throw std::invalid_argument(where + " must be an object");
    for (const std::string& key : object.getMemberNames())
        if (!known.count(key)) throw std::invalid_argument(where + ": unknown key \"" + key + "\"");
}

// The "serial" and "modbus" of a unit's settings, where given, are objects: the options
// and the line's own settings go into them.
void check_sections(const Json::Value& settings, const std::string& where) {
    for (const char* key : {"serial", "modbus"})
        if (settings.isMember(key) && !settings[key].isObject())
            throw std::invalid_argument(where + ": " + key + " must be an object");
}

// Copies the members of from over those of into (one level deep).
void merge_object(Json::Value& into, const Json::Value& from) {
    for (const std::string& key : from.getMemberNames()) into[key] = from[key];
}

}  // namespace

RunnerConfig parse_command_line(int argc, char** argv, bool& help) {
    help = false;
    RunnerConfig config;
    config.plugin = default_plugin();
    config.simulator = default_simulator();
    const std::string here = current_folder();

    std::map<std::string, std::string> unitOptions;  // single-unit options as given
    std::string configPath, settingsPath;
    bool simulate = false, intervalGiven = false, roundsGiven = false;
    const std::set<std::string> flags = {"--simulate", "--trace", "--trace-frames", "--watch", "--table",
                                         "--alarms", "--quiet", "--help", "-h", "--version", "--http-writes"};
    const std::set<std::string> valued = {"--port", "--baud", "--parity", "--stop-bits", "--slave",
                                          "--data-id", "--settings", "--workdir", "--interval",
                                          "--rounds", "--timeout-ms", "--retries", "--cache",
                                          "--config", "--plugin", "--sim", "--sim-arg", "--log", "--http"};
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i], value;
        const std::size_t equals = option.find('=');
        const bool inlineValue = option.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        if (flags.count(option)) {
            if (inlineValue) throw std::invalid_argument(option + " takes no value");
            if (option == "--help" || option == "-h") help = true;
            else if (option == "--version") config.version = true;
            else if (option == "--simulate") simulate = true;
            else if (option == "--trace") config.trace = true;
            else if (option == "--trace-frames") config.traceFrames = true;
            else if (option == "--watch") config.watch = true;
            else if (option == "--table") config.table = true;
            else if (option == "--alarms") config.alarms = true;
            else if (option == "--http-writes") config.httpWrites = true;
            else config.quiet = true;
            continue;
        }
        if (!valued.count(option)) throw std::invalid_argument("unknown option " + option);
        if (!inlineValue) {
            if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
            value = argv[++i];
        }
        // An empty path would stand for the default one, or for the runner itself (--plugin).
        if (value.empty() && option != "--sim-arg") throw std::invalid_argument(option + " needs a value");
        if (option == "--config") configPath = absolute_path(value, here);
        else if (option == "--settings") settingsPath = absolute_path(value, here);
        else if (option == "--workdir") config.workdir = absolute_path(value, here);
        else if (option == "--plugin") config.plugin = absolute_path(value, here);
        else if (option == "--sim") config.simulator = absolute_path(value, here);
        else if (option == "--sim-arg") config.simulatorArgs.push_back(value);
        else if (option == "--log") config.logPath = absolute_path(value, here);
        else if (option == "--http") {
            const auto listen = http::parse_listen_address(value);
            if (!listen) throw std::invalid_argument("--http must be ADDRESS:PORT (127.0.0.1:8080, [::1]:0), not " + quoted(value));
            config.httpAddress = listen->address;
            config.httpPort = listen->port;
        }
        else if (option == "--interval") {
            config.intervalSeconds = checked_interval(option, decimal_seconds(value), quoted(value));
            intervalGiven = true;
        } else if (option == "--rounds") {
            config.rounds = checked_rounds(option, decimal_integer(value), quoted(value));
            roundsGiven = true;
        }
        else unitOptions[option] = value;
    }
    if (help || config.version) return config;
    if (config.table && !roundsGiven) throw std::invalid_argument("--table needs --rounds N");
    if (config.alarms && !roundsGiven) throw std::invalid_argument("--alarms needs --rounds N");

    // Response timeout and retries apply to every unit, also those of a configuration file.
    auto modbus_overrides = [&](Json::Value& settings) {
        if (unitOptions.count("--timeout-ms"))
            settings["modbus"]["timeoutMs"] = static_cast<int>(to_integer("--timeout-ms", unitOptions["--timeout-ms"], 1, 60000));
        if (unitOptions.count("--retries"))
            settings["modbus"]["retries"] = static_cast<int>(to_integer("--retries", unitOptions["--retries"], 0, 10));
    };

    if (!configPath.empty()) {
        for (const auto& [option, value] : unitOptions)
            if (option != "--timeout-ms" && option != "--retries")
                throw std::invalid_argument(option + " does not go with --config: set it in the file");
        if (simulate || !settingsPath.empty())
            throw std::invalid_argument("--simulate and --settings do not go with --config: set them in the file");
        const double interval = config.intervalSeconds;
        const long rounds = config.rounds;
        read_host_config(configPath, config);
        if (intervalGiven) config.intervalSeconds = interval;
        if (roundsGiven) config.rounds = rounds;
        for (LineConfig& line : config.lines)
            for (UnitConfig& unit : line.units) modbus_overrides(unit.settings);
        return config;
    }

    if (simulate && unitOptions.count("--port")) throw std::invalid_argument("--simulate takes the place of --port");
    UnitConfig unit;
    if (!settingsPath.empty()) {
        unit.settings = read_json_file(settingsPath);
        if (!unit.settings.isObject()) throw std::invalid_argument(settingsPath + ": the settings must be a JSON object");
        check_sections(unit.settings, settingsPath);
    }
    Json::Value& settings = unit.settings;
    if (unitOptions.count("--port")) settings["serial"]["port"] = unitOptions["--port"];
    if (unitOptions.count("--baud"))
        settings["serial"]["baud"] = static_cast<int>(to_integer("--baud", unitOptions["--baud"], 1, 4000000));
    if (unitOptions.count("--parity")) settings["serial"]["parity"] = unitOptions["--parity"];
    if (unitOptions.count("--stop-bits"))
        settings["serial"]["stopBits"] = static_cast<int>(to_integer("--stop-bits", unitOptions["--stop-bits"], 0, 9));
    if (unitOptions.count("--slave"))
        settings["modbus"]["slave"] = static_cast<int>(to_integer("--slave", unitOptions["--slave"], 0, 255));
    modbus_overrides(settings);
    if (unitOptions.count("--data-id"))
        unit.dataId = static_cast<unsigned int>(to_integer("--data-id", unitOptions["--data-id"], 0, UINT_MAX));
    if (unitOptions.count("--cache")) unit.cachePath = absolute_path(unitOptions["--cache"], here);
    const bool portSet = settings.isMember("serial") && settings["serial"].isObject() &&
                         settings["serial"].isMember("port");
    if (!simulate && !portSet) throw std::invalid_argument("give --port DEV, --simulate or --config FILE");
    LineConfig line;
    line.simulate = simulate;
    line.units.push_back(std::move(unit));
    config.lines.push_back(std::move(line));
    return config;
}

// {"plugin", "workdir", "interval", "rounds", "lines": [{"serial", "modbus", "simulate",
//  "units": [{"dataId", "slave", "settings" | "settingsFile", "cache"}]}]}
void read_host_config(const std::string& path, RunnerConfig& config) {
    const Json::Value root = read_json_file(path);
    const std::string base = path.substr(0, path.rfind('/'));
    const std::string file = path + ": ";
    check_keys(root, file + "the configuration", {"plugin", "workdir", "interval", "rounds", "lines"});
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
                                                  json_text(interval));
    }
    if (root.isMember("rounds")) {
        const Json::Value& rounds = root["rounds"];
        config.rounds = checked_rounds(file + "rounds", rounds.isInt64() ? std::optional<long long>(rounds.asLargestInt()) : std::nullopt,
                                       json_text(rounds));
    }
    const Json::Value& lines = root["lines"];
    if (!lines.isArray() || lines.empty()) throw std::invalid_argument(file + "lines must be a non-empty array");

    std::set<unsigned int> dataIds;
    std::set<std::string> ports;
    for (Json::ArrayIndex l = 0; l < lines.size(); ++l) {
        const std::string where = file + "lines[" + std::to_string(l) + "]";
        const Json::Value& line = lines[l];
        check_keys(line, where, {"serial", "modbus", "simulate", "units"});
        LineConfig lineConfig;
        if (line.isMember("simulate") && !line["simulate"].isBool())
            throw std::invalid_argument(where + ".simulate must be true or false");
        lineConfig.simulate = line.get("simulate", false).asBool();
        const Json::Value& serial = line["serial"];
        if (!serial.isNull() && !serial.isObject()) throw std::invalid_argument(where + ".serial must be an object");
        if (!lineConfig.simulate) {
            if (!serial.isObject() || !serial["port"].isString())
                throw std::invalid_argument(where + ".serial.port is missing (or set \"simulate\": true)");
            if (!ports.insert(serial["port"].asString()).second)
                throw std::invalid_argument(where + ": port " + serial["port"].asString() + " is already a line");
        }
        const Json::Value& modbus = line["modbus"];
        if (!modbus.isNull() && !modbus.isObject()) throw std::invalid_argument(where + ".modbus must be an object");
        const Json::Value& units = line["units"];
        if (!units.isArray() || units.empty()) throw std::invalid_argument(where + ".units must be a non-empty array");
        std::set<int> slaves;
        for (Json::ArrayIndex u = 0; u < units.size(); ++u) {
            const std::string unitWhere = where + ".units[" + std::to_string(u) + "]";
            const Json::Value& unit = units[u];
            check_keys(unit, unitWhere, {"dataId", "slave", "settings", "settingsFile", "cache"});
            UnitConfig unitConfig;
            if (!unit["dataId"].isUInt()) throw std::invalid_argument(unitWhere + ".dataId must be an unsigned integer");
            unitConfig.dataId = unit["dataId"].asUInt();
            if (!dataIds.insert(unitConfig.dataId).second)
                throw std::invalid_argument(unitWhere + ": data id " + std::to_string(unitConfig.dataId) + " is used twice");
            if (unit.isMember("settings") && unit.isMember("settingsFile"))
                throw std::invalid_argument(unitWhere + ": give settings or settingsFile, not both");
            if (unit.isMember("settings")) unitConfig.settings = unit["settings"];
            if (unit.isMember("settingsFile")) {
                if (!unit["settingsFile"].isString()) throw std::invalid_argument(unitWhere + ".settingsFile must be a path");
                unitConfig.settings = read_json_file(absolute_path(unit["settingsFile"].asString(), base));
            }
            if (!unitConfig.settings.isObject()) throw std::invalid_argument(unitWhere + ": the settings must be a JSON object");
            check_sections(unitConfig.settings, unitWhere + ".settings");
            Json::Value& settings = unitConfig.settings;
            if (serial.isObject()) {
                if (!settings["serial"].isObject()) settings["serial"] = Json::Value(Json::objectValue);
                merge_object(settings["serial"], serial);
            }
            if (modbus.isObject()) {
                if (!settings["modbus"].isObject()) settings["modbus"] = Json::Value(Json::objectValue);
                merge_object(settings["modbus"], modbus);
            }
            if (unit.isMember("slave")) settings["modbus"]["slave"] = unit["slave"];
            const Json::Value slave = settings.isMember("modbus") ? settings["modbus"].get("slave", 1) : Json::Value(1);
            if (slave.isInt() && !slaves.insert(slave.asInt()).second)
                throw std::invalid_argument(unitWhere + ": slave " + std::to_string(slave.asInt()) + " is already on this line");
            if (unit.isMember("cache")) {
                if (!unit["cache"].isString()) throw std::invalid_argument(unitWhere + ".cache must be a path");
                unitConfig.cachePath = absolute_path(unit["cache"].asString(), base);
            }
            lineConfig.units.push_back(std::move(unitConfig));
        }
        config.lines.push_back(std::move(lineConfig));
    }
    config.multiUnit = config.lines.size() > 1 || config.lines[0].units.size() > 1;
}

}  // namespace zelhost
