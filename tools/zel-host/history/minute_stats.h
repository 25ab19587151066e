#pragma once
// One unit's per-minute record in the making: every signal's minimum, mean and maximum
// over the rounds of one minute.
#include <cstdint>
#include <vector>
#include "chunk_codec.h"
#include "record/zel_Data_t.h"

namespace zelhost::history {

class MinuteAggregate {
public:
    static constexpr std::int64_t kMinuteMs = 60000;

    // The minute (Unix seconds / 60) a round at this time falls in.
    static std::int64_t minute_of(std::int64_t timeMs);

    bool empty() const { return rounds_ == 0; }
    std::int64_t minute() const { return minute_; }
    std::uint32_t rounds() const { return rounds_; }
    // Starts the minute over with this round, or adds it to the minute in the making.
    void add(std::int64_t timeMs, const zel_Data_t& record);
    MinuteStats stats() const;
    void clear() { rounds_ = 0; }

private:
    std::int64_t minute_ = 0;
    std::uint32_t rounds_ = 0;
    std::vector<double> minimum_, sum_, maximum_;
};

}  // namespace zelhost::history
