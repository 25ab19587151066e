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
#include <CLI/CLI.hpp>
#include "command_line.h"
#include "host/standin/SettingsTable.h"
#include "http/settings.h"
#include "regular_file.h"
#include "texts/json_text.h"

namespace zelhost {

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

// A value of the configuration file as its message quotes it: 0.0005 as written, not
// 0.00050000000000000001.
std::string config_text(const Json::Value& value) {
    JsonTextStyle style;
    style.precision = 15;
    return json_text(value, style);
}

void check_keys(const Json::Value& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.isObject()) throw std::invalid_argument(where + " must be an object");
    for (const std::string& key : object.getMemberNames())
        if (!known.count(key)) throw std::invalid_argument(where + ": unknown key \"" + key + "\"");
}

// The "serial" and "modbus" of a unit's settings, where given, are objects that the one
// table of settings takes (the options and the line's own settings go into them); a file
// refused here is refused before anything is opened. prefix names where they are
// ("unit.json: ", "host.json: lines[0].units[1].settings.").
void check_sections(const Json::Value& settings, const std::string& prefix) {
    for (const char* key : {"serial", "modbus"})
        if (settings.isMember(key)) host::settings::check_section(settings[key], key, prefix);
}

// Copies the members of from over those of into (one level deep).
void merge_object(Json::Value& into, const Json::Value& from) {
    for (const std::string& key : from.getMemberNames()) into[key] = from[key];
}

// The web server's settings follow one rule each, for the options and the configuration
// file alike.
void set_listen(RunnerConfig& config, const std::string& what, const std::string& text) {
    const auto listen = http::parse_listen_address(text);
    if (!listen)
        throw std::invalid_argument(what + " must be ADDRESS:PORT (127.0.0.1:8080, [::1]:8080, 0.0.0.0:0; port 0..65535), not " +
                                    quoted(text));
    config.httpAddress = listen->address;
    config.httpPort = listen->port;
}

void set_token(RunnerConfig& config, const std::string& what, const std::string& token) {
    if (!http::token_allowed(token))
        throw std::invalid_argument(what + " must be 1 to 256 visible ASCII characters, no blanks");
    config.httpToken = token;
}

