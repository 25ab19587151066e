// The round's check pass on a snapshot set by the test: mode 1 (host threshold and report
// checks under derived ids), mode 5 (the four threshold maps), other modes nothing; and
// jsonMutex_ held across the checks, never across the snapshot build.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "alarms/check_id.h"
#include "device/zel.h"
#include "journal_lines.h"
#include "support/fake_clock.h"
#include "support/lock_probe.h"
#include "standin/DeviceState.h"

using journal_lines::call;
using journal_lines::lines;

namespace {


// A zel whose snapshot build keeps what the test put into jsonData_.
class PresetSnapshot : public zel {
public:
    using zel::RunCheckPass;

    // The sink runs on each journaled host call, so the lock is sampled at the moment of the call.
    // The flag is only ever ANDed: one call made with jsonMutex_ free turns it false for good.
    PresetSnapshot() {
        standin::journal(*this).sink = [this](const standin::HostCall&) { heldAtEveryCall = heldAtEveryCall && !lock_free(jsonMutex_); };
    }
    // Leaves jsonData_ untouched, so the checks read exactly what the test stored. It counts the
    // call and samples the mutex, which the pass must not hold yet at this point.
    void GenJsonData() override {
        ++builds;
        freeDuringBuild = freeDuringBuild && lock_free(jsonMutex_);
    }

    int builds = 0;
    // Both flags start true and can only fall, so they also hold when no build or no host call
    // took place; tests pair them with the build count and the journal.
    bool freeDuringBuild = true;
    bool heldAtEveryCall = true;
};

class CheckPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::value = 1'700'000'000;
        device.clock_ = &fake_clock::now;
    }
    // Call it after the pass: the last line also requires that the pass gave the mutex back.
    void expect_lock_discipline() {
        EXPECT_TRUE(device.freeDuringBuild);
        EXPECT_TRUE(device.heldAtEveryCall);
        EXPECT_TRUE(lock_free(device.jsonMutex_));
    }
    PresetSnapshot device;
};

TEST(CheckId, PositionsThreeAndEightReplaced) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"ABCDEFGHIJKL", "ABC6EFGH1JKL"},
        {"ABCDEFGHI", "ABC6EFGH1"},
        {"ABCDEFGH", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, expected] : rows) EXPECT_EQ(alarms::check_id(id), expected) << id;
}

TEST_F(CheckPassTest, ModeOneChecksUnderTheDerivedIdAndReportsUnderTheSignalId) {
    // One entry per case: a value with report settings, a signal absent from the snapshot, an id
    // too short to derive from, and a value without report settings.
    device.aiSignalIdMap_ = {{"a_temp", {"ABCDEFGHIJKL", "室外温度"}},
                             {"b_missing", {"NOPQRSTUVWXY", "缺失"}},
                             {"c_short", {"SHORT", "短"}},
                             {"d_pressure", {"MNOPQRSTUVWX", "压力"}}};
    // Widened from float, so narrowing it again gives exactly the 25.3f expected in the calls
    // below.
    device.jsonData_["a_temp"] = static_cast<double>(25.3f);
    device.jsonData_["c_short"] = 1.0;
    device.jsonData_["d_pressure"] = 40;
    alarms::AOSetting due;  // last report at time 0: the period has run out
    due.periodEnable = true;
    due.periodMinutes = 1.0f;
    // The settings sit under the derived id, which serves as the fallback key; the report under
    // the signal id copies them to its own entry, checked below.
    device.aoReportSettings_ = {{"ABC6EFGH1JKL", due}};

    device.RunCheckPass();

    EXPECT_EQ(lines(standin::journal(device)),
              (std::vector<std::string>{call("CheckThreshold", "ABC6EFGH1JKL", "室外温度", 25.3f, 1),
                                        call("CheckAOReport", "ABCDEFGHIJKL", 25.3f),
                                        call("CheckThreshold", "MNO6QRST1VWX", "压力", 40.0f, 1)}));
    EXPECT_EQ(device.builds, 1);
    // This must precede the next line, because the non-const operator[] would itself insert a null
    // member.
    EXPECT_TRUE(device.jsonData_.isMember("b_missing"));
    EXPECT_TRUE(device.jsonData_["b_missing"].isNull());
    EXPECT_TRUE(device.aoReportSettings_.count("ABCDEFGHIJKL"));
    EXPECT_FALSE(device.aoReportSettings_.count("SHORT"));
    expect_lock_discipline();
}

// Text, and the "AlertArray" object, have no value to check: such entries are passed over
// and the numbers beside them, before and after, are checked.
TEST_F(CheckPassTest, ModeOneChecksTheNumbersBesideTextMembers) {
    device.aiSignalIdMap_ = {{"a_state", {"ABCDEFGHIJKL", "状态"}},
                             {"b_temp", {"MNOPQRSTUVWX", "温度"}},
                             {"c_alerts", {"CDEFGHIJKLMN", "告警"}},
                             {"d_flag", {"DEFGHIJKLMNO", "标志"}},
                             {"e_level", {"EFGHIJKLMNOP", "液位"}}};
    device.jsonData_["a_state"] = "无效值";
    device.jsonData_["b_temp"] = 20.0;
    // Indexing by a name makes c_alerts a JSON object, which has no numeric value.
    device.jsonData_["c_alerts"]["x"] = true;
    device.jsonData_["d_flag"] = "触发";
    device.jsonData_["e_level"] = 3.5;
    device.RunCheckPass();
    EXPECT_EQ(lines(standin::journal(device)),
              (std::vector<std::string>{call("CheckThreshold", "MNO6QRST1VWX", "温度", 20.0f, 1),
                                        call("CheckThreshold", "EFG6IJKL1NOP", "液位", 3.5f, 1)}));
    expect_lock_discipline();
}

