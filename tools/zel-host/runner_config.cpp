// The runner's configuration: one unit from the command line, or lines and units from a
// host configuration file (host_config.cpp), with the options over them.
#include "runner_config.h"
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include "config_rules.h"
#include "files.h"
#include "standin/SettingsTable.h"
#include "install_layout.h"
#include "text_rules.h"

namespace zelhost {

namespace {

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

// The options as given, asked by name.
struct Options {
    const GivenOptions& given;
    bool is_given(const char* name) const { return given.values.count(name) > 0 || given.flags.count(name) > 0; }
    bool flag(const char* name) const { return given.flags.count(name) > 0; }
    const std::string& value(const char* name) const { return given.values.at(name); }
};

// An option's value for the unit's settings, by option name.
using UnitOptions = std::map<std::string, Json::Value>;

// Response timeout and retries apply to every unit, also those of a configuration file.
bool for_every_unit(const std::string& option) {
    return option == "--timeout-ms" || option == "--retries" || option == "--lock-dir";
}

// The single unit's settings as the options give them (already checked by the table), and
// its own --data-id and --cache.
UnitOptions unit_options(const Options& options) {
    UnitOptions unitOptions;
    for (const standin::settings::Row& row : standin::settings::kRows) {
        if (row.option == nullptr || !options.is_given(row.option)) continue;
        if (row.kind == standin::settings::Kind::Boolean) {
            unitOptions[row.option] = standin::settings::option_value(row, "");
            continue;
        }
        unitOptions[row.option] = standin::settings::option_value(row, options.value(row.option));
    }
    for (const char* own : {"--data-id", "--cache"})
        if (options.is_given(own)) unitOptions[own] = options.value(own);
    return unitOptions;
}

// Puts each option's value where the table says it goes in the settings: all of them, or
// only those for every unit.
void set_options(Json::Value& settings, const UnitOptions& unitOptions, bool allOptions) {
    for (const standin::settings::Row& row : standin::settings::kRows) {
        if (row.option == nullptr || !unitOptions.count(row.option)) continue;
        if (!allOptions && !for_every_unit(row.option)) continue;
        Json::Value* section = &settings;
        std::string path = row.section;
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t dot = path.find('.', at);
            const std::string name = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            if (!(*section)[name].isObject()) (*section)[name] = Json::Value(Json::objectValue);
            section = &(*section)[name];
            at = dot == std::string::npos ? dot : dot + 1;
        }
        (*section)[row.key] = unitOptions.at(row.option);
    }
}

// The web server: the options win over the configuration file's "http".
void http_options(RunnerConfig& config, const Options& options, const std::string& here) {
    if (options.is_given("--http")) set_listen(config, "--http", options.value("--http"));
    if (options.flag("--http-writes")) config.httpWrites = true;
    if (options.is_given("--http-token-file")) {
        const std::string path = absolute_path(options.value("--http-token-file"), here);
        set_token(config, path + ": the token", token_of_file(path));
    }
    check_http(config);
}

// The history: the options win over the configuration file's "history".
void history_options(RunnerConfig& config, const Options& options, const std::string& here) {
    if (options.is_given("--history")) config.history.directory = absolute_path(options.value("--history"), here);
    const auto number = [&](const char* option, double& value, double minimum, double maximum, const char* unit) {
        if (!options.is_given(option)) return;
        if (config.history.directory.empty()) throw std::invalid_argument(std::string(option) + " needs --history DIR");
        const std::string& text = options.value(option);
        value = checked_history_number(option, decimal_seconds(text), quoted(text), minimum, maximum, unit);
    };
    number("--history-hours", config.history.fullResolutionHours, history::kMinFullResolutionHours,
           history::kMaxFullResolutionHours, "hours");
    number("--history-days", config.history.minuteDays, history::kMinMinuteDays, history::kMaxMinuteDays, "days");
    number("--history-commit", config.history.commitSeconds, history::kMinCommitSeconds, history::kMaxCommitSeconds,
           "seconds");
}

// --table and --alarms print after the rounds: their number comes from the option or from
// the configuration file.
void check_rounds_for_views(const RunnerConfig& config) {
    if (config.table && config.rounds == 0) throw std::invalid_argument("--table needs --rounds N");
    if (config.alarms && config.rounds == 0) throw std::invalid_argument("--alarms needs --rounds N");
}

// --config FILE: the lines and units of the file; of the options only those for every unit
// go into each unit's settings, and --interval and --rounds win over the file's.
void configure_lines(RunnerConfig& config, const Options& options, const UnitOptions& unitOptions,
                     const std::string& configPath) {
    for (const auto& [option, value] : unitOptions)
        if (!for_every_unit(option))
            throw std::invalid_argument(option + " does not go with --config: set it in the file");
    if (options.flag("--simulate") || options.is_given("--settings"))
        throw std::invalid_argument("--simulate and --settings do not go with --config: set them in the file");
    const double interval = config.intervalSeconds;
    const long rounds = config.rounds;
    read_host_config(configPath, config);
    if (options.is_given("--interval")) config.intervalSeconds = interval;
    if (options.is_given("--rounds")) config.rounds = rounds;
    for (LineConfig& line : config.lines)
        for (UnitConfig& unit : line.units) set_options(unit.settings, unitOptions, false);
}

// One line and one unit: its settings from --settings FILE with the options over them, on
// --port DEV or a simulated unit.
void configure_unit(RunnerConfig& config, const Options& options, const UnitOptions& unitOptions,
                    const std::string& here) {
    const bool simulate = options.flag("--simulate");
    if (simulate && unitOptions.count("--port")) throw std::invalid_argument("--simulate takes the place of --port");
    UnitConfig unit;
    if (options.is_given("--settings")) {
        const std::string settingsPath = absolute_path(options.value("--settings"), here);
        unit.settings = read_json_file(settingsPath);
        if (!unit.settings.isObject()) throw std::invalid_argument(settingsPath + ": the settings must be a JSON object");
        check_sections(unit.settings, settingsPath + ": ");
    }
    Json::Value& settings = unit.settings;
    set_options(settings, unitOptions, true);
    if (unitOptions.count("--data-id"))
        unit.dataId =
            static_cast<unsigned int>(to_integer("--data-id", unitOptions.at("--data-id").asString(), 0, UINT_MAX));
    if (unitOptions.count("--cache")) unit.cachePath = absolute_path(unitOptions.at("--cache").asString(), here);
    const bool portSet = settings.isMember("serial") && settings["serial"].isObject() &&
                         settings["serial"].isMember("port");
    if (!simulate && !portSet) throw std::invalid_argument("give --port DEV, --simulate or --config FILE");
    LineConfig line;
    line.simulate = simulate;
    line.units.push_back(std::move(unit));
    config.lines.push_back(std::move(line));
}

}  // namespace