// The first line of a file that holds the token alone (readable by the service only).
std::string token_of_file(const std::string& path) {
    std::string text;
    try {
        text = read_regular_file(path, 4096);
    } catch (const FileRefused& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The server's settings taken together: what goes with what, and the token rule.
void check_http(const RunnerConfig& config) {
    if (config.httpPort < 0) {
        if (config.httpWrites) throw std::invalid_argument("--http-writes needs --http ADDRESS:PORT");
        if (!config.httpToken.empty()) throw std::invalid_argument("--http-token-file needs --http ADDRESS:PORT");
        return;
    }
    http::ServerSettings settings;
    settings.address = config.httpAddress;
    settings.port = config.httpPort;
    settings.writes = config.httpWrites;
    settings.token = config.httpToken;
    const std::string problem = http::settings_problem(settings);
    if (!problem.empty()) throw std::invalid_argument("--http " + problem);
}

}  // namespace

namespace {

// The runner's own options (the line and master settings are the table's): option, value
// name (none: a flag), meaning.
struct OwnOption {
    const char* name;
    const char* valueName;
    const char* meaning;
};
constexpr OwnOption kOwnOptions[] = {
    {"--simulate", nullptr, "start unit-sim on a pseudo-terminal and drive it"},
    {"--config", "FILE", "several lines and units (JSON, see examples/host-config.json)"},
    {"--data-id", "N", "the unit's data id (1)"},
    {"--settings", "FILE", "the device's JSON settings (given to InitSetting)"},
    {"--cache", "FILE", "restore the record at start, save it after each round"},
    {"--workdir", "DIR", "working folder of the plug-in (its ./ini/ files)"},
    {"--interval", "SECONDS", "time between the starts of rounds (1); 0: only on \"poll\""},
    {"--rounds", "N", "stop after N rounds of every unit"},
    {"--table", nullptr, "after --rounds, print the snapshot as a table"},
    {"--trace", nullptr, "every host call of the plug-in as JSON on standard error"},
    {"--trace-frames", nullptr, "every frame on the line, decoded, on standard error"},
    {"--watch", nullptr, "a line per signal whose value or alarm state changed"},
    {"--alarms", nullptr, "after --rounds, print only the alarm points and their state"},
    {"--quiet", nullptr, "no status line per round"},
    {"--log", "FILE", "the plug-in's own output into FILE (default: standard error)"},
    {"--plugin", "PATH", "zel.so to load (default: the one installed beside zel-host)"},
    {"--sim", "PATH", "unit-sim to start for --simulate (default: the one beside zel-host)"},
    {"--sim-arg", "ARG", "one more argument for unit-sim (again for each)"},
    {"--version", nullptr, "versions of zel-host and of the plug-in, then exit"},
    {"--http", "ADDRESS:PORT", "serve the page, its JSON API and /metrics there (127.0.0.1:8080; port 0: any)"},
    {"--http-writes", nullptr, "offer set-point and relay writes on the page"},
    {"--http-token-file", "FILE", "the token every write from the page must carry (its first line)"},
};

// What the options were given as: flags by name, values by name (the last of each;
// --sim-arg all of them).
struct Given {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    std::vector<std::string> simulatorArgs;
    // Each option by its name: CLI11 finds one by comparing every name of every option.
    std::map<std::string, CLI::Option*> options;
    CLI::Option* find(const std::string& name) const {
        const auto at = options.find(name);
        return at == options.end() ? nullptr : at->second;
    }
    bool given(const char* name) const { return options.at(name)->count() > 0; }
};

std::string setting_help(const host::settings::Row& row) {
    std::string text = std::string(row.meaning) + " (" + host::settings::full_key(row);
    if (row.kind != host::settings::Kind::Boolean && row.kind != host::settings::Kind::Path)
        text += ": " + host::settings::allowed(row);
    if (row.defaultText != nullptr && row.kind != host::settings::Kind::Boolean)
        text += std::string("; default ") + row.defaultText;
    return text + ")";
}

// Every option, on an app whose results land in given. A valued option takes the next
// argument whatever it looks like (as getopt_long does: "--interval -1" is refused for
// its value, "--sim-arg --delay-ms" is passed on), or the text after "=".
void add_options(CLI::App& app, Given& given) {
    given.options["-h"] = given.options["--help"] = app.set_help_flag("-h,--help", "this help, then exit");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.allow_extras();
    auto valued = [&](const char* name, const char* valueName, const std::string& meaning) {
        CLI::Option* option = app.add_option(name, given.values[name], meaning)->type_name(valueName);
        given.options[name] = option;
        // An empty path would stand for the default one, or for the runner itself (--plugin).
        option->check(CLI::Validator(
            [name](std::string& text) {
                if (text.empty()) throw std::invalid_argument(std::string(name) + " needs a value");
                return std::string();
            },
            ""));
        return option;
    };
    for (const host::settings::Row& row : host::settings::kRows) {
        if (row.option == nullptr) continue;
        if (row.kind == host::settings::Kind::Boolean) {
            given.options[row.option] = app.add_flag(row.option, given.flags[row.option], setting_help(row));
            continue;
        }
        valued(row.option, row.valueName, setting_help(row))
            ->check(CLI::Validator(
                [&row](std::string& text) {
                    host::settings::option_value(row, text);
                    return std::string();
                },
                ""));
    }
    for (const OwnOption& own : kOwnOptions) {
        if (own.valueName == nullptr) {
            given.options[own.name] = app.add_flag(own.name, given.flags[own.name], own.meaning);
        } else if (std::string(own.name) == "--sim-arg") {
            given.options[own.name] = app.add_option(own.name, given.simulatorArgs, own.meaning)
                ->type_name(own.valueName)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            valued(own.name, own.valueName, own.meaning);
        }
    }
}

// Checks what CLI11 leaves to the caller and turns "--name=" into "--name" "" so that an
// empty value is refused for itself, not taken from the next argument.
std::vector<std::string> arguments_of(const Given& given, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const std::size_t equals = arg.find('=');
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, equals) : arg;
        const CLI::Option* option = given.find(name);
        if (option == nullptr) {
            args.push_back(arg);
            continue;
        }
        const bool flag = option->get_expected_min() == 0 || option->get_type_size() == 0;
        if (flag) {
            if (equals != std::string::npos) throw std::invalid_argument(name + " takes no value");
            args.push_back(arg);
            continue;
        }
        if (equals != std::string::npos) {
            args.push_back(name);
            args.push_back(arg.substr(equals + 1));
            continue;
        }
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        args.push_back(name);
        args.push_back(argv[++i]);
    }
    return args;
}

