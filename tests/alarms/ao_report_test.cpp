// The analog report check: its three triggers, the settings copied from the fallback
// key, and what a report records.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "alarms/ao_report.h"
#include "device/zel.h"
#include "journal_lines.h"
#include "support/fake_clock.h"
#include "standin/DeviceState.h"

using journal_lines::call;
using journal_lines::lines;

namespace {

constexpr std::time_t kNow = 1'700'000'000;

alarms::AOSetting abs_band(float last, float delta) {
    alarms::AOSetting s;
    s.absEnable = true;
    s.absDelta = delta;
    s.lastReportValue = last;
    s.lastReportTime = static_cast<std::uint32_t>(kNow);
    return s;
}

alarms::AOSetting pct_band(float last, float pct) {
    alarms::AOSetting s;
    s.pctEnable = true;
    s.pctDelta = pct;
    s.lastReportValue = last;
    s.lastReportTime = static_cast<std::uint32_t>(kNow);
    return s;
}

class AOReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::value = kNow;
        device.clock_ = &fake_clock::now;
    }
    zel device;
};

struct BandRow {
    const char* name;
    alarms::AOSetting setting;
    float value;
    bool reports;
};

// A report calls the host with the key and value and makes them the new reference;
// no report leaves the entry as it was.
TEST_F(AOReportTest, ChangeBands) {
    const std::vector<BandRow> rows = {
        {"abs upper edge", abs_band(20, 2), 22.0f, false},
        {"abs lower edge", abs_band(20, 2), 18.0f, false},
        {"abs above", abs_band(20, 2), 22.5f, true},
        {"abs below", abs_band(20, 2), 17.5f, true},
        {"pct lower edge", pct_band(50, 10), 45.0f, false},
        {"pct inside", pct_band(50, 10), 50.0f, false},
        {"pct upper edge", pct_band(50, 10), 55.0f, false},
        {"pct above", pct_band(50, 10), 55.5f, true},
        {"pct below", pct_band(50, 10), 44.5f, true},
        {"pct last 0 same", pct_band(0, 10), 0.0f, false},
        {"pct last 0 up", pct_band(0, 10), 0.001f, true},
        {"pct last 0 down", pct_band(0, 10), -0.001f, true},
        // Below zero the band is the same 10 percent around the last value, -55 to -45.
        {"pct negative inside", pct_band(-50, 10), -50.0f, false},
        {"pct negative edge low", pct_band(-50, 10), -55.0f, false},
        {"pct negative edge high", pct_band(-50, 10), -45.0f, false},
        {"pct negative above", pct_band(-50, 10), -44.9f, true},
        {"pct negative below", pct_band(-50, 10), -55.1f, true},
    };
    for (const BandRow& r : rows) {
        SCOPED_TRACE(r.name);
        standin::journal(device).clear();
        device.aoReportSettings_ = {{"KEY", r.setting}};
        fake_clock::value = kNow + 5;
        EXPECT_EQ(device.CheckAOReport("FALLBACK", "KEY", r.value), r.reports);
        const alarms::AOSetting& after = device.aoReportSettings_.at("KEY");
        if (r.reports) {
            EXPECT_EQ(lines(standin::journal(device)),
                      std::vector<std::string>{call("CheckAOReport", "KEY", r.value)});
            EXPECT_EQ(after.lastReportValue, r.value);
            EXPECT_EQ(after.lastReportTime, static_cast<std::uint32_t>(kNow + 5));
        } else {
            EXPECT_TRUE(standin::journal(device).calls.empty());
            EXPECT_EQ(after.lastReportValue, r.setting.lastReportValue);
            EXPECT_EQ(after.lastReportTime, r.setting.lastReportTime);
        }
        EXPECT_FALSE(device.aoReportSettings_.count("FALLBACK"));
    }
}

// A report moves the band for the next values: 55.5 gives about 49.95 to 61.05.
TEST_F(AOReportTest, ReportMovesThePercentageBand) {
    device.aoReportSettings_ = {{"KEY", pct_band(50, 10)}};
    const std::vector<std::pair<float, bool>> values = {
        {55.5f, true}, {50.0f, false}, {61.0f, false}, {61.1f, true}, {61.1f, false}, {54.9f, true}};
    for (const auto& [value, reports] : values)
        EXPECT_EQ(device.CheckAOReport("FALLBACK", "KEY", value), reports) << value;
}