// An error inside the pass (here the host's check raising) leaves it, the entries after
// the failing one unchecked, with the lock released.
TEST_F(CheckPassTest, ModeOneErrorLeavesThePassAndReleasesTheLock) {
    device.aiSignalIdMap_ = {{"a_temp", {"ABCDEFGHIJKL", "温度"}}, {"b_temp", {"MNOPQRSTUVWX", "温度"}}};
    device.jsonData_["a_temp"] = 20.0;
    device.jsonData_["b_temp"] = 21.0;
    int checks = 0;
    // Replaces the sink set in the constructor, so heldAtEveryCall is not updated here and the
    // mutex is probed directly at the end.
    standin::journal(device).sink = [&checks](const standin::HostCall& c) {
        // Throws on the first check alone; a pass that went on to b_temp would bring the count to
        // 2.
        if (c.op == "CheckThreshold" && ++checks == 1) throw std::runtime_error("host check failed");
    };
    EXPECT_THROW(device.RunCheckPass(), std::runtime_error);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(lock_free(device.jsonMutex_));
}

TEST_F(CheckPassTest, ModeFiveChecksTheFourMapsInOrderWithTheirDirection) {
    device.b_mode_ = config::kModeThresholdMaps;
    device.jsonData_["s"] = 30;
    // The fields are id, threshold, recovery value, alarm state and level. With the value 30, the
    // upper limit 25 and the lower limit 35 trip, while 40 and 10 do not.
    device.upThresholdMap_ = {{"s", {"ID001", 25.0f, 20.0f, false, 1}}};
    device.up2ThresholdMap_ = {{"s", {"ID002", 40.0f, 35.0f, false, 2}}};
    device.lowThresholdMap_ = {{"s", {"ID003", 35.0f, 38.0f, false, 3}}, {"t_missing", {"T003", 1.0f, 2.0f, false, 3}}};
    device.low2ThresholdMap_ = {{"s", {"ID004", 10.0f, 12.0f, false, 4}}};

    device.RunCheckPass();

    EXPECT_EQ(lines(standin::journal(device)),
              (std::vector<std::string>{
                  call("CheckThresholdBool", 1, "s", "ID001", "30", "当前值30高于阈值:25", true, 1),
                  call("CheckThresholdBool", 2, "s", "ID002", "30", "", false, 1),
                  call("CheckThresholdBool", 3, "s", "ID003", "30", "当前值30低于阈值:35", true, 1),
                  call("CheckThresholdBool", 4, "s", "ID004", "30", "", false, 1)}));
    // The state is written back into the map entry, where the next round finds it.
    EXPECT_TRUE(std::get<3>(device.upThresholdMap_.at("s")));
    EXPECT_TRUE(std::get<3>(device.lowThresholdMap_.at("s")));
    // Unlike mode 1, a signal missing from the snapshot is not added as null.
    EXPECT_FALSE(device.jsonData_.isMember("t_missing"));
    EXPECT_EQ(device.builds, 1);
    expect_lock_discipline();
}

TEST_F(CheckPassTest, ModeFiveWithEmptyMapsStillBuildsTheSnapshot) {
    device.b_mode_ = config::kModeThresholdMaps;
    device.aiSignalIdMap_ = {{"a_temp", {"ABCDEFGHIJKL", "室外温度"}}};
    // A mapped signal with a value is present, so a mode 1 check run by mistake would show in the
    // journal.
    device.jsonData_["a_temp"] = 20.0;
    device.RunCheckPass();
    EXPECT_EQ(device.builds, 1);
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

TEST_F(CheckPassTest, OtherModesNeitherBuildNorCheck) {
    device.aiSignalIdMap_ = {{"a_temp", {"ABCDEFGHIJKL", "室外温度"}}, {"b_missing", {"NOPQRSTUVWXY", "缺失"}}};
    // The value 20 is above this limit of 0, so a threshold check run in one of these modes would
    // leave a call.
    device.upThresholdMap_ = {{"a_temp", {"ID001", 0.0f, 0.0f, false, 1}}};
    device.jsonData_["a_temp"] = 20.0;
    for (int mode : {0, 2, 3, 4}) {
        device.b_mode_ = mode;
        device.RunCheckPass();
        // The count is not reset between modes, so a build in an earlier mode would fail here too.
        EXPECT_EQ(device.builds, 0) << "mode " << mode;
    }
    EXPECT_TRUE(standin::journal(device).calls.empty());
    EXPECT_FALSE(device.jsonData_.isMember("b_missing"));
}

}  // namespace
