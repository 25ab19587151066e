#include "minute_stats.h"
#include <algorithm>
#include "catalogue.h"

namespace zelhost::history {

std::int64_t MinuteAggregate::minute_of(std::int64_t timeMs) {
    // Floor division: a time before the epoch still falls in its own minute.
    return timeMs >= 0 ? timeMs / kMinuteMs : -((-timeMs + kMinuteMs - 1) / kMinuteMs);
}

void MinuteAggregate::add(std::int64_t timeMs, const zel_Data_t& record) {
    const std::vector<CatalogueSignal>& signals = catalogue();
    if (rounds_ == 0) {
        minute_ = minute_of(timeMs);
        minimum_.assign(signals.size(), 0);
        sum_.assign(signals.size(), 0);
        maximum_.assign(signals.size(), 0);
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const double value = signals[i].value(record);
        if (rounds_ == 0) {
            minimum_[i] = maximum_[i] = sum_[i] = value;
            continue;
        }
        minimum_[i] = std::min(minimum_[i], value);
        maximum_[i] = std::max(maximum_[i], value);
        sum_[i] += value;
    }
    ++rounds_;
}

MinuteStats MinuteAggregate::stats() const {
    MinuteStats stats;
    stats.minimum = minimum_;
    stats.maximum = maximum_;
    stats.mean.resize(sum_.size());
    for (std::size_t i = 0; i < sum_.size(); ++i) {
        // All equal: the value itself, not a sum's quotient off in its last bit.
        stats.mean[i] = minimum_[i] == maximum_[i] ? minimum_[i] : sum_[i] / rounds_;
    }
    return stats;
}

}  // namespace zelhost::history
