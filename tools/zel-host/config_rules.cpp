// The rules each setting of the runner follows, for the options and the configuration file.
#include "config_rules.h"
#include <sstream>
#include <stdexcept>
#include "files.h"
#include "standin/SettingsTable.h"
#include "http/settings.h"

namespace zelhost {

namespace {

// The largest token file read: room for the longest token the server takes and its line end.
constexpr std::size_t kTokenFileLimit = 4096;

}  // namespace

// The insert both tests and records: its second is false when the id was already in the set, and
// the set is then unchanged. The caller's `where` opens the message, so the reader learns which
// entry repeats the id.
void RunUnits::add_data_id(const std::string& where, unsigned int dataId) {
    if (!dataIds_.insert(dataId).second)
        throw std::invalid_argument(where + ": data id " + std::to_string(dataId) + " is used twice");
}

void RunUnits::add_slave(const std::string& where, int slave) {
    if (!slaves_.insert(slave).second)
        throw std::invalid_argument(where + ": slave " + std::to_string(slave) + " is already on this line");
}

double checked_interval(const std::string& what, std::optional<double> seconds, const std::string& given) {
    // The empty optional is tested first, since the later tests dereference it. 0 has its own test
    // because it switches timed rounds off and need not lie in the range. NaN fails every
    // comparison and so is refused too.
    if (!seconds || !(*seconds == 0 || (*seconds >= kMinIntervalSeconds && *seconds <= kMaxIntervalSeconds))) {
        std::ostringstream message;
        message << what << " must be 0 (rounds only on poll) or a number of seconds from " << kMinIntervalSeconds
                << " to " << kMaxIntervalSeconds << ", not " << given;
        throw std::invalid_argument(message.str());
    }
    return *seconds;
}

double checked_history_number(const std::string& what, std::optional<double> value, const std::string& given,
                              double minimum, double maximum, const char* unit) {
    // Kept as a negated in-range test: NaN fails both comparisons and is refused, while `value <
    // minimum || value > maximum` would let it through.
    if (!value || !(*value >= minimum && *value <= maximum)) {
        std::ostringstream message;
        message << what << " must be a number of " << unit << " from " << minimum << " to " << maximum << ", not "
                << given;
        throw std::invalid_argument(message.str());
    }
    return *value;
}

long checked_rounds(const std::string& what, std::optional<long long> rounds, const std::string& given) {
    if (!rounds || *rounds < 1 || *rounds > kMaxRounds)
        throw std::invalid_argument(what + " must be a whole number of rounds from 1 to " + std::to_string(kMaxRounds) +
                                    ", not " + given);
    // The range test above comes first, so the narrowing cast only sees 1 to kMaxRounds.
    return static_cast<long>(*rounds);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void check_sections(const Json::Value& settings, const std::string& prefix) {
    // An absent section is skipped, not an error. `settings` must be an object or null, as
    // isMember rejects other JSON types.
    for (const char* key : {"serial", "modbus"})
        if (settings.isMember(key)) standin::settings::check_section(settings[key], key, prefix);
}

void set_listen(RunnerConfig& config, const std::string& what, const std::string& text) {
    // Parsed in full before config is touched, so a refused text leaves the earlier address and
    // port in place.
    const auto listen = http::parse_listen_address(text);
    if (!listen)
        throw std::invalid_argument(what + " must be ADDRESS:PORT (127.0.0.1:8080, [::1]:8080, 0.0.0.0:0; port 0..65535), not " +
                                    quoted(text));
    config.httpAddress = listen->address;
    config.httpPort = listen->port;
}

// Unlike set_listen, the message does not quote the refused value, which keeps the token out of
// error output.
void set_token(RunnerConfig& config, const std::string& what, const std::string& token) {
    if (!http::token_allowed(token))
        throw std::invalid_argument(what + " must be 1 to 256 visible ASCII characters, no blanks");
    config.httpToken = token;
}

std::string token_of_file(const std::string& path) {
    std::string text = read_setting_file(path, kTokenFileLimit);
    // Only the first line counts: "abc\r\nxyz" gives "abc". Without a line end, find returns npos
    // and substr keeps the whole text. An empty first line comes back as an empty string, not as
    // an error.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Call this once all settings are in, because it judges them in combination.
void check_http(const RunnerConfig& config) {
    // A negative port means that no server was asked for; 0 is a valid port and goes on to the
    // full check.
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

}  // namespace zelhost