RunnerConfig parse_command_line(int argc, char** argv, bool& help) {
    const GivenOptions options = read_options(argc, argv);
    help = options.help;
    return configure(options);
}

RunnerConfig configure(const GivenOptions& given) {
    const Options options{given};
    RunnerConfig config;
    config.plugin = default_plugin();
    config.simulator = default_simulator();
    const std::string here = current_folder();
    config.version = options.flag("--version");
    config.trace = options.flag("--trace");
    config.traceFrames = options.flag("--trace-frames");
    config.watch = options.flag("--watch");
    config.table = options.flag("--table");
    config.alarms = options.flag("--alarms");
    config.quiet = options.flag("--quiet");
    config.simulatorArgs = given.simulatorArgs;
    std::string configPath;
    if (options.is_given("--config")) configPath = absolute_path(options.value("--config"), here);
    if (options.is_given("--workdir")) config.workdir = absolute_path(options.value("--workdir"), here);
    if (options.is_given("--plugin")) config.plugin = absolute_path(options.value("--plugin"), here);
    if (options.is_given("--sim")) config.simulator = absolute_path(options.value("--sim"), here);
    if (options.is_given("--log")) config.logPath = absolute_path(options.value("--log"), here);
    if (options.is_given("--interval")) {
        const std::string& text = options.value("--interval");
        config.intervalSeconds = checked_interval("--interval", decimal_seconds(text), quoted(text));
    }
    if (options.is_given("--rounds")) {
        const std::string& text = options.value("--rounds");
        config.rounds = checked_rounds("--rounds", decimal_integer(text), quoted(text));
    }
    if (options.is_given("--record")) config.recordPath = absolute_path(options.value("--record"), here);
    if (options.is_given("--record-limit")) {
        if (config.recordPath.empty()) throw std::invalid_argument("--record-limit needs --record FILE");
        config.recordLimit = static_cast<std::uint64_t>(
            to_integer("--record-limit", options.value("--record-limit"), kMinRecordLimit, kMaxRecordLimit));
    }
    const UnitOptions unitOptions = unit_options(options);
    if (given.help || config.version) return config;

    if (!given.exportSpan.empty()) {
        // Only the history is read: no plug-in, no line. The folder comes from --history, or
        // from the configuration file's "history".
        // CLI11 hands over one value where another option follows it at once.
        if (given.exportSpan.size() != 2) throw std::invalid_argument("--export needs two values");
        config.exportOnly = true;
        config.exportFrom = given.exportSpan.at(0);
        config.exportTo = given.exportSpan.at(1);
        if (!configPath.empty()) read_host_config(configPath, config);
        history_options(config, options, here);
        if (config.history.directory.empty()) throw std::invalid_argument("--export needs --history DIR");
        return config;
    }

    if (options.is_given("--replay")) {
        // The recording holds the lines, the units and their settings as they were on site.
        for (const char* other : {"--config", "--simulate", "--settings", "--data-id", "--cache"})
            if (options.is_given(other))
                throw std::invalid_argument(std::string(other) + " does not go with --replay: the recording names the units");
        // Where this machine keeps its lock files is its own, not the recording's.
        for (const auto& [option, value] : unitOptions)
            if (option != "--lock-dir")
                throw std::invalid_argument(option + " does not go with --replay: the recording holds the line's settings");
        configure_replay(config, absolute_path(options.value("--replay"), here), options.is_given("--interval"),
                         options.is_given("--rounds"));
        for (LineConfig& line : config.lines)
            for (UnitConfig& unit : line.units) set_options(unit.settings, unitOptions, false);
        check_rounds_for_views(config);
        http_options(config, options, here);
        history_options(config, options, here);
        return config;
    }

    if (!configPath.empty()) configure_lines(config, options, unitOptions, configPath);
    check_rounds_for_views(config);
    http_options(config, options, here);
    history_options(config, options, here);
    if (configPath.empty()) configure_unit(config, options, unitOptions, here);
    return config;
}

}  // namespace zelhost
