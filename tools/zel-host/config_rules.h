#pragma once
#include <optional>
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
