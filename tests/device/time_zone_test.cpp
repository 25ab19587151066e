// The round's time is the local wall-clock time of the unit's site, not UTC: the record's
// stamp, the snapshot's "更新时间" and the round time under zones with an offset, east and
// west, and across a change to and from summer time. The suite runs with TZ=UTC, where
// local time and UTC agree and a stamp in UTC would pass; each case here sets its own zone.
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include "device/zel.h"
#include "support/fake_clock.h"

namespace {

// Sets TZ for the test's life and puts back what was there.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (hadZone_) {
            ::setenv("TZ", oldZone_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

struct ZoneCase {
    const char* label;
    const char* zone;
    std::time_t utc;  // seconds since 1970-01-01 00:00 UTC
    unsigned year, month, day, hour, minute, second;  // local, as the record holds it
    const char* text;  // "更新时间"
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.label; }

class RoundTimeZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(RoundTimeZoneTest, StampAndUpdateTimeAreLocal) {
    const ZoneCase& c = GetParam();
    ZoneScope zone(c.zone);
    zel device;
    device.b_mode_ = 1;  // the round builds its snapshot
    device.clock_ = &fake_clock::now;
    fake_clock::value = c.utc;
    testing::internal::CaptureStdout();  // "rvSize is 0"
    device.RoundDone();
    testing::internal::GetCapturedStdout();

    const std::uint8_t* stamp = device.record_.updateTime;
    EXPECT_EQ(stamp[0] | (stamp[1] << 8), static_cast<int>(c.year));
    EXPECT_EQ(stamp[2], c.month);
    EXPECT_EQ(stamp[3], c.day);
    EXPECT_EQ(stamp[4], c.hour);
    EXPECT_EQ(stamp[5], c.minute);
    EXPECT_EQ(stamp[6], c.second);
    EXPECT_EQ(device.jsonData_["更新时间"], Json::Value(c.text));
    const boost::posix_time::ptime local(boost::gregorian::date(static_cast<unsigned short>(c.year),
                                                                static_cast<unsigned short>(c.month),
                                                                static_cast<unsigned short>(c.day)),
                                         boost::posix_time::time_duration(c.hour, c.minute, c.second));
    EXPECT_EQ(device.lastUpdate_, local);
}

// The instants are written as seconds since the epoch: 1709622249 is 2024-03-05 07:04:09 UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, RoundTimeZoneTest,
    ::testing::Values(
        ZoneCase{"utc", "UTC", 1709622249, 2024, 3, 5, 7, 4, 9, "2024-3-5 7:4:9"},
        ZoneCase{"shanghai_8_hours_east", "Asia/Shanghai", 1709622249, 2024, 3, 5, 15, 4, 9, "2024-3-5 15:4:9"},
        // 2024-12-31 20:00:05 UTC is already New Year's Day in Shanghai.
        ZoneCase{"shanghai_next_day_and_year", "Asia/Shanghai", 1735675205, 2025, 1, 1, 4, 0, 5, "2025-1-1 4:0:5"},
        // 2024-01-15 10:30:00 UTC: Berlin keeps winter time, one hour east.
        ZoneCase{"berlin_winter", "Europe/Berlin", 1705314600, 2024, 1, 15, 11, 30, 0, "2024-1-15 11:30:0"},
        // 2024-07-01 10:30:00 UTC: summer time, two hours east.
        ZoneCase{"berlin_summer", "Europe/Berlin", 1719829800, 2024, 7, 1, 12, 30, 0, "2024-7-1 12:30:0"},
        // Summer time begins 2024-03-31 01:00:00 UTC: the clocks go from 01:59:59 to 03:00:00.
        ZoneCase{"berlin_last_second_of_winter", "Europe/Berlin", 1711846799, 2024, 3, 31, 1, 59, 59,
                 "2024-3-31 1:59:59"},
        ZoneCase{"berlin_first_second_of_summer", "Europe/Berlin", 1711846800, 2024, 3, 31, 3, 0, 0,
                 "2024-3-31 3:0:0"},
        // It ends 2024-10-27 01:00:00 UTC: 02:59:59 summer time is followed by 02:00:00.
        ZoneCase{"berlin_back_to_winter", "Europe/Berlin", 1729990800, 2024, 10, 27, 2, 0, 0, "2024-10-27 2:0:0"},
        // 2024-03-05 03:00:00 UTC is still the evening before in New York.
        ZoneCase{"new_york_day_before", "America/New_York", 1709607600, 2024, 3, 4, 22, 0, 0, "2024-3-4 22:0:0"}),
    [](const auto& info) { return std::string(info.param.label); });

// The value query measures the age of the data in the same local time as the round: in a
// zone eight hours east, a round just done is fresh, and 61 seconds later it is not.
TEST(ValueQueryTimeZone, AgeIsTheSameInEveryZone) {
    for (const char* zoneName : {"Asia/Shanghai", "America/New_York", "Europe/Berlin"}) {
        SCOPED_TRACE(zoneName);
        ZoneScope zone(zoneName);
        zel device;
        device.b_mode_ = 3;
        device.clock_ = &fake_clock::now;
        fake_clock::value = 1719829800;
        testing::internal::CaptureStdout();
        device.RoundDone();
        testing::internal::GetCapturedStdout();
        auto message = [&] {
            try {
                device.Get_Value(0, "x");
            } catch (const std::out_of_range& e) {
                return std::string(e.what());
            }
            return std::string("returned a value");
        };
        EXPECT_EQ(message(), "不支持变量");
        fake_clock::value += 60;
        EXPECT_EQ(message(), "不支持变量");
        fake_clock::value += 1;
        EXPECT_EQ(message(), "数据已超时");
    }
}

// A record restored from the cache is stamped with the local time of the restore.
TEST(CacheRestoreTimeZone, IsStampedInLocalTime) {
    ZoneScope zone("Asia/Shanghai");
    zel device;
    device.clock_ = &fake_clock::now;
    fake_clock::value = 1709622249;  // 2024-03-05 07:04:09 UTC
    const zel_Data_t cached{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&cached), 411), 1);
    testing::internal::GetCapturedStdout();
    device.GenJsonData();
    EXPECT_EQ(device.jsonData_["更新时间"], Json::Value("2024-3-5 15:4:9"));
}

}  // namespace
