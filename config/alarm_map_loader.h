#pragma once
#include "config/device_config.h"

namespace config {

// Mode 1: finds the device's alarm-signal map file, reads its "AI" and "ALARM" tables
// into aiSignalIdMap and alarmSignalIdMap and lists the "AI" map. No file: one line, no
// change. The readers' errors pass to the caller before the listing.
void load_alarm_signal_map(DeviceConfig& device);

}  // namespace config
