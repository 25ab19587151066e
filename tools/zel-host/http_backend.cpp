// What the web server asks of the runner, answered from copies taken under the runner's
// locks; writes from the page go through the event loop like lines of standard input.
#include "http_backend.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include "config/settings.h"
#include "runner.h"

namespace zelhost {

namespace {

using namespace std::chrono_literals;

// The configuration mode the device took from its settings (a device starts in mode 1).
// Mode 1 takes a relay id as the command's bytes, the others as JSON.
int configuration_mode(const Json::Value& settings) { return config::mode_in(settings).value_or(1); }

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HttpBackend::HttpBackend(Runner& runner) : runner_(runner) {
    for (std::size_t i = 0; i < runner_.units_.size(); ++i) perUnit_.push_back(std::make_unique<PerUnit>());
}

Unit* HttpBackend::find(unsigned int dataId) {
    for (auto& unit : runner_.units_)
        if (unit->config.dataId == dataId) return unit.get();
    return nullptr;
}

HttpBackend::PerUnit& HttpBackend::of(const Unit& unit) {
    for (std::size_t i = 0; i < runner_.units_.size(); ++i)
        if (runner_.units_[i].get() == &unit) return *perUnit_[i];
    throw std::logic_error("a unit the runner does not have");
}

std::vector<http::UnitInfo> HttpBackend::units() {
    std::vector<http::UnitInfo> list;
    for (auto& unit : runner_.units_)
        list.push_back({unit->config.dataId, configuration_mode(unit->config.settings) == 1});
    return list;
}

bool HttpBackend::multi_unit() { return runner_.config_.multiUnit; }

// The device's snapshot object, once per round however many ask; null while the
// unit has no data (before its first round, unless a cache was restored).
Json::Value HttpBackend::snapshot(unsigned int dataId) {
    Unit* unit = find(dataId);
    if (unit == nullptr || !has_data(runner_.data_facts(*unit))) return Json::Value();
    PerUnit& mine = of(*unit);
    const std::uint64_t round = unit->roundsSeen;
    {
        std::lock_guard<std::mutex> lock(mine.mutex);
        if (mine.snapshotRound == round) return mine.snapshot;
    }
    const Json::Value object = runner_.snapshot_object(*unit);
    std::lock_guard<std::mutex> lock(mine.mutex);
    mine.snapshotRound = round;
    mine.snapshot = object;
    return object;
}

// The "stats" answer of the unit, and beside it what the page shows of its data: the age
// of the last completed round, the note of the unit's heading, when its last round ended.
Json::Value HttpBackend::stats(unsigned int dataId) {
    Unit* unit = find(dataId);
    if (unit == nullptr) return Json::Value();
    Json::Value stats = runner_.unit_stats(*unit);
    const DataFacts facts = runner_.data_facts(*unit);
    if (facts.completedRounds > 0) {
        const auto ageMs = static_cast<Json::Int64>(facts.secondsSinceLastGood * 1000.0);
        stats["lastGoodRoundAgeMs"] = ageMs;
        const std::int64_t lastGood = of(*unit).lastGoodMs;
        stats["lastGoodRoundAtMs"] = lastGood != 0 ? lastGood : wall_clock_ms() - ageMs;
    }
    const double staleAfter = stale_after_ms(*unit);
    if (staleAfter > 0) stats["staleAfterMs"] = static_cast<Json::Int64>(std::ceil(staleAfter));
    stats["roundDurations"] = round_durations(of(*unit));
    stats["hasData"] = has_data(facts);
    const std::string note = data_note(facts);
    if (!note.empty()) stats["dataNote"] = note.substr(note.find_first_not_of(": "));
    const std::int64_t ended = of(*unit).roundEndedMs;
    if (ended != 0) stats["lastRoundEndedAtMs"] = static_cast<Json::Int64>(ended);
    const std::int64_t failingSince = of(*unit).failingSinceMs;
    stats["unitState"] = unit_state(facts, stats["line"]["down"].asBool());
    if (failingSince != 0) stats["notAnsweringSinceMs"] = static_cast<Json::Int64>(failingSince);
    return stats;
}

std::vector<std::string> HttpBackend::frames(unsigned int dataId) {
    Unit* unit = find(dataId);
    if (unit == nullptr) return {};
    PerUnit& mine = of(*unit);
    std::lock_guard<std::mutex> lock(mine.mutex);
    std::vector<std::string> lines;
    for (PerUnit::Frame& frame : mine.frames) {
        if (frame.line.empty()) frame.line = standin::trace_line(frame.event);
        lines.push_back(frame.line);
    }
    return lines;
}

void HttpBackend::frame(const Unit& unit, const standin::FrameEvent& event) {
    PerUnit& mine = of(unit);
    std::lock_guard<std::mutex> lock(mine.mutex);
    mine.frames.push_back({event, {}});
    if (mine.frames.size() > kFramesKept) mine.frames.pop_front();
}

void HttpBackend::round_ended(const Unit& unit) {
    PerUnit& mine = of(unit);
    const std::int64_t now = wall_clock_ms();
    mine.roundEndedMs = now;
    const standin::RoundCounters rounds = unit.line->round_counters(unit.index);
    const double ms = rounds.lastRoundMs;
    if (rounds.completed != mine.completedSeen) {
        mine.completedSeen = rounds.completed;
        mine.lastGoodMs = now;
    }
    if (unit.line->health(unit.index).failedInARow == 0) mine.failingSinceMs = 0;
    else if (mine.failingSinceMs == 0) mine.failingSinceMs = now - static_cast<std::int64_t>(ms);
    std::lock_guard<std::mutex> lock(mine.mutex);
    for (std::size_t i = 0; i < http::kRoundDurationBuckets; ++i)
        if (ms <= http::kRoundDurationBoundsSeconds[i] * 1000.0) ++mine.roundBuckets[i];
    ++mine.roundCount;
    mine.roundSumMs += ms;
}

Json::Value HttpBackend::round_durations(PerUnit& mine) {
    std::lock_guard<std::mutex> lock(mine.mutex);
    Json::Value histogram;
    histogram["counts"] = Json::Value(Json::arrayValue);
    for (const std::uint64_t count : mine.roundBuckets) histogram["counts"].append(static_cast<Json::UInt64>(count));
    histogram["count"] = static_cast<Json::UInt64>(mine.roundCount);
    histogram["sumMs"] = mine.roundSumMs;
    return histogram;
}

double HttpBackend::stale_after_ms(const Unit& unit) { return runner_.stale_after_ms(unit); }

// Queued for the event loop, which takes it in turn with standard input's lines; waits
// for its answer, or for the runner to stop.
Json::Value HttpBackend::submit(const std::string& commandLine) {
    auto command = std::make_shared<HttpCommand>();
    command->line = commandLine;
    std::future<Json::Value> answer = command->answer.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return http::stopping_answer();
        inbox_.push_back(command);
    }
    runner_.wake();
    while (answer.wait_for(100ms) != std::future_status::ready)
        if (closed_) return http::stopping_answer();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return http::stopping_answer();  // dropped unanswered as the runner stopped
    }
}

// Answered by the store on the server's thread, from its own connection: the rounds and
// the writer go on beside it.
bool HttpBackend::has_history() { return runner_.history_ != nullptr; }

http::HistoryAnswer HttpBackend::history(const std::string& what, const http::QueryArguments& arguments) {
    if (!runner_.history_) return {};
    const history::Answer answer = runner_.history_->request(what, arguments);
    return {answer.status, answer.contentType, answer.body};
}

std::vector<std::shared_ptr<HttpCommand>> HttpBackend::take_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<HttpCommand>> taken;
    taken.swap(inbox_);
    return taken;
}

void HttpBackend::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    inbox_.clear();
}

}  // namespace zelhost
