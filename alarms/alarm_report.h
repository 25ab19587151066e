#pragma once
#include <map>
#include <string>
#include "record/zel_Data_t.h"
#include "host/SMDVDevice.h"

namespace alarms {

// Mode 1: every alarm point that the alarm-signal map names under a non-empty id goes to
// the host each round, active or not, at level 2, numbered from the host's alarmSeq_ on
// in table order among those reported.
void report_alarm_points(SMDVDevice& host, const zel_Data_t& record,
                         const std::map<std::string, std::string>& alarmSignalIdMap);

}  // namespace alarms
