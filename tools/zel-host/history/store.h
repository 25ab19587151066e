#pragma once
// zel-host's history as the runner loads it: a module of its own (zel-host-history.so),
// opened only for --history, so that a runner without it maps no SQLite. The runner hands
// over each round's record and each event; nothing it calls waits for the disk.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelhost::history {

// The settings of --history and of the configuration file's "history"; the defaults and
// their reasons are in tools/zel-host/README.md (The history).
struct Settings {
    std::string directory;             // holds history.db (made when missing)
    double fullResolutionHours = 48;   // every round's record, kept this long
    double minuteDays = 28;            // per-minute minimum, mean, maximum and count, kept this long
    double commitSeconds = 10;         // what has come is written at most this long after it came
    // What the queue between the rounds and the writer holds at most (rounds and events
    // alike): beyond it, what comes is dropped and counted until the writer has taken the
    // queue. At 64 units a round a second each, half a minute of a stalled disk.
    std::size_t queueLimit = 2048;
};

// The rules of the settings: [minimum, maximum] of each.
inline constexpr double kMinFullResolutionHours = 0.1, kMaxFullResolutionHours = 24 * 90;
inline constexpr double kMinMinuteDays = 1, kMaxMinuteDays = 3660;
inline constexpr double kMinCommitSeconds = 0.2, kMaxCommitSeconds = 300;

// One event of a unit (dataId 0 with `runnerWide`: of zel-host itself).
struct Event {
    std::int64_t timeMs = 0;  // wall clock, ms since the epoch
    unsigned int dataId = 0;
    bool runnerWide = false;
    std::string kind;       // one of the kinds below
    std::string signal;     // the signal it concerns, or empty
    std::string reference;  // its register ("10002", "30048.7"), or empty
    std::string text;
};

// The kinds of events, as the store keeps and answers them.
namespace kinds {
inline constexpr const char* kAlarmRaised = "alarm-raised";
inline constexpr const char* kAlarmCleared = "alarm-cleared";
inline constexpr const char* kNotAnswering = "unit-not-answering";
inline constexpr const char* kAnswering = "unit-answering";
inline constexpr const char* kLineLost = "line-lost";
inline constexpr const char* kLineBack = "line-back";
inline constexpr const char* kWrite = "write";
inline constexpr const char* kRefusal = "refusal";
inline constexpr const char* kStarted = "started";
inline constexpr const char* kStopped = "stopped";
}  // namespace kinds

// A request of the page's API (/api/history, /api/events): its query's arguments as
// given, repeated names repeated; and the answer.
using Arguments = std::vector<std::pair<std::string, std::string>>;
struct Answer {
    int status = 200;
    std::string contentType;
    std::string body;
};

class Store {
public:
    virtual ~Store() = default;

    // Opens the database (a damaged one is moved aside and a new one begun) and starts the
    // writer thread; throws std::runtime_error where no database can be had in the
    // directory at all.
    virtual void open() = 0;
    // Writes what has come, ends the writer thread and closes the database.
    virtual void close() = 0;

    // From a line thread, after a completed round: the record the device handed over, the
    // wall-clock time the round ended and the age from which its data is stale (0: never),
    // which makes a longer silence a gap. Copied into the queue; never waits for the disk.
    virtual void round(unsigned int dataId, std::int64_t timeMs, const std::uint8_t* record, std::size_t size,
                       std::int64_t staleAfterMs) = 0;
    // A round that failed: `lostPort` when the line's port was lost (that is the line's
    // event, not the unit's).
    virtual void round_failed(unsigned int dataId, std::int64_t timeMs, const std::string& why, bool lostPort) = 0;
    virtual void event(Event event) = 0;

    // The page's API: "history" or "events", from any thread.
    virtual Answer request(const std::string& what, const Arguments& arguments) = 0;
    // --export FROM TO: every signal of every unit in the span, as CSV, into `out`; false
    // and the reason in `problem` for a bad span.
    virtual bool export_csv(const std::string& from, const std::string& to, std::FILE* out, std::string& problem) = 0;
};

// The module's one entry point, looked up by name. `note` takes the store's lines for a
// person (one line each: the disk full, history resumed, a database moved aside), from the
// writer thread.
using Note = std::function<void(const std::string& line)>;
using MakeStore = Store* (*)(const Settings& settings, Note note);
inline constexpr const char* kMakeStoreSymbol = "zel_make_history_store";

}  // namespace zelhost::history
