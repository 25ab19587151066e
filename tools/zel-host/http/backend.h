#pragma once
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <json/value.h>

namespace zelhost::http {

// The upper bounds of the round-duration histogram that "stats" carries ("roundDurations").
inline constexpr double kRoundDurationBoundsSeconds[] = {0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10};
inline constexpr std::size_t kRoundDurationBuckets = std::size(kRoundDurationBoundsSeconds);

// One unit as the page lists it.
struct UnitInfo {
    unsigned int dataId = 0;
    // The relay command's input: the id's bytes alone in configuration mode 1, a JSON
    // object with "signal_id" in every other mode.
    bool relayIdAsText = false;
};

// A query's arguments as given, a repeated name repeated.
using QueryArguments = std::vector<std::pair<std::string, std::string>>;

// What the history answers a request of its API.
struct HistoryAnswer {
    int status = 404;
    std::string contentType = "application/json; charset=utf-8";
    std::string body = "{\"error\":\"no history: zel-host runs without --history\",\"ok\":false}\n";
};

// The answer to a command once zel-host is stopping, whether the server or the runner
// turns it away.
inline Json::Value stopping_answer() {
    Json::Value answer;
    answer["ok"] = false;
    answer["error"] = "zel-host is stopping";
    return answer;
}

// What the web server needs of the runner. Every call comes from one of the server's
// threads, several at once; the runner answers from copies taken under its own locks.
class Backend {
public:
    virtual ~Backend() = default;

    // The units in configuration order, and whether the command lines name a unit by its
    // data id first (more than one unit).
    virtual std::vector<UnitInfo> units() = 0;
    virtual bool multi_unit() = 0;

    // The unit's snapshot as a JSON object; null while no round of the unit has completed
    // (no data yet: never zeros).
    virtual Json::Value snapshot(unsigned int dataId) = 0;
    // The unit's line health, as the "stats" command answers it for one unit, and beside it
    // what the page and /metrics show of its data: "hasData", "lastGoodRoundAgeMs" and
    // "lastGoodRoundAtMs" (wall clock, ms since the epoch) once a round completed,
    // "staleAfterMs" (the age from which its data no longer counts as current; absent where
    // rounds come only when asked for), "roundDurations" ({"counts": one per bound above,
    // each the rounds that took at most that long, "count", "sumMs"}), "unitState" (where
    // the unit stands: "portDown", "noRoundYet", "answering", "notAnswering",
    // "neverAnswered") and, while its rounds fail, "notAnsweringSinceMs" (wall clock).
    virtual Json::Value stats(unsigned int dataId) = 0;
    // The last lines of the frame trace of the unit's line, oldest first.
    virtual std::vector<std::string> frames(unsigned int dataId) = 0;

    // One command line, taken exactly as a line of standard input is: parsed, checked and
    // carried out on the runner's own path. Blocks until its answer, which it returns.
    virtual Json::Value submit(const std::string& commandLine) = 0;

    // The history's answer to GET /api/history ("history") or to GET /api/events with a
    // span ("events"); without a history, 404.
    virtual bool has_history() { return false; }
    virtual HistoryAnswer history(const std::string& what, const QueryArguments& arguments) {
        (void)what;
        (void)arguments;
        return {};
    }
};

}  // namespace zelhost::http
