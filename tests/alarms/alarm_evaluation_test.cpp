// The mode-1 alarm evaluation: which alarm points are reported, under which id, with
// which state and sequence number.
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "alarms/alarm_report.h"
#include "device/zel.h"
#include "journal_lines.h"
#include "signals/snapshot_fixture.h"
#include "standin/DeviceState.h"

using journal_lines::call;
using journal_lines::lines;

namespace {

const std::string kFan2 = "模块X-风机2故障";       // discrete input 10003
const std::string kLowLevel = "低液位故障";         // discrete input 10041
const std::string kOverCurrent = "模块X-压缩机1驱动过流";  // 30048 bit 0
const std::string kDriveComm = "模块X-压缩机1驱动通讯故障";  // 30048 bit 7

class AlarmEvaluationTest : public ::testing::Test {
protected:
    void round() {
        device.alarmSeq_ = 1;
        standin::journal(device).clear();
        device.RunCheckThreshold();
    }
    void set_input(int reference, std::uint8_t value) { device.record_.di[reference - 10001] = value; }
    // Input register 30048 lies in bytes 216 (low) and 217 (high) of the record.
    void set_30048(std::uint16_t value) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&device.record_);
        bytes[216] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[217] = static_cast<std::uint8_t>(value >> 8);
    }

    zel device;
};

TEST_F(AlarmEvaluationTest, TwoMappedAlarmsAreNumberedOneAndTwoEveryRound) {
    device.alarmSignalIdMap_ = {{kLowLevel, "ID_LOW"}, {kFan2, "ID_FAN2"}};
    set_input(10041, 1);
    const std::vector<std::string> expected = {
        call("CheckThresholdBool", 2, "ID_FAN2", "ID_FAN2", kFan2, kFan2, false, 1),
        call("CheckThresholdBool", 2, "ID_LOW", "ID_LOW", kLowLevel, kLowLevel, true, 2)};
    for (int i = 0; i < 2; ++i) {
        round();
        EXPECT_EQ(lines(standin::journal(device)), expected);
        EXPECT_EQ(device.alarmSeq_, 3);
    }
}

// Absent names and empty ids take no number.
TEST_F(AlarmEvaluationTest, EmptyIdsAndUnknownNamesAreSkipped) {
    device.alarmSignalIdMap_ = {{"模块X-通用报警", ""}, {"未知告警", "ID_X"}, {kFan2, "ID_FAN2"}};
    round();
    EXPECT_EQ(lines(standin::journal(device)),
              std::vector<std::string>{
                  call("CheckThresholdBool", 2, "ID_FAN2", "ID_FAN2", kFan2, kFan2, false, 1)});
    EXPECT_EQ(device.alarmSeq_, 2);
    EXPECT_FALSE(device.alarmSignalIdMap_.count(kLowLevel));
}

TEST_F(AlarmEvaluationTest, NoReportOutsideModeOneOrWithoutMappedAlarms) {
    device.alarmSignalIdMap_ = {{kFan2, "ID_FAN2"}};
    for (int mode : {0, 2, 3, 5}) {
        device.b_mode_ = mode;
        round();
        EXPECT_TRUE(standin::journal(device).calls.empty()) << "mode " << mode;
        EXPECT_EQ(device.alarmSeq_, 1);
    }
    device.b_mode_ = config::kModeAlarmSignalMap;
    device.alarmSignalIdMap_.clear();
    round();
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

// All 56 mapped: every point reported in the documented order, numbered 1..56. Only the points
// set are active; the unpublished inputs and bit 5 set around them change nothing.
TEST_F(AlarmEvaluationTest, WholeTableInOrderWithStatesFromTheirOwnSources) {
    const std::vector<std::string>& documented = snapshot_fixture::load().alerts;
    ASSERT_EQ(documented.size(), 56u);
    for (const std::string& name : documented) device.alarmSignalIdMap_[name] = "ID_" + name;
    set_input(10003, 2);  // any non-zero byte is active
    set_input(10041, 1);
    for (int unpublished : {10040, 10043, 10044, 10048}) set_input(unpublished, 1);
    set_30048(161);  // bits 0, 5 and 7
    const std::set<std::string> active = {kFan2, kLowLevel, kOverCurrent, kDriveComm};

    round();

    ASSERT_EQ(standin::journal(device).calls.size(), 56u);
    for (int i = 0; i < 56; ++i) {
        const std::string& name = documented[static_cast<std::size_t>(i)];
        EXPECT_EQ(lines(standin::journal(device))[i],
                  call("CheckThresholdBool", 2, "ID_" + name, "ID_" + name, name, name,
                       active.count(name) == 1, i + 1));
    }
    EXPECT_EQ(device.alarmSeq_, 57);
}

}  // namespace

namespace {

// The decision alone, with no host: which points are reported, in table order, under
// which id and with which state; nothing else is asked of the host.
TEST(AlarmPointReports, MappedPointsInTableOrderWithTheirState) {
    zel_Data_t record{};
    record.di[10041 - 10001] = 1;
    const std::map<std::string, std::string> map = {
        {kLowLevel, "ID_LOW"}, {kFan2, "ID_FAN2"}, {kDriveComm, ""}, {"no such point", "ID_NONE"}};
    const alarms::AlarmPointReports reports = alarms::alarm_point_reports(record, map);
    struct Expected {
        const char* id;
        const std::string& name;
        bool active;
    };
    const Expected expected[] = {{"ID_FAN2", kFan2, false}, {"ID_LOW", kLowLevel, true}};
    ASSERT_EQ(reports.count, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*reports.items[i].id, expected[i].id);
        EXPECT_EQ(*reports.items[i].name, expected[i].name);
        EXPECT_EQ(reports.items[i].active, expected[i].active);
    }
    EXPECT_EQ(alarms::alarm_point_reports(record, {}).count, 0);
}

}  // namespace
