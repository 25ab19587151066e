#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "host/HostApi.h"
#include "standin/BackOff.h"
#include "standin/RoundFailure.h"

namespace standin {

// Outcome of one poll round of one unit.
struct RoundResult {
    std::uint64_t round = 0;  // the unit's round number, from 1
    bool ok = false;          // the device completed the round and handed its record over
    double durationMs = 0.0;
    std::string error;        // what the plug-in raised during the round, if anything
    // The round's exchanges that ended without their answer, in order.
    std::vector<FailedExchange> failures;
};

// Rounds of one unit, beside the master's own exchange counters.
struct RoundCounters {
    std::uint64_t completed = 0;
    std::uint64_t abandoned = 0;
    double lastRoundMs = 0.0;
    // When the last completed round ended; the epoch while none has completed.
    std::chrono::steady_clock::time_point lastCompletedAt{};
};

// Where a unit stands: answering, or backing off after failed rounds in a row. While it
// backs off, its periodic rounds are skipped until the next try, which is a probe round.
struct UnitHealth {
    std::uint32_t failedInARow = 0;
    bool backingOff = false;
    std::chrono::milliseconds pause{0};                // the current step of the back-off
    std::chrono::steady_clock::time_point nextTry{};  // the probe round, while backing off
};

// Whose round comes next on a line, and what the rounds did to each unit: the units take
// turns once per interval, and one that keeps failing backs off. The line thread turns
// the schedule and counts the rounds; the counters and health are read from any thread.
class HOST_API RoundSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // pauseScale: 1, or the factor a test shortens the pauses by (pause_scale()).
    explicit RoundSchedule(double pauseScale);

    // Before the rounds begin: one more unit, with the next index.
    void add_unit();
    std::size_t units() const { return units_.size(); }
    // 0: rounds only when asked for; otherwise every unit once per interval.
    void set_interval(std::chrono::milliseconds interval) { interval_ = interval; }

    // --- The turns, line thread only ---
    // Whether rounds come by themselves (an interval and at least one unit).
    bool periodic() const { return interval_.count() > 0 && !units_.empty(); }
    // The first cycle starts now.
    void start(Clock::time_point now) { cycleStart_ = now; }
    // Whether the next turn may begin: within a cycle at once, the next cycle at its start.
    bool turn_due(Clock::time_point now) const { return nextUnit_ > 0 || now >= cycleStart_; }
    Clock::time_point cycle_start() const { return cycleStart_; }
    // The unit whose turn it is. A cycle that overran by more than an interval restarts the
    // schedule: the line does not try to catch up with rounds it missed.
    std::size_t begin_turn(Clock::time_point now);
    // The turn is over: the next unit, and after the last the next cycle.
    void end_turn();

    // Whether the unit's periodic round is due now (false while it backs off).
    bool due(std::size_t unit, Clock::time_point now) const;
    // Counts a round of the unit. A round failed by the port says nothing about the unit:
    // its health stays as it was.
    void count(std::size_t unit, const RoundResult& result, bool portFailed);

    // Copies, from any thread.
    RoundCounters counters(std::size_t unit) const;
    UnitHealth health(std::size_t unit) const;
    // On the line thread (the only writer).
    const RoundCounters& rounds(std::size_t unit) const { return units_.at(unit).rounds; }

private:
    struct Unit {
        RoundCounters rounds;  // written on the line thread under mutex_
        UnitHealth health;     // likewise
    };

    double pauseScale_;
    UnitBackOff unitBackOff_;  // as kUnitBackOff says, or shortened for a test
    mutable std::mutex mutex_;
    std::vector<Unit> units_;
    std::chrono::milliseconds interval_{0};
    Clock::time_point cycleStart_{};
    std::size_t nextUnit_ = 0;
};

}  // namespace standin