TEST_F(AOReportTest, WithoutSettingsNothingIsReportedOrAdded) {
    for (const alarms::AOSettings& settings :
         {alarms::AOSettings{}, alarms::AOSettings{{"OTHER", abs_band(0, 0)}}}) {
        device.aoReportSettings_ = settings;
        EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", 100.0f));
        EXPECT_EQ(device.aoReportSettings_.size(), settings.size());
        EXPECT_FALSE(device.aoReportSettings_.count("KEY"));
    }
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

TEST_F(AOReportTest, AllTriggersOffNeverReport) {
    alarms::AOSetting off;  // last time 0 too: only an enabled period would fire
    off.absDelta = 1;
    off.pctDelta = 1;
    off.periodMinutes = 1;
    device.aoReportSettings_ = {{"KEY", off}};
    for (float value : {0.0f, 1e6f, -1e6f}) EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", value));
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

// The key starts from a copy of the fallback's settings, last value and time included,
// and from then on the two entries are independent.
TEST_F(AOReportTest, FallbackSettingsAreCopiedOnceAndThenIndependent) {
    device.aoReportSettings_ = {{"FALLBACK", abs_band(20, 2)}};

    EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", 21.0f));
    ASSERT_TRUE(device.aoReportSettings_.count("KEY"));
    const alarms::AOSetting& own = device.aoReportSettings_.at("KEY");
    EXPECT_TRUE(own.absEnable);
    EXPECT_EQ(own.absDelta, 2.0f);
    EXPECT_EQ(own.lastReportValue, 20.0f);
    EXPECT_EQ(own.lastReportTime, static_cast<std::uint32_t>(kNow));

    alarms::AOSetting& fallback = device.aoReportSettings_.at("FALLBACK");
    fallback.absDelta = 0.5f;
    fallback.lastReportValue = 100.0f;
    EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", 21.0f));  // still 20 +- 2
    EXPECT_TRUE(device.CheckAOReport("FALLBACK", "KEY", 23.0f));

    EXPECT_EQ(device.aoReportSettings_.at("KEY").lastReportValue, 23.0f);
    EXPECT_EQ(device.aoReportSettings_.at("FALLBACK").lastReportValue, 100.0f);
    EXPECT_EQ(lines(standin::journal(device)), std::vector<std::string>{call("CheckAOReport", "KEY", 23.0f)});
}

// The reference moves before the host is called: a host that fails does not make the
// same change report again next round.
TEST_F(AOReportTest, HostFailureLeavesTheNewReference) {
    device.aoReportSettings_ = {{"KEY", abs_band(20, 2)}};
    standin::journal(device).sink = [](const standin::HostCall&) { throw std::runtime_error("host down"); };
    EXPECT_THROW(device.CheckAOReport("FALLBACK", "KEY", 30.0f), std::runtime_error);
    EXPECT_EQ(device.aoReportSettings_.at("KEY").lastReportValue, 30.0f);
    standin::journal(device).sink = nullptr;
    EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", 30.0f));
}

struct PeriodRow {
    float minutes;
    std::int64_t elapsed;
    bool due;
};

// Exact on whole seconds at present-day clock values (a float steps 128 s there), and
// strict: due on the first whole second past the period, never at the period itself.
TEST(PeriodTrigger, DueOnceMoreThanThePeriodHasPassed) {
    const std::vector<PeriodRow> rows = {
        {5.0f, 299, false}, {5.0f, 300, false}, {5.0f, 301, true},
        {0.35f, 20, false}, {0.35f, 21, true},   // 0.35f * 60 is 20.9999996 s
        {0.1f, 6, false},   {0.1f, 7, true},     // 0.1f * 60 is 6.0000001 s
        {1.0f, 60, false},  {1.0f, 61, true},
        {1440.0f, 86400, false}, {1440.0f, 86401, true},
        {5.0f, -400, false},                     // clock set back
    };
    for (const PeriodRow& r : rows) {
        alarms::AOSetting s;
        s.periodEnable = true;
        s.periodMinutes = r.minutes;
        s.lastReportTime = static_cast<std::uint32_t>(kNow);
        EXPECT_EQ(alarms::period_due(s, kNow + r.elapsed), r.due)
            << r.minutes << " min after " << r.elapsed << " s";
    }
}

TEST_F(AOReportTest, PeriodFromLastTimeZeroFiresAtOnceThenWaits) {
    alarms::AOSetting s;
    s.periodEnable = true;
    s.periodMinutes = 5.0f;
    device.aoReportSettings_ = {{"KEY", s}};

    EXPECT_TRUE(device.CheckAOReport("FALLBACK", "KEY", 1.0f));
    fake_clock::value = kNow + 300;
    EXPECT_FALSE(device.CheckAOReport("FALLBACK", "KEY", 1.0f));
    fake_clock::value = kNow + 301;
    EXPECT_TRUE(device.CheckAOReport("FALLBACK", "KEY", 1.0f));
    EXPECT_EQ(device.aoReportSettings_.at("KEY").lastReportTime, static_cast<std::uint32_t>(kNow + 301));
    EXPECT_EQ(standin::journal(device).calls.size(), 2u);
}

}  // namespace
