#pragma once
#include <optional>
#include <set>
#include <string>
#include <json/value.h>
#include "runner_config.h"

// The rules each setting of the runner follows, for the options and the configuration file
// alike: the messages name the setting as the person gave it (what) and quote its value.
namespace zelhost {

// The round interval and the number of rounds. given is the value as written.
double checked_interval(const std::string& what, std::optional<double> seconds, const std::string& given);
long checked_rounds(const std::string& what, std::optional<long long> rounds, const std::string& given);

// The "serial" and "modbus" of a unit's settings, where given, are objects that the one
// table of settings takes (the options and the line's own settings go into them); a file
// refused here is refused before anything is opened. prefix names where they are
// ("unit.json: ", "host.json: lines[0].units[1].settings.").
void check_sections(const Json::Value& settings, const std::string& prefix);

// The units of a run taken together, one rule for a configuration file and a recording
// (--replay) alike: a data id names one unit of the run, a slave address one unit of its
// line. Throws std::invalid_argument "WHERE: data id 5 is used twice", "WHERE: slave 3 is
// already on this line" (where names the unit as the file has it).
class RunUnits {
public:
    void next_line() { slaves_.clear(); }
    void add_data_id(const std::string& where, unsigned int dataId);
    void add_slave(const std::string& where, int slave);

private:
    std::set<unsigned int> dataIds_;
    std::set<int> slaves_;  // of the line
};

// The web server's address and token.
void set_listen(RunnerConfig& config, const std::string& what, const std::string& text);
void set_token(RunnerConfig& config, const std::string& what, const std::string& token);
// The first line of a file that holds the token alone (readable by the service only).
std::string token_of_file(const std::string& path);
// The server's settings taken together: what goes with what, and the token rule.
void check_http(const RunnerConfig& config);

std::string quoted(const std::string& text);

// A number of the history's settings within [minimum, maximum] (what names it, given is
// the value as written).
double checked_history_number(const std::string& what, std::optional<double> value, const std::string& given,
                              double minimum, double maximum, const char* unit);

}  // namespace zelhost