void parse_options(CLI::App& app, const Given& given, int argc, char** argv, bool& help) {
    std::vector<std::string> args = arguments_of(given, argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        help = true;
        return;
    } catch (const CLI::ParseError& e) {
        throw std::invalid_argument(e.what());
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.rfind("-", 0) == 0 && extra.size() > 1)
            throw std::invalid_argument("unknown option " + extra.substr(0, extra.find('=')));
        throw std::invalid_argument("unexpected argument \"" + extra + "\" (options start with --)");
    }
}

void describe(CLI::App& app) {
    app.description("Loads zel.so as the host application does and drives its units over serial lines:\n"
                    "give --port DEV, --simulate or --config FILE.");
    app.footer("\n" + commands_help());
    app.get_formatter()->column_width(34);
}

}  // namespace

std::string usage() {
    CLI::App app("", "zel-host");
    Given given;
    add_options(app, given);
    describe(app);
    return app.help();
}

GivenOptions read_options(int argc, char** argv) {
    // The options are set up once per thread: a program parses once, a fuzzer again and
    // again, and the setting-up is most of the cost. Each parse starts from nothing given.
    struct Parser {
        CLI::App app{"", "zel-host"};
        Given given;
        Parser() { add_options(app, given); }
    };
    thread_local Parser parser;
    CLI::App& app = parser.app;
    Given& given = parser.given;
    app.clear();
    for (auto& entry : given.values) entry.second.clear();
    for (auto& entry : given.flags) entry.second = false;
    given.simulatorArgs.clear();
    GivenOptions options;
    parse_options(app, given, argc, argv, options.help);
    for (const auto& [name, option] : given.options) {
        if (option->count() == 0 || name == "--sim-arg" || name == "-h" || name == "--help") continue;
        const auto flag = given.flags.find(name);
        if (flag == given.flags.end()) options.values[name] = given.values[name];
        else if (flag->second) options.flags.insert(name);
    }
    options.simulatorArgs = given.simulatorArgs;
    // Nothing of this parse stays behind in the parser: what it holds is in options now.
    app.clear();
    for (auto& entry : given.values) std::string().swap(entry.second);
    std::vector<std::string>().swap(given.simulatorArgs);
    return options;
}

RunnerConfig parse_command_line(int argc, char** argv, bool& help) {
    const GivenOptions options = read_options(argc, argv);
    help = options.help;
    return configure(options);
}

