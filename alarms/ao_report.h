#pragma once
#include <cstdint>
#include <map>
#include <string>
#include "host/SMDVDevice.h"

namespace alarms {

using AOSetting = SMDVDevice::BAOSetting;
using AOSettings = std::map<std::string, AOSetting>;

// Report settings for `key`, falling back on `fallbackKey`'s: the first time a key with
// none of its own is asked for, it takes a copy of the fallback's (last report included),
// and from then on the two are kept apart. nullptr, with the map untouched, when neither
// has any.
AOSetting* ao_setting_for(AOSettings& settings, const std::string& fallbackKey,
                          const std::string& key);

// The value left the band of lastReportValue +- absDelta (single precision, strict).
bool abs_change_due(const AOSetting& setting, float value);

// The value left the band of lastReportValue +- pctDelta percent, each bound computed as
// (100 +- pct) * last / 100 in single precision. Below zero those two bounds swap places;
// the band is taken between them either way, so a negative reading does not report every
// round.
bool pct_change_due(const AOSetting& setting, float value);

// More than the period (periodMinutes * 60 seconds) has passed since the last report: a
// 5-minute period is due at 301 s, not at 300 s. Compared exactly on the whole seconds of
// the clock, so the report falls due on its second, not a float's 128-second step off at
// present-day clock values.
bool period_due(const AOSetting& setting, std::int64_t now);

// One enabled trigger is enough.
bool ao_report_due(const AOSetting& setting, float value, std::int64_t now);

// A report makes the value and time the reference of all three triggers.
void mark_reported(AOSetting& setting, float value, std::int64_t now);

}  // namespace alarms
