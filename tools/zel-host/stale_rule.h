#pragma once
// When a unit's data is stale: its last good round is older than this many poll cycles (a
// cycle is the poll interval, or the time the rounds of all units of its line took when
// that is longer), and never sooner than kMinStaleMs: a busy machine that delays a fast
// schedule by a round or two does not make current data stale. The page, /metrics and the
// history's gaps all follow it.
#include <algorithm>

namespace zelhost {

constexpr int kStaleCycles = 3;
constexpr double kMinStaleMs = 2000;

// 0 (never stale) where rounds come only when asked for.
inline double stale_after_ms(double intervalSeconds, double lineRoundsMs) {
    const double intervalMs = intervalSeconds * 1000.0;
    if (intervalMs <= 0) return 0;
    return std::max(kMinStaleMs, kStaleCycles * std::max(intervalMs, lineRoundsMs));
}

}  // namespace zelhost
