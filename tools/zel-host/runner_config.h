#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <json/value.h>
#include "files.h"
#include "history/store.h"
#include "option_parser.h"

namespace zelhost {

// One unit (one device object): its data id and the settings handed to InitSetting, with
// the "serial" and "modbus" objects already filled in from the options.
struct UnitConfig {
    unsigned int dataId = 1;
    Json::Value settings{Json::objectValue};
    std::string cachePath;  // absolute; empty: no cache
};

// One serial line and the units on it.
struct LineConfig {
    bool simulate = false;  // start unit-sim and use its pseudo-terminal as the port
    std::string replay;     // with simulate: unit-sim replays this recording's line ...
    std::size_t replayLine = 0;  // ... of this index
    std::vector<UnitConfig> units;
};

struct RunnerConfig {
    std::string plugin;
    std::string simulator;
    std::vector<std::string> simulatorArgs;
    std::string workdir;
    std::string logPath;  // the plug-in's own output; empty: standard error
    double intervalSeconds = 1.0;  // 0, or kMinIntervalSeconds..kMaxIntervalSeconds
    long rounds = 0;      // 0: until told to stop; as given, 1..kMaxRounds
    bool trace = false;
    bool traceFrames = false;  // --trace-frames: every frame on the line, decoded
    bool watch = false;        // --watch: a line per signal whose value or alarm state changed
    bool table = false;
    bool alarms = false;       // --alarms: after --rounds, only the alarm points and their state
    bool quiet = false;
    bool version = false;    // --version: print, do not run
    bool multiUnit = false;  // commands name the unit by data id
    // --http ADDRESS:PORT (or "http" in the configuration file): the page and /metrics.
    std::string httpAddress;
    int httpPort = -1;  // -1: no web server; 0: any free port
    bool httpWrites = false;
    std::string httpToken;  // asked of every write from the page when not empty
    // --record FILE: every byte on each line, each way, with its time (tools/zel-host/README.md).
    std::string recordPath;
    // --replay of a recording whose last line is cut: the one line that says where it ends.
    std::string replayNotice;
    std::uint64_t recordLimit = 0;  // bytes; 0: the recording's own default
    // --history DIR (or "history" in the configuration file): values and events kept on
    // disk (tools/zel-host/README.md, The history); an empty directory: none.
    history::Settings history;
    // --export FROM TO: the history's CSV for the span on standard output, nothing run.
    bool exportOnly = false;
    std::string exportFrom, exportTo;
    std::vector<LineConfig> lines;
};

// The rules of --interval and --rounds, and of the configuration file's interval and rounds:
// the time between the starts of rounds is 0 (rounds only on "poll") or from 1 ms to a day;
// a number of rounds is at least 1.
constexpr double kMinIntervalSeconds = 0.001;
constexpr double kMaxIntervalSeconds = 86400;
constexpr long long kMaxRounds = 2147483647;

// From the command line; throws std::invalid_argument with the reason (bad option, or a
// file that cannot be read). help is set for --help.
// An option's value that its rule refuses: "--baud must be one of 1200, ..., not \"0x2580\"".
RunnerConfig parse_command_line(int argc, char** argv, bool& help);

// The second step of parse_command_line, after read_options (option_parser.h): the
// configuration the options make, with the files they name read.
RunnerConfig configure(const GivenOptions& given);
// The host configuration file (--config): several lines and units (host_config.cpp).
void read_host_config(const std::string& path, RunnerConfig& config);
// --replay FILE: the recording's lines and units, replayed by unit-sim (replay_config.cpp);
// the recording's interval and number of rounds unless the options give them.
void configure_replay(RunnerConfig& config, const std::string& path, bool intervalGiven, bool roundsGiven);

// The rule of --record-limit: at least a few rounds' worth, at most what a replay reads
// (tools/unit-sim/recording.h, kRecordingFileLimit: 1 GiB).
constexpr long long kMinRecordLimit = 1024;
constexpr long long kMaxRecordLimit = 1LL << 30;

}  // namespace zelhost
