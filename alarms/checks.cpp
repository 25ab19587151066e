// The checks that raise alarms: the unit's alarm points (mode 1) and the threshold maps'
// hysteresis (mode 5).
#include "alarms/alarm_report.h"
#include "alarms/float_text.h"
#include "alarms/threshold_state.h"
#include <array>
#include "signals/alarm_points.h"

namespace alarms {

namespace {

// The alarm points' names as strings, made once: the map look-up and the host call take
// std::string, and building one per point per round cost more than the rest of the pass.
const std::array<std::string, signals::kAlarmCount>& alarm_names() {
    static const std::array<std::string, signals::kAlarmCount> names = [] {
        std::array<std::string, signals::kAlarmCount> all;
        for (int i = 0; i < signals::kAlarmCount; ++i) all[i] = signals::kAlarmPoints[i].name;
        return all;
    }();
    return names;
}

}  // namespace

void report_alarm_points(SMDVDevice& host, const zel_Data_t& record,
                         const std::map<std::string, std::string>& alarmSignalIdMap) {
    constexpr int kAlarmLevel = 2;
    const auto& names = alarm_names();
    for (int i = 0; i < signals::kAlarmCount; ++i) {
        const signals::AlarmPoint& point = signals::kAlarmPoints[i];
        const std::string& name = names[i];
        const auto mapped = alarmSignalIdMap.find(name);
        if (mapped == alarmSignalIdMap.end() || mapped->second.empty()) continue;
        const std::string& id = mapped->second;
        host.CheckThresholdBool(kAlarmLevel, id, id, name, name, signals::alarm_active(point, record),
                                host.alarmSeq_);
        ++host.alarmSeq_;
    }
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
