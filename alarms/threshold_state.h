#pragma once
#include <string>
#include "config/threshold_types.h"

namespace alarms {

// The alarm state after one reading, with hysteresis. The threshold raises, the recovery
// value clears; a value equal to either counts. A reading that is not a number never
// raises and never clears.
inline bool next_alarm_state(bool raised, float value, float threshold, float recovery, bool upper) {
    if (upper) return raised ? !(value <= recovery) : value >= threshold;
    return raised ? !(value >= recovery) : value <= threshold;
}

// "当前值36.5高于阈值:35": value and threshold, no separators; the recovery value is
// never shown.
std::string threshold_message(float value, float threshold, bool upper);

// What one threshold-map entry reports for one reading.
struct ThresholdReport {
    bool raised;
    std::string valueText;
    std::string message;  // empty unless raised
};

// Entry: (alarm id, threshold, recovery value, raised, level).
ThresholdReport threshold_report(const config::ThresholdEntry& entry, float value, bool upper);

}  // namespace alarms
