#pragma once
#include <string>
#include <vector>
#include <json/value.h>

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
    std::vector<UnitConfig> units;
};

struct RunnerConfig {
    std::string plugin;
    std::string simulator;
    std::vector<std::string> simulatorArgs;
    std::string workdir;
    std::string logPath;  // the plug-in's own output; empty: standard error
    double intervalSeconds = 1.0;
    long rounds = 0;      // 0: until told to stop
    bool trace = false;
    bool table = false;
    bool quiet = false;
    bool version = false;    // --version: print, do not run
    bool multiUnit = false;  // commands name the unit by data id
    std::vector<LineConfig> lines;
};

// From the command line; throws std::invalid_argument with the reason (bad option, or a
// file that cannot be read). help is set for --help.
RunnerConfig parse_command_line(int argc, char** argv, bool& help);
const char* usage();

// The host configuration file (--config): several lines and units.
void read_host_config(const std::string& path, RunnerConfig& config);

// Reads a JSON file; throws std::invalid_argument naming the file.
Json::Value read_json_file(const std::string& path);
// path made absolute against base (a folder); absolute paths pass unchanged.
std::string absolute_path(const std::string& path, const std::string& base);
std::string current_folder();

}  // namespace zelhost
