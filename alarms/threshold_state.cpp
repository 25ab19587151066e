/*
 * Turns a reading and its threshold-map entry into a report, with a message only while raised.
 */
#include "alarms/threshold_state.h"
#include "alarms/float_text.h"

namespace alarms {

std::string threshold_message(float value, float threshold, bool upper) {
    return "当前值" + float_text(value) + (upper ? "高于阈值:" : "低于阈值:") + float_text(threshold);
}

ThresholdReport threshold_report(const config::ThresholdEntry& entry, float value, bool upper) {
    const float threshold = std::get<1>(entry);
    // The entry is const: the new state lasts only if the caller stores it.
    const bool raised = next_alarm_state(std::get<3>(entry), value, threshold, std::get<2>(entry), upper);
    return {raised, float_text(value), raised ? threshold_message(value, threshold, upper) : std::string()};
}

}  // namespace alarms
