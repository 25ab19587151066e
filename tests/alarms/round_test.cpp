// Whole poll rounds over an in-memory unit, the check pass as step 8 of the round, seen
// through the host journal in call order.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <json/reader.h>
#include "record/zel_Data_t.h"
#include "record/byte_order.h"
#include "standin/Journal.h"
#include "journal_lines.h"
#include "support/cycle.h"
#include "support/fake_clock.h"
#include "standin/DeviceState.h"

using journal_lines::call;
using journal_lines::lines;

namespace {

const std::string kOutdoor = "室外温度";  // input register 30003, /10
constexpr std::size_t kOutdoorAddress = 2;

class RoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::value = 1'700'000'000;
        wired.device.clock_ = &fake_clock::now;
        wired.unit.inputRegisters[kOutdoorAddress] = 253;  // 25.3 degrees
        wired.unit.inputs[2] = 1;                          // 10003 fan 2 fault
        wired.device.alarmSignalIdMap_ = {{"模块X-风机2故障", "ALM_FAN2"}, {"低液位故障", "ALM_LOW"}};
        wired.device.aiSignalIdMap_ = {{kOutdoor, {"ABCDEFGHIJKL", "室外温度显示"}},
                                       {"未知信号", {"NOPQRSTUVWXY", "未知"}}};
        wired.device.upThresholdMap_ = {{kOutdoor, {"T001", 25.0f, 20.0f, false, 2}}};
        wired.device.lowThresholdMap_ = {{kOutdoor, {"T003", 10.0f, 12.0f, false, 3}}};
    }

    // The host calls of one whole round, without the poll's twelve read requests.
    std::vector<std::string> round() {
        standin::journal(wired.device).clear();
        EXPECT_EQ(wired.cycle(), 12);
        std::vector<std::string> roundCalls;
        for (const std::string& line : lines(standin::journal(wired.device)))
            if (line.rfind("modbus_read", 0) != 0) roundCalls.push_back(line);
        return roundCalls;
    }
    std::string send_sp() const { return call("SendSP", 5156, record_hex(), 411, false); }
    std::string history() const { return call("SaveDeviceHistory", record_hex(), 411); }
    std::string record_hex() const { return standin::hex(record::bytes(wired.device.record_), record::kSize); }

    static Json::Value ids(std::initializer_list<const char*> list) {
        Json::Value array(Json::arrayValue);
        for (const char* id : list) array.append(id);
        return array;
    }

    WiredDevice wired;
    std::vector<std::string> calls;  // of the last round
};

TEST_F(RoundTest, ModeOneReportsAlarmsThenChecksAndReportsTheAnalogSignals) {
    alarms::AOSetting due;  // never reported: the period has run out
    due.periodEnable = true;
    due.periodMinutes = 5.0f;
    wired.device.aoReportSettings_ = {{"ABC6EFGH1JKL", due}};

    calls = round();
    EXPECT_EQ(calls, (std::vector<std::string>{
                           send_sp(), call("Reset"),
                           call("CheckThresholdBool", 2, "ALM_FAN2", "ALM_FAN2", "模块X-风机2故障",
                                "模块X-风机2故障", true, 1),
                           call("CheckThresholdBool", 2, "ALM_LOW", "ALM_LOW", "低液位故障",
                                "低液位故障", false, 2),
                           call("CheckThreshold", "ABC6EFGH1JKL", "室外温度显示", 25.3f, 1),
                           call("CheckAOReport", "ABCDEFGHIJKL", 25.3f),
                           call("DoBatchCheckThreshold", 3,
                                ids({"ALM_FAN2", "ALM_LOW", "ABC6EFGH1JKL"})),
                           history()}));
    EXPECT_TRUE(wired.device.jsonData_.isMember("未知信号"));
    EXPECT_TRUE(wired.device.jsonData_["未知信号"].isNull());

    // Next round: numbering starts again at 1; the report waits for its period.
    fake_clock::value += 60;
    wired.unit.inputRegisters[kOutdoorAddress] = 254;
    calls = round();
    EXPECT_EQ(calls, (std::vector<std::string>{
                           send_sp(), call("Reset"),
                           call("CheckThresholdBool", 2, "ALM_FAN2", "ALM_FAN2", "模块X-风机2故障",
                                "模块X-风机2故障", true, 1),
                           call("CheckThresholdBool", 2, "ALM_LOW", "ALM_LOW", "低液位故障",
                                "低液位故障", false, 2),
                           call("CheckThreshold", "ABC6EFGH1JKL", "室外温度显示", 25.4f, 1),
                           call("DoBatchCheckThreshold", 3,
                                ids({"ALM_FAN2", "ALM_LOW", "ABC6EFGH1JKL"})),
                           history()}));
}

