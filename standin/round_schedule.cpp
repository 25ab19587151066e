// The schedule of a line's rounds, what a round does to a unit's health (the back-off of a
// unit that keeps failing), and the pauses that a test may shorten.
#include "standin/RoundSchedule.h"
#include <cstdlib>

namespace standin {

double pause_scale() {
    const char* text = std::getenv(kPauseScaleVariable);
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return end != text && *end == '\0' && scale > 0.0 && scale <= 1.0 ? scale : 1.0;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds pause, double scale) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(pause.count()) * scale));
}

UnitBackOff scaled(UnitBackOff backOff, double scale) {
    backOff.limit = scaled(backOff.limit, scale);
    return backOff;
}

BackOff scaled(BackOff backOff, double scale) {
    backOff.first = scaled(backOff.first, scale);
    backOff.limit = scaled(backOff.limit, scale);
    return backOff;
}

RoundSchedule::RoundSchedule(double pauseScale)
    : pauseScale_(pauseScale), unitBackOff_(scaled(kUnitBackOff, pauseScale)) {}

void RoundSchedule::add_unit() { units_.push_back(Unit{}); }

std::size_t RoundSchedule::begin_turn(Clock::time_point now) {
    if (nextUnit_ == 0 && now - cycleStart_ > interval_) cycleStart_ = now;
    return nextUnit_;
}

void RoundSchedule::end_turn() {
    nextUnit_ = (nextUnit_ + 1) % units_.size();
    if (nextUnit_ == 0) cycleStart_ += interval_;
}

bool RoundSchedule::due(std::size_t unit, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const UnitHealth& health = units_.at(unit).health;
    return !health.backingOff || now >= health.nextTry;
}

RoundCounters RoundSchedule::counters(std::size_t unit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.at(unit).rounds;
}

UnitHealth RoundSchedule::health(std::size_t unit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.at(unit).health;
}

void RoundSchedule::count(std::size_t index, const RoundResult& result, bool portFailed) {
    std::lock_guard<std::mutex> lock(mutex_);
    Unit& unit = units_.at(index);
    if (result.ok) {
        ++unit.rounds.completed;
        unit.rounds.lastCompletedAt = Clock::now();
    } else {
        ++unit.rounds.abandoned;
    }
    unit.rounds.lastRoundMs = result.durationMs;
    UnitHealth& health = unit.health;
    if (result.ok) {
        health = UnitHealth{};
    } else if (!portFailed && ++health.failedInARow >= unitBackOff_.after && units_.size() > 1) {
        // Alone on its line the unit keeps its schedule: its failed rounds delay nobody.
        // The failed round's cost in the same scale as the pauses, so that the whole pause is.
        const auto cost = scaled(std::chrono::milliseconds(static_cast<long long>(result.durationMs)), pauseScale_);
        health.pause = unitBackOff_.pause(cost);
        health.backingOff = true;
        health.nextTry = Clock::now() + health.pause;
    }
}

}  // namespace standin
