#pragma once
// The runner's side of the web server (--http): what the page and /metrics are given, and
// how a write from the page joins the commands of standard input.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <json/value.h>
#include "standin/FrameTrace.h"
#include "http/backend.h"
#include "stale_rule.h"

namespace zelhost {

class Runner;
struct Unit;

// A command line from the page on its way through the runner's own request path, and
// the answer it gets there.
struct HttpCommand {
    std::string line;
    std::promise<Json::Value> answer;
};

class HttpBackend : public http::Backend {
public:
    // The last lines of frame trace kept per unit for the page.
    static constexpr std::size_t kFramesKept = 40;
    // When a unit's data is stale: stale_rule.h.
    static constexpr int kStaleCycles = zelhost::kStaleCycles;
    static constexpr double kMinStaleMs = zelhost::kMinStaleMs;

    explicit HttpBackend(Runner& runner);

    std::vector<http::UnitInfo> units() override;
    bool multi_unit() override;
    Json::Value snapshot(unsigned int dataId) override;
    Json::Value stats(unsigned int dataId) override;
    std::vector<std::string> frames(unsigned int dataId) override;
    Json::Value submit(const std::string& commandLine) override;
    bool has_history() override;
    http::HistoryAnswer history(const std::string& what, const http::QueryArguments& arguments) override;

    // On a line thread: a frame of the unit's exchanges; the end of one of its rounds.
    void frame(const Unit& unit, const standin::FrameEvent& event);
    void round_ended(const Unit& unit);
    // The commands from the page that have come since the last call, for the event loop.
    std::vector<std::shared_ptr<HttpCommand>> take_commands();
    // From now on every command from the page is answered that the runner stops; those
    // still waiting are answered so too.
    void close();

private:
    struct PerUnit {
        std::mutex mutex;
        // Kept as they came; each made a trace line only when a page asks for it.
        struct Frame {
            standin::FrameEvent event;
            std::string line;  // empty until asked for
        };
        std::deque<Frame> frames;
        std::uint64_t snapshotRound = UINT64_MAX;  // roundsSeen when `snapshot` was taken
        Json::Value snapshot;
        std::atomic<std::int64_t> roundEndedMs{0};  // wall clock, ms since the epoch; 0: none yet
        // When the first of the unit's failed rounds in a row began (wall clock, ms since
        // the epoch); 0 while its last round completed.
        std::atomic<std::int64_t> failingSinceMs{0};
        // When its last round completed (wall clock), and the completed rounds then: the
        // time the page shows its values received at stays that one, to the millisecond.
        std::atomic<std::int64_t> lastGoodMs{0};
        std::uint64_t completedSeen = 0;  // on the line thread only
        // Every round's duration, for the histogram of "stats"; under `mutex`.
        std::uint64_t roundBuckets[http::kRoundDurationBuckets] = {};
        std::uint64_t roundCount = 0;
        double roundSumMs = 0;
    };
    Json::Value round_durations(PerUnit& mine);
    double stale_after_ms(const Unit& unit);
    Unit* find(unsigned int dataId);
    PerUnit& of(const Unit& unit);

    Runner& runner_;
    std::vector<std::unique_ptr<PerUnit>> perUnit_;  // by the unit's place in the runner
    std::mutex mutex_;
    std::vector<std::shared_ptr<HttpCommand>> inbox_;
    std::atomic<bool> closed_{false};
};

}  // namespace zelhost