TEST_F(RoundTest, ModeFiveChecksTheThresholdMapsAndKeepsTheirStateAcrossRounds) {
    wired.device.b_mode_ = config::kModeThresholdMaps;
    calls = round();
    EXPECT_EQ(calls, (std::vector<std::string>{
                           send_sp(), call("Reset"),
                           call("CheckThresholdBool", 2, kOutdoor, "T001", "25.2999992",
                                "当前值25.2999992高于阈值:25", true, 1),
                           call("CheckThresholdBool", 3, kOutdoor, "T003", "25.2999992", "", false, 1),
                           call("DoBatchCheckThreshold", 2, ids({"T001", "T003"})),
                           history()}));

    fake_clock::value += 10;
    wired.unit.inputRegisters[kOutdoorAddress] = 200;  // 20.0: the recovery value clears
    calls = round();
    EXPECT_EQ(calls, (std::vector<std::string>{
                           send_sp(), call("Reset"),
                           call("CheckThresholdBool", 2, kOutdoor, "T001", "20", "", false, 1),
                           call("CheckThresholdBool", 3, kOutdoor, "T003", "20", "", false, 1),
                           call("DoBatchCheckThreshold", 2, ids({"T001", "T003"})),
                           history()}));
    EXPECT_FALSE(wired.device.jsonData_.isMember("未知信号"));
}

TEST_F(RoundTest, ModeThreeRunsNoCheckPass) {
    wired.device.b_mode_ = config::kModeThresholdSignals;
    calls = round();
    EXPECT_EQ(calls, (std::vector<std::string>{
                           send_sp(), call("Reset"),
                           call("DoBatchCheckThreshold", 0, ids({})), history()}));
    EXPECT_TRUE(wired.device.jsonData_.isNull());
}

}  // namespace

namespace {

// The outdoor temperature as the host's checks received it in the last round: the mode-1
// check value, or the mode-5 value texts.
std::vector<std::string> outdoor_checks(const standin::Journal& journal) {
    std::vector<std::string> out;
    for (const standin::HostCall& c : journal.calls) {
        if (c.op == "CheckThreshold") out.push_back(journal_lines::text(c.args[2]));
        if (c.op == "CheckThresholdBool" && c.args[1] == kOutdoor) out.push_back(c.args[3].asString());
    }
    return out;
}

// The outdoor temperature in the snapshot text that command 801 hands the host.
double outdoor_in_801(zel& device) {
    std::vector<char> out(1 << 16);
    int actual = 0;
    testing::internal::CaptureStdout();  // "zel::DeviceIoControl 801"
    const int result = device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), actual);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    Json::Value snapshot;
    EXPECT_TRUE(Json::Reader().parse(std::string(out.data(), static_cast<std::size_t>(actual)), snapshot));
    return snapshot[kOutdoor].asDouble();
}

// A fast line, several units or `--interval 0` complete two rounds within one second: the
// second round's check pass and commands see its own record, not the first round's.
TEST_F(RoundTest, ASecondRoundInTheSameSecondChecksAndPublishesItsOwnValues) {
    for (int mode : {1, 5}) {
        SCOPED_TRACE(mode);
        wired.device.b_mode_ = mode;
        wired.unit.inputRegisters[kOutdoorAddress] = 253;
        round();
        wired.unit.inputRegisters[kOutdoorAddress] = 200;  // same second, new value
        round();
        const std::vector<std::string> expected =
            mode == config::kModeAlarmSignalMap ? std::vector<std::string>{"20.0"} : std::vector<std::string>{"20", "20"};
        EXPECT_EQ(outdoor_checks(standin::journal(wired.device)), expected);
        EXPECT_EQ(wired.device.jsonData_[kOutdoor].asDouble(), 20.0);
        EXPECT_EQ(outdoor_in_801(wired.device), 20.0);
    }
}

// A cache restore is a round of its own: a poll round in the same second publishes the
// unit's values, not the restored ones, and a restore after a round its record.
TEST_F(RoundTest, ARestoreAndARoundInTheSameSecondEachPublishTheirRecord) {
    zel_Data_t cached{};
    record::put_le16(record::bytes(cached) + offsetof(zel_Data_t, ir30003), 300);  // 30.0 degrees
    const auto restore = [&] {
        standin::journal(wired.device).clear();
        testing::internal::CaptureStdout();  // "rvSize is 3"
        EXPECT_EQ(wired.device.LoadFromCache(record::bytes(cached), static_cast<int>(record::kSize)), 1);
        testing::internal::GetCapturedStdout();
    };

    restore();
    EXPECT_EQ(outdoor_checks(standin::journal(wired.device)), std::vector<std::string>{"30.0"});
    EXPECT_EQ(outdoor_in_801(wired.device), 30.0);

    round();  // the unit holds 25.3
    EXPECT_EQ(outdoor_checks(standin::journal(wired.device)), std::vector<std::string>{journal_lines::text(25.3f)});
    EXPECT_EQ(outdoor_in_801(wired.device), static_cast<double>(25.3f));

    restore();
    EXPECT_EQ(outdoor_checks(standin::journal(wired.device)), std::vector<std::string>{"30.0"});
    EXPECT_EQ(outdoor_in_801(wired.device), 30.0);
}

}  // namespace
