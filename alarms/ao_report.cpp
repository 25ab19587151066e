/*
 * Decides when an analog reading is due for a report and keeps the reference it is compared with.
 * The three triggers only read the setting; mark_reported moves the reference, so it must come
 * after the check, or the value would be compared with itself.
 */
#include "alarms/ao_report.h"
#include <algorithm>

namespace alarms {

AOSetting* ao_setting_for(AOSettings& settings, const std::string& fallbackKey,
                          const std::string& key) {
    if (auto own = settings.find(key); own != settings.end()) return &own->second;
    auto fallback = settings.find(fallbackKey);
    if (fallback == settings.end()) return nullptr;
    const AOSetting copy = fallback->second;
    // The key is known to be absent, so this inserts. Map nodes stay in place, so the pointer
    // outlives later insertions.
    return &settings.emplace(key, copy).first->second;
}

bool abs_change_due(const AOSetting& s, float value) {
    if (!s.absEnable) return false;
    const float upper = s.lastReportValue + s.absDelta;
    const float lower = s.lastReportValue - s.absDelta;
    return value > upper || value < lower;
}

bool pct_change_due(const AOSetting& s, float value) {
    if (!s.pctEnable) return false;
    const float sum = s.pctDelta + 100.0f;
    const float difference = 100.0f - s.pctDelta;
    const float upperProduct = sum * s.lastReportValue;
    const float lowerProduct = difference * s.lastReportValue;
    const float upper = upperProduct / 100.0f;
    const float lower = lowerProduct / 100.0f;
    // Last value -10 with 10 percent gives upper -11 and lower -9, so the band is -11 to -9. A
    // last value of 0 makes both bounds 0, and every nonzero number is due.
    return value > std::max(upper, lower) || value < std::min(upper, lower);
}

bool period_due(const AOSetting& s, std::int64_t now) {
    if (!s.periodEnable) return false;
    // float * 60 is exact in double, and so are differences of clock readings.
    const double periodSeconds = static_cast<double>(s.periodMinutes) * 60.0;
    // A clock set back makes this negative, which is not due.
    const std::int64_t elapsed = now - static_cast<std::int64_t>(s.lastReportTime);
    return static_cast<double>(elapsed) > periodSeconds;  // strict, as every trigger of the check
}

bool ao_report_due(const AOSetting& s, float value, std::int64_t now) {
    return abs_change_due(s, value) || pct_change_due(s, value) || period_due(s, now);
}

void mark_reported(AOSetting& s, float value, std::int64_t now) {
    s.lastReportValue = value;
    s.lastReportTime = static_cast<std::uint32_t>(now);
}

}  // namespace alarms
