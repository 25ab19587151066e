// What a person hands the runner: a command line on its standard input, the program's
// arguments, a host configuration file (--config) or a settings file (--settings). The
// first byte picks which, the rest is the text. The parsers' promise: a configuration
// that holds together, or std::invalid_argument with the reason; nothing else leaves them.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include "fuzz/fuzz_support.h"
#include "input_commands.h"
#include "runner_config.h"

namespace {

using zelhost::Command;

// The one file that stays in the scratch folder: settings a configuration file may name.
constexpr const char* kUnitSettings = "unit-settings.json";
constexpr const char* kConfig = "config.json";
constexpr const char* kSettings = "settings.json";

void write_file(const char* name, const std::string& text) {
    std::ofstream file(name, std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(file.good());
}

// The input's own file goes when the input is done, so no input sees another's.
struct RemoveAtEnd {
    const char* name;
    ~RemoveAtEnd() { std::remove(name); }
};

void check_command(const Command& command, bool multiUnit) {
    using Kind = Command::Kind;
    static const std::pair<const char*, Kind> kWords[] = {
        {"poll", Kind::Poll},     {"snapshot", Kind::Snapshot}, {"control", Kind::Control},
        {"result", Kind::Result}, {"value", Kind::Value},       {"stats", Kind::Stats},
        {"quit", Kind::Quit}};
    bool known = false;
    for (const auto& [word, kind] : kWords)
        if (command.name == word) {
            FUZZ_CHECK(command.kind == kind);
            known = true;
        }
    FUZZ_CHECK(known);
    if (!multiUnit || command.kind == Kind::Quit) FUZZ_CHECK(!command.hasUnit);
    if (multiUnit && command.kind != Kind::Stats && command.kind != Kind::Quit) FUZZ_CHECK(command.hasUnit);
    if (command.kind == Kind::Value) {
        FUZZ_CHECK(!command.valueName.empty());
        FUZZ_CHECK(command.valueName[0] != ' ' && command.valueName[0] != '\t');
    }
    if (command.kind != Kind::Control) FUZZ_CHECK(command.input.empty() && command.control == 0);
}

void check_config(const zelhost::RunnerConfig& config) {
    FUZZ_CHECK(!config.plugin.empty());
    FUZZ_CHECK(config.intervalSeconds >= 0);  // also false for NaN
    FUZZ_CHECK(config.rounds >= 0);
    // A history's settings within their rules, whoever gave them.
    const zelhost::history::Settings& history = config.history;
    FUZZ_CHECK(history.directory.empty() || history.directory[0] == '/');
    FUZZ_CHECK(history.fullResolutionHours >= zelhost::history::kMinFullResolutionHours &&
               history.fullResolutionHours <= zelhost::history::kMaxFullResolutionHours);
    FUZZ_CHECK(history.minuteDays >= zelhost::history::kMinMinuteDays && history.minuteDays <= zelhost::history::kMaxMinuteDays);
    FUZZ_CHECK(history.commitSeconds >= zelhost::history::kMinCommitSeconds &&
               history.commitSeconds <= zelhost::history::kMaxCommitSeconds);
    // --export reads the history alone: no line is opened.
    if (config.exportOnly) {
        FUZZ_CHECK(!history.directory.empty());
        return;
    }
    FUZZ_CHECK(!config.lines.empty());
    std::set<unsigned int> dataIds;
    std::size_t units = 0;
    for (const zelhost::LineConfig& line : config.lines) {
        FUZZ_CHECK(!line.units.empty());
        for (const zelhost::UnitConfig& unit : line.units) {
            ++units;
            FUZZ_CHECK(dataIds.insert(unit.dataId).second);
            FUZZ_CHECK(unit.settings.isObject());
            FUZZ_CHECK(unit.cachePath.empty() || unit.cachePath[0] == '/');
            // A line that is not simulated names its port in every unit's settings.
            if (!line.simulate) {
                FUZZ_CHECK(unit.settings.isMember("serial"));
                const Json::Value& serial = unit.settings["serial"];
                FUZZ_CHECK(serial.isObject() && serial.isMember("port"));
            }
        }
    }
    FUZZ_CHECK(config.multiUnit == (units > 1));
}

// The arguments of one run: the program's name, then the input's text split at NUL bytes.
// A command line of at most this many arguments (a dozen options with their values): an
// option is parsed alike wherever it stands, so more arguments reach nothing new, while
// the parser's time grows with each.
constexpr std::size_t kMaxArguments = 24;

std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> arguments{"zel-host"};
    std::size_t start = 0;
    while (start <= text.size() && arguments.size() <= kMaxArguments) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

void check_parse(const std::function<zelhost::RunnerConfig()>& parse) {
    zelhost::RunnerConfig config;
    try {
        config = parse();
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return;
    }
    // --help and --version print and end: they read no lines or units.
    if (!config.version) check_config(config);
}

void run_command_line(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    bool help = false;
    check_parse([&] {
        zelhost::RunnerConfig config = zelhost::parse_command_line(static_cast<int>(arguments.size()), argv.data(), help);
        if (help) config.version = true;  // nothing to check
        return config;
    });
}

// Options that apply beside a configuration file, as the flags say.
void add_options(std::uint8_t flags, std::vector<std::string>& arguments) {
    if (flags & 0x04) arguments.insert(arguments.end(), {"--interval", "0.25"});
    if (flags & 0x08) arguments.insert(arguments.end(), {"--rounds", "3"});
    if (flags & 0x10) arguments.insert(arguments.end(), {"--timeout-ms", "100"});
    if (flags & 0x20) arguments.insert(arguments.end(), {"--retries", "2"});
    if (flags & 0x40) arguments.insert(arguments.end(), {"--port", "/dev/ttyS1"});
    if (flags & 0x80) arguments.insert(arguments.end(), {"--data-id", "42"});
}

// The options beside a fuzzed file: the same for every input with these flags, so read
// once (the file itself is read anew by configure() for each input).
const zelhost::GivenOptions& options_of(std::uint8_t flags, const std::vector<std::string>& first) {
    static std::map<std::pair<std::uint8_t, std::vector<std::string>>, zelhost::GivenOptions> known;
    const auto key = std::make_pair(flags, first);
    auto at = known.find(key);
    if (at == known.end()) {
        std::vector<std::string> arguments{"zel-host"};
        arguments.insert(arguments.end(), first.begin(), first.end());
        add_options(flags, arguments);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        at = known.emplace(key, zelhost::read_options(static_cast<int>(arguments.size()), argv.data())).first;
    }
    return at->second;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_scratch_dir();
    write_file(kUnitSettings, R"({"appSetting": {"b_mode": 3}, "modbus": {"slave": 2}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.u8();
    const std::vector<std::uint8_t> bytes = input.rest();
    const std::string text(bytes.begin(), bytes.end());

    switch (flags & 0x03) {
        case 0: {
            const bool multiUnit = flags & 0x04;
            try {
                check_command(zelhost::parse_command(text, multiUnit), multiUnit);
            } catch (const std::invalid_argument& e) {
                FUZZ_CHECK(*e.what() != '\0');
            }
            break;
        }
        case 1:
            run_command_line(split_arguments(text));
            break;
        case 2: {
            write_file(kConfig, text);
            const RemoveAtEnd remove{kConfig};
            check_parse([&] { return zelhost::configure(options_of(flags, {"--config", kConfig})); });
            break;
        }
        default: {
            write_file(kSettings, text);
            const RemoveAtEnd remove{kSettings};
            std::vector<std::string> arguments{"--settings", kSettings};
            if (!(flags & 0x40)) arguments.push_back("--simulate");
            check_parse([&] { return zelhost::configure(options_of(flags, arguments)); });
            break;
        }
    }
    if (fuzz::thorough()) {
        // Only the file made at the start is left.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            FUZZ_CHECK(entry.path().filename() == kUnitSettings);
            ++files;
        }
        FUZZ_CHECK(files == 1);
    }
    return 0;
}
