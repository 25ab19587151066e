// The checks that raise alarms: the unit's alarm points (mode 1) and the threshold maps'
// hysteresis (mode 5).
#include "alarms/alarm_report.h"
#include "alarms/float_text.h"
#include "alarms/threshold_state.h"

namespace alarms {

namespace {

// The alarm points' names as strings, made once: the map look-up and the host call take
// std::string, and the pass runs every round.
const std::array<std::string, signals::kAlarmCount>& alarm_names() {
    static const std::array<std::string, signals::kAlarmCount> names = [] {
        std::array<std::string, signals::kAlarmCount> all;
        for (int i = 0; i < signals::kAlarmCount; ++i) all[i] = signals::kAlarmPoints[i].name;
        return all;
    }();
    return names;
}

}  // namespace

AlarmPointReports alarm_point_reports(const zel_Data_t& record,
                                      const std::map<std::string, std::string>& alarmSignalIdMap) {
    AlarmPointReports reports;
    const auto& names = alarm_names();
    for (int i = 0; i < signals::kAlarmCount; ++i) {
        const std::string& name = names[i];
        const auto mapped = alarmSignalIdMap.find(name);
        if (mapped == alarmSignalIdMap.end() || mapped->second.empty()) continue;
        reports.items[reports.count++] = {&mapped->second, &name, signals::alarm_active(signals::kAlarmPoints[i], record)};
    }
    return reports;
}

std::string threshold_message(float value, float threshold, bool upper) {
    return "当前值" + float_text(value) + (upper ? "高于阈值:" : "低于阈值:") + float_text(threshold);
}

ThresholdReport threshold_report(const config::ThresholdEntry& entry, float value, bool upper) {
    using namespace config::threshold_entry;
    const float threshold = std::get<kThreshold>(entry);
    const bool raised = next_alarm_state(std::get<kRaised>(entry), value, threshold, std::get<kRecovery>(entry), upper);
    return {raised, float_text(value), raised ? threshold_message(value, threshold, upper) : std::string()};
}

}  // namespace alarms