RunnerConfig configure(const GivenOptions& given) {
    RunnerConfig config;
    config.plugin = default_plugin();
    config.simulator = default_simulator();
    const std::string here = current_folder();
    const bool help = given.help;
    auto is_given = [&](const char* name) { return given.values.count(name) > 0 || given.flags.count(name) > 0; };
    auto flag = [&](const char* name) { return given.flags.count(name) > 0; };
    auto value = [&](const char* name) -> const std::string& { return given.values.at(name); };
    config.version = flag("--version");
    const bool simulate = flag("--simulate");
    config.trace = flag("--trace");
    config.traceFrames = flag("--trace-frames");
    config.watch = flag("--watch");
    config.table = flag("--table");
    config.alarms = flag("--alarms");
    config.quiet = flag("--quiet");
    config.simulatorArgs = given.simulatorArgs;
    // The web server: the options win over the configuration file's "http", read below.
    auto http_options = [&] {
        if (is_given("--http")) set_listen(config, "--http", value("--http"));
        if (flag("--http-writes")) config.httpWrites = true;
        if (is_given("--http-token-file")) {
            const std::string path = absolute_path(value("--http-token-file"), here);
            set_token(config, path + ": the token", token_of_file(path));
        }
        check_http(config);
    };
    std::string configPath, settingsPath;
    if (is_given("--config")) configPath = absolute_path(value("--config"), here);
    if (is_given("--settings")) settingsPath = absolute_path(value("--settings"), here);
    if (is_given("--workdir")) config.workdir = absolute_path(value("--workdir"), here);
    if (is_given("--plugin")) config.plugin = absolute_path(value("--plugin"), here);
    if (is_given("--sim")) config.simulator = absolute_path(value("--sim"), here);
    if (is_given("--log")) config.logPath = absolute_path(value("--log"), here);
    const bool intervalGiven = is_given("--interval"), roundsGiven = is_given("--rounds");
    if (intervalGiven) {
        const std::string& text = value("--interval");
        config.intervalSeconds = checked_interval("--interval", decimal_seconds(text), quoted(text));
    }
    if (roundsGiven) {
        const std::string& text = value("--rounds");
        config.rounds = checked_rounds("--rounds", decimal_integer(text), quoted(text));
    }
    // The single unit's settings as the options give them (already checked by the table).
    std::map<std::string, Json::Value> unitOptions;
    for (const host::settings::Row& row : host::settings::kRows) {
        if (row.option == nullptr || !is_given(row.option)) continue;
        if (row.kind == host::settings::Kind::Boolean) {
            unitOptions[row.option] = host::settings::option_value(row, "");
            continue;
        }
        unitOptions[row.option] = host::settings::option_value(row, value(row.option));
    }
    for (const char* own : {"--data-id", "--cache"})
        if (is_given(own)) unitOptions[own] = value(own);
    if (help || config.version) return config;
    // --table and --alarms print after the rounds: their number comes from the option or
    // from the configuration file.
    auto check_rounds_for_views = [&config] {
        if (config.table && config.rounds == 0) throw std::invalid_argument("--table needs --rounds N");
        if (config.alarms && config.rounds == 0) throw std::invalid_argument("--alarms needs --rounds N");
    };

    // Response timeout and retries apply to every unit, also those of a configuration file.
    const std::set<std::string> everyUnit = {"--timeout-ms", "--retries"};
    // Puts an option's value where the table says it goes in the settings.
    auto set_options = [&](Json::Value& settings, bool allOptions) {
        for (const host::settings::Row& row : host::settings::kRows) {
            if (row.option == nullptr || !unitOptions.count(row.option)) continue;
            if (!allOptions && !everyUnit.count(row.option)) continue;
            Json::Value* section = &settings;
            std::string path = row.section;
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t dot = path.find('.', at);
                const std::string name = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
                if (!(*section)[name].isObject()) (*section)[name] = Json::Value(Json::objectValue);
                section = &(*section)[name];
                at = dot == std::string::npos ? dot : dot + 1;
            }
            (*section)[row.key] = unitOptions[row.option];
        }
    };

    if (!configPath.empty()) {
        for (const auto& [option, value] : unitOptions)
            if (!everyUnit.count(option))
                throw std::invalid_argument(option + " does not go with --config: set it in the file");
        if (simulate || !settingsPath.empty())
            throw std::invalid_argument("--simulate and --settings do not go with --config: set them in the file");
        const double interval = config.intervalSeconds;
        const long rounds = config.rounds;
        read_host_config(configPath, config);
        if (intervalGiven) config.intervalSeconds = interval;
        if (roundsGiven) config.rounds = rounds;
        for (LineConfig& line : config.lines)
            for (UnitConfig& unit : line.units) set_options(unit.settings, false);
        check_rounds_for_views();
        http_options();
        return config;
    }
    check_rounds_for_views();
    http_options();

    if (simulate && unitOptions.count("--port")) throw std::invalid_argument("--simulate takes the place of --port");
    UnitConfig unit;
    if (!settingsPath.empty()) {
        unit.settings = read_json_file(settingsPath);
        if (!unit.settings.isObject()) throw std::invalid_argument(settingsPath + ": the settings must be a JSON object");
        check_sections(unit.settings, settingsPath + ": ");
    }
    Json::Value& settings = unit.settings;
    set_options(settings, true);
    if (unitOptions.count("--data-id"))
        unit.dataId = static_cast<unsigned int>(to_integer("--data-id", unitOptions["--data-id"].asString(), 0, UINT_MAX));
    if (unitOptions.count("--cache")) unit.cachePath = absolute_path(unitOptions["--cache"].asString(), here);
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
    check_keys(root, file + "the configuration", {"plugin", "workdir", "interval", "rounds", "lines", "http"});
    if (root.isMember("http")) {
        // {"listen": "127.0.0.1:8080", "writes": false, "token": "..." | "tokenFile": "FILE"}
        const Json::Value& http = root["http"];
        check_keys(http, file + "http", {"listen", "writes", "token", "tokenFile"});
        if (!http["listen"].isString()) throw std::invalid_argument(file + "http.listen must be ADDRESS:PORT");
        set_listen(config, file + "http.listen", http["listen"].asString());
        if (http.isMember("writes")) {
            if (!http["writes"].isBool()) throw std::invalid_argument(file + "http.writes must be true or false");
            config.httpWrites = http["writes"].asBool();
        }
        if (http.isMember("token") && http.isMember("tokenFile"))
            throw std::invalid_argument(file + "http: give token or tokenFile, not both");
        if (http.isMember("token")) {
            if (!http["token"].isString()) throw std::invalid_argument(file + "http.token must be a string");
            set_token(config, file + "http.token", http["token"].asString());
        }
        if (http.isMember("tokenFile")) {
            if (!http["tokenFile"].isString()) throw std::invalid_argument(file + "http.tokenFile must be a path");
            const std::string tokenPath = absolute_path(http["tokenFile"].asString(), base);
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
        config.rounds = checked_rounds(file + "rounds", rounds.isInt64() ? std::optional<long long>(rounds.asLargestInt()) : std::nullopt,
                                       config_text(rounds));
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
        if (!serial.isNull()) host::settings::check_section(serial, "serial", where + ".");
        if (!lineConfig.simulate) {
            if (!serial.isObject() || !serial["port"].isString())
                throw std::invalid_argument(where + ".serial.port is missing (or set \"simulate\": true)");
            if (!ports.insert(serial["port"].asString()).second)
                throw std::invalid_argument(where + ": port " + serial["port"].asString() + " is already a line");
        }
        const Json::Value& modbus = line["modbus"];
        if (!modbus.isNull()) host::settings::check_section(modbus, "modbus", where + ".");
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
            check_sections(unitConfig.settings, unitWhere + ".settings.");
            Json::Value& settings = unitConfig.settings;
            if (serial.isObject()) {
                if (!settings["serial"].isObject()) settings["serial"] = Json::Value(Json::objectValue);
                merge_object(settings["serial"], serial);
            }
            if (modbus.isObject()) {
                if (!settings["modbus"].isObject()) settings["modbus"] = Json::Value(Json::objectValue);
                merge_object(settings["modbus"], modbus);
            }
            if (unit.isMember("slave")) {
                host::settings::check_json(host::settings::row("modbus", "slave"), unit["slave"], unitWhere + ".slave");
                settings["modbus"]["slave"] = unit["slave"];
            }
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
