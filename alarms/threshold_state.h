#pragma once
#include <string>
#include "config/threshold_types.h"

namespace alarms {

// Hysteresis: an alarm needs the reading to reach the threshold and, once raised, to come
// back to the recovery value before it clears; reaching means equal counts too. The
// comparisons are written so that a NaN reading changes nothing either way.
inline bool next_alarm_state(bool raised, float value, float threshold, float recovery, bool upper) {
    if (upper) return raised ? !(value <= recovery) : value >= threshold;
    return raised ? !(value >= recovery) : value <= threshold;
}

// The message the host shows, e.g. "当前值36.5高于阈值:35": the reading against the limit
// it crossed (the recovery value is not part of it), numbers as float_text prints them.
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
