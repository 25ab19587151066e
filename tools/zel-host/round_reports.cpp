// What the runner reports of each round: the cache saved, the status line, the failed-round
// line, the watch's changes, the page told; and after --rounds N, the units without data.
#include <chrono>
#include <sstream>
#include "standin/DeviceState.h"
#include "http/page_module.h"
#include "record_cache.h"
#include "runner.h"

namespace zelhost {

namespace {

// "last good round 12.4 s ago", or "no round completed yet".
std::string last_good_round(const Unit& unit) {
    const standin::RoundCounters rounds = unit.line->round_counters(unit.index);
    if (rounds.completed == 0) return "no round completed yet";
    const double age =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - rounds.lastCompletedAt).count();
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << "last good round " << age << " s ago";
    return text.str();
}

// What failed in a round and what to check; a round can also fail with every exchange
// answered (the plug-in raised, or handed no record over).
std::string failure_line(const standin::RoundResult& result) {
    if (!result.failures.empty()) return standin::failure_text(result.failures);
    if (!result.error.empty()) return result.error;
    return "every exchange was answered, but the device handed no record over";
}

}  // namespace

// On the unit's line thread, after each round.
void Runner::on_round(Unit& unit, const standin::RoundResult& result) {
    if (result.ok && !unit.config.cachePath.empty()) {
        // Told when it begins (or its reason changes) and when saving works again, not each
        // round: a full disk at a round a second would be a line a second.
        const std::string error = write_cache(unit.config.cachePath, unit.lastRecord);
        if (error != unit.cacheProblem)
            output_.note("zel-host: " + unit_name(unit) + ": " +
                         (error.empty() ? "cache " + unit.config.cachePath + " saved again" : "cache not saved: " + error));
        unit.cacheProblem = error;
    }
    if (!config_.quiet) {
        const standin::ModbusCounters& c = standin::counters(*unit.master);
        std::ostringstream line;
        line.setf(std::ios::fixed);
        line.precision(1);
        line << "zel-host: " << unit_name(unit) << " round " << result.round << (result.ok ? " ok " : " FAILED ")
             << result.durationMs << " ms | req " << c.requests << " good " << c.good << " timeout "
             << c.timeouts << " crc " << c.crcErrors << " exc " << c.exceptions << " bad "
             << c.otherBadFrames();
        if (!result.error.empty()) line << " | " << result.error;
        if (!result.ok) line << " | " << last_good_round(unit);
        output_.note(line.str());
    }
    // Shown with --quiet too: it is rare, and it says what to do.
    if (!result.ok) output_.note("zel-host: " + unit_name(unit) + ", round " + std::to_string(result.round) +
                                 " failed: " + failure_line(result));
    watch_round(unit, result);
    history_round(unit, result);
    ++unit.roundsSeen;
    if (http_) {
        httpBackend_->round_ended(unit);
        http_->round_completed(unit.config.dataId);
    }
    if (config_.rounds > 0 && !roundsDone_) {
        for (auto& u : units_)
            if (u->roundsSeen < static_cast<std::uint64_t>(config_.rounds)) return;
        if (!roundsDone_.exchange(true)) post_event({Event::Kind::RoundsDone, {}, {}});
    }
}

// After --rounds N: 3 when some unit completed none of its rounds, naming each such unit.
int Runner::rounds_status() {
    int status = 0;
    for (auto& unit : units_) {
        if (unit->line->round_counters(unit->index).completed != 0) continue;
        output_.note("zel-host: " + unit_name(*unit) + ": no round completed in " +
                     std::to_string(unit->roundsSeen.load()) + " rounds: no data from this unit");
        status = kNoRoundCompleted;
    }
    return status;
}

}  // namespace zelhost
