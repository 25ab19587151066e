// The command line as CLI11 reads it: the runner's own options and those of the one table
// of line and master settings, each value checked by its option's rule; --help from them.
#include "option_parser.h"
#include <algorithm>
#include <map>
#include <stdexcept>
#include <CLI/CLI.hpp>
#include "standin/SettingsTable.h"
#include "input_commands.h"

namespace zelhost {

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
    {"--record", "FILE", "every byte on each line, each way, with its time, into FILE"},
    {"--record-limit", "BYTES", "the recording's size limit (64 MiB); there it stops, polling goes on"},
    {"--replay", "FILE", "replay a recording: unit-sim answers as the unit did, with its settings"},
    {"--version", nullptr, "versions of zel-host and of the plug-in, then exit"},
    {"--http", "ADDRESS:PORT", "serve the page, its JSON API and /metrics there (127.0.0.1:8080; port 0: any)"},
    {"--http-writes", nullptr, "offer set-point and relay writes on the page"},
    {"--http-token-file", "FILE", "the token every write from the page must carry (its first line)"},
    {"--history", "DIR", "keep every round's values and the events in DIR (history.db)"},
    {"--history-hours", "HOURS", "how long every round is kept (48)"},
    {"--history-days", "DAYS", "how long the per-minute minimum, mean and maximum are kept (28)"},
    {"--history-commit", "SECONDS", "the history is written at most this long after a round (10)"},
    {"--export", "FROM TO", "with --history: the span's rounds as CSV on standard output, then exit"},
};

// What the options were given as: flags by name, values by name (the last of each;
// --sim-arg all of them).
struct Given {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    std::vector<std::string> simulatorArgs;
    std::vector<std::string> exportSpan;
    // Each option by its name: CLI11 finds one by comparing every name of every option.
    std::map<std::string, CLI::Option*> options;
    CLI::Option* find(const std::string& name) const {
        const auto at = options.find(name);
        return at == options.end() ? nullptr : at->second;
    }
    bool given(const char* name) const { return options.at(name)->count() > 0; }
};

std::string setting_help(const standin::settings::Row& row) {
    std::string text = std::string(row.meaning) + " (" + standin::settings::full_key(row);
    if (row.kind != standin::settings::Kind::Boolean && row.kind != standin::settings::Kind::Path)
        text += ": " + standin::settings::allowed(row);
    if (row.defaultText != nullptr && row.kind != standin::settings::Kind::Boolean)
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
    for (const standin::settings::Row& row : standin::settings::kRows) {
        if (row.option == nullptr) continue;
        if (row.kind == standin::settings::Kind::Boolean) {
            given.options[row.option] = app.add_flag(row.option, given.flags[row.option], setting_help(row));
            continue;
        }
        valued(row.option, row.valueName, setting_help(row))
            ->check(CLI::Validator(
                [&row](std::string& text) {
                    standin::settings::option_value(row, text);
                    return std::string();
                },
                ""));
    }
    for (const OwnOption& own : kOwnOptions) {
        if (own.valueName == nullptr) {
            given.options[own.name] = app.add_flag(own.name, given.flags[own.name], own.meaning);
        } else if (std::string(own.name) == "--export") {
            // Two values, the span's ends, each checked once both are there.
            given.options[own.name] =
                app.add_option(own.name, given.exportSpan, own.meaning)->type_name(own.valueName)->expected(2);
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
        const int values = std::max(1, option->get_expected_min());
        if (i + values >= argc) throw std::invalid_argument(name + (values == 1 ? " needs a value" : " needs two values"));
        args.push_back(name);
        for (int v = 0; v < values; ++v) args.push_back(argv[++i]);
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
    // One parser per thread, set up once and cleared before each parse: each parse starts
    // from nothing given.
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
    given.exportSpan.clear();
    GivenOptions options;
    parse_options(app, given, argc, argv, options.help);
    for (const auto& [name, option] : given.options) {
        if (option->count() == 0 || name == "--sim-arg" || name == "--export" || name == "-h" || name == "--help")
            continue;
        const auto flag = given.flags.find(name);
        if (flag == given.flags.end()) options.values[name] = given.values[name];
        else if (flag->second) options.flags.insert(name);
    }
    options.simulatorArgs = given.simulatorArgs;
    options.exportSpan = given.exportSpan;
    // Nothing of this parse stays behind in the parser: what it holds is in options now.
    app.clear();
    for (auto& entry : given.values) std::string().swap(entry.second);
    std::vector<std::string>().swap(given.simulatorArgs);
    std::vector<std::string>().swap(given.exportSpan);
    return options;
}

}  // namespace zelhost
