#include <string>
#include "device/zel.h"
#include "signals/alarm_points.h"

// Mode 1: every alarm point that the alarm-signal map names under a non-empty id goes to
// the host each round, active or not, numbered in table order among those reported.
void zel::RunCheckThreshold() {
    if (b_mode_ != 1) return;
    constexpr int kAlarmLevel = 2;
    for (const signals::AlarmPoint& point : signals::kAlarmPoints) {
        const auto mapped = alarmSignalIdMap_.find(point.name);
        if (mapped == alarmSignalIdMap_.end() || mapped->second.empty()) continue;
        const std::string& id = mapped->second;
        const std::string name = point.name;
        CheckThresholdBool(kAlarmLevel, id, id, name, name, signals::alarm_active(point, record_),
                           alarmSeq_);
        ++alarmSeq_;
    }
}
