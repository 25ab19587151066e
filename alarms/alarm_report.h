#pragma once
#include <array>
#include <map>
#include <string>
#include "record/zel_Data_t.h"
#include "signals/alarm_points.h"

namespace alarms {

// The level at which the alarm points reach the host.
constexpr int kAlarmPointLevel = 2;

// One alarm point as the host gets it: its id, its name, and whether it is active.
struct AlarmPointReport {
    const std::string* id;    // in the alarm-signal map
    const std::string* name;  // the point's name, kept for the life of the program
    bool active;
};

// The reports of one round, in table order; no room taken from the heap.
struct AlarmPointReports {
    std::array<AlarmPointReport, signals::kAlarmCount> items;
    int count = 0;

    const AlarmPointReport* begin() const { return items.data(); }
    const AlarmPointReport* end() const { return items.data() + count; }
};

// Mode 1: every alarm point that the alarm-signal map names under a non-empty id, active
// or not, in table order. The device hands each to the host at kAlarmPointLevel, numbered
// from the host's alarmSeq_ on.
AlarmPointReports alarm_point_reports(const zel_Data_t& record,
                                      const std::map<std::string, std::string>& alarmSignalIdMap);

}  // namespace alarms
