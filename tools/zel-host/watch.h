#pragma once
// --watch: what changed between two completed rounds of a unit.
#include <string>
#include <vector>
#include "signal_rows.h"

namespace zelhost {

// One unit's rows of its previous completed round; kept on the unit's line thread only.
struct WatchState {
    bool started = false;
    std::vector<SignalRow> rows;
};

// One text per signal whose value or alarm state changed from `before` to `after` (matched
// by name), in the order of `after`: "30003 室外温度 25.3 °C → 26.1 °C", and for an alarm point
// "10002 模块X-风机1故障 正常 → 告警 raised" (or "cleared"). The update time changes
// every round and is left out.
std::vector<std::string> signal_changes(const std::vector<SignalRow>& before, const std::vector<SignalRow>& after);

// How many signals a watch compares: the rows but the update time.
std::size_t watched_count(const std::vector<SignalRow>& rows);

// The wall-clock time of day, local, to the millisecond: "13:05:42.123".
std::string time_of_day_now();

}  // namespace zelhost
