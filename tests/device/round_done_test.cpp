// Round completion: stamp, hand-over, checks, batch, history; and the cache restore.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/posix_time.hpp>
#include "support/cycle.h"
#include "support/fake_clock.h"
#include "standin/DeviceState.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// Reads the text as UTC and counts the seconds since 1970, whatever TZ says. The device converts
// back to local time, so the stamps expected in these tests hold only where local time equals UTC.
std::time_t at(const char* text) {
    const ptime t = time_from_string(text);
    return static_cast<std::time_t>((t - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds());
}

// Each test gets a new device on the fake clock. The clock value is shared by all tests and is
// therefore set again here. The journal is cleared last, after InitSetting, so that it holds only
// the calls of the test itself.
struct RoundDoneTest : ::testing::Test {
    zel device;
    void SetUp() override {
        device.clock_ = &fake_clock::now;
        fake_clock::value = at("2024-03-05 07:04:09");
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 3;  // no check pass: the frame alone
        device.InitSetting(settings);
        standin::journal(device).clear();
    }
};

TEST_F(RoundDoneTest, CallsTheHostInOrder) {
    // Two entries put in before the round must come out as the batch size 2, both in the host call
    // and in the printed line, and be gone afterwards.
    device.ruleValues_.push_back(rule_value{"a", "A", 1.0f, 1, false});
    device.ruleValues_.push_back(rule_value{"b", "B", 2.0f, 1, true});
    standin::state(device).batchCheckResult = true;
    // Starts at 0 so that the 1 expected below can only come from the host's batch result, which
    // is set to true above.
    device.roundCheckFlag_ = 0;
    testing::internal::CaptureStdout();
    device.RoundDone();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(standin::journal(device).ops(),
              (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    const auto& sendSp = standin::journal(device).calls[0].args;
    EXPECT_EQ(sendSp[0].asInt(), 5156);
    EXPECT_EQ(sendSp[2].asUInt(), 411u);
    EXPECT_FALSE(sendSp[3].asBool());
    // Compared with the record as it stands after the round. The two agree only if the time stamp
    // was already written when SendSP got the bytes.
    EXPECT_EQ(sendSp[1].asString(), standin::hex(record::bytes(device.record_), 411));
    EXPECT_EQ(standin::journal(device).calls[2].args[0].asUInt(), 2u);
    EXPECT_EQ(standin::journal(device).calls[3].args[1].asUInt(), 411u);
    EXPECT_NE(out.find("rvSize is 2\n"), std::string::npos) << out;
    EXPECT_TRUE(device.ruleValues_.empty());
    EXPECT_EQ(device.roundCheckFlag_, 1);
    EXPECT_EQ(device.alarmSeq_, 1);
    EXPECT_TRUE(device.dataReady_);
}

TEST_F(RoundDoneTest, EmptyBatchIsStillEvaluated) {
    testing::internal::CaptureStdout();
    device.RoundDone();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("rvSize is 0\n"), std::string::npos);
    // SendSP and Reset come first, so the batch check is the third call, even with nothing in the
    // batch.
    EXPECT_EQ(standin::journal(device).calls[2].op, "DoBatchCheckThreshold");
    EXPECT_EQ(device.roundCheckFlag_, 0);
}

TEST_F(RoundDoneTest, StampsTheRecordWithTheSecondOfLastUpdate) {
    // An ordinary time with one-digit fields, the last day of a year and a leap day.
    for (const char* when : {"2024-03-05 07:04:09", "2024-12-31 23:59:05", "2000-02-29 00:00:00"}) {
        SCOPED_TRACE(when);
        fake_clock::value = at(when);
        device.RoundDone();
        EXPECT_EQ(device.lastUpdate_, time_from_string(when));
        const zel_Data_t& r = device.record_;
        const auto date = device.lastUpdate_.date();
        const auto day = device.lastUpdate_.time_of_day();
        // The year takes two bytes, low byte first: 2024 is 0x07E8, stored as 0xE8 at 404 and 0x07
        // at 405. The other fields take one byte each, from updateTime[2] on.
        EXPECT_EQ(record::le16(r, 404), date.year());
        EXPECT_EQ(r.updateTime[2], date.month());
        EXPECT_EQ(r.updateTime[3], date.day());
        EXPECT_EQ(r.updateTime[4], day.hours());
        EXPECT_EQ(r.updateTime[5], day.minutes());
        EXPECT_EQ(r.updateTime[6], day.seconds());
    }
}

TEST_F(RoundDoneTest, ATimeWithoutLocalTimeSendsNothing) {
    if (sizeof(std::time_t) < 8) GTEST_SKIP() << "every 32-bit calendar time has a local time";
    // The largest 64-bit second count lies in a year too large for the int in struct tm, so the
    // conversion to local time must fail.
    fake_clock::value = static_cast<std::time_t>(0x7FFFFFFFFFFFFFFF);
    const ptime before = device.lastUpdate_;
    try {
        device.RoundDone();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "could not convert calendar time to local time");
    }
    // The flag is set before the time is converted and stays set when that fails. The last update
    // time is assigned only after a successful conversion, and the host is called later still.
    EXPECT_TRUE(device.dataReady_);
    EXPECT_EQ(device.lastUpdate_, before);
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

TEST_F(RoundDoneTest, CacheTakesOnlyWholeRecords) {
    // One byte more than a record, so that the length 412 in the loop is backed by real memory.
    std::vector<std::uint8_t> cached(412);
    for (std::size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<std::uint8_t>(i * 13 + 5);
    for (int length : {0, 410, 412}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(device.LoadFromCache(cached.data(), length), 0);
    }
    // The length is right here, so only the null pointer can be the reason for the refusal.
    EXPECT_EQ(device.LoadFromCache(nullptr, 411), 0);
    EXPECT_TRUE(standin::journal(device).calls.empty());
    EXPECT_FALSE(device.dataReady_);

    EXPECT_EQ(device.LoadFromCache(cached.data(), 411), 1);
    EXPECT_TRUE(device.dataReady_);
    EXPECT_EQ(standin::journal(device).ops(),
              (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    // The cached data id stays until the next InitSetting; the time is the present one.
    EXPECT_EQ(std::vector<std::uint8_t>(record::bytes(device.record_), record::bytes(device.record_) + 404),
              std::vector<std::uint8_t>(cached.begin(), cached.begin() + 404));
    EXPECT_EQ(record::le16(device.record_, 404), 2024);
    // InitSetting writes the device's data id into the record, replacing the one that came from
    // the cache.
    device.dataId_ = 77;
    device.InitSetting(Json::Value());
    EXPECT_EQ(record::data_id(device.record_), 77u);

    const std::string text(reinterpret_cast<const char*>(cached.data()), 411);
    EXPECT_EQ(device.LoadFromCache(text), 1);
    EXPECT_EQ(device.LoadFromCache(text.substr(0, 410)), 0);
    // Only the two accepted restores ran a round, one through the pointer overload and one through
    // the string overload.
    EXPECT_EQ(standin::state(device).sendSpCount, 2u);
}

// Whatever the round's checks raise, the batch they filled is handed over, the history is
// stored and the batch emptied, round after round; the error still reaches the caller.
TEST_F(RoundDoneTest, AFailingCheckStillHandsOverStoresHistoryAndEmptiesTheBatch) {
    struct Row {
        const char* name;
        int mode;
        const char* raisingOp;  // host call that raises ("" for none)
        bool brokenSnapshot;    // the snapshot build raises
        unsigned int batch;     // what the checks put in the batch before the error
    };
    // The batch sizes follow from the two alarms and two thresholds set up below. If the second
    // alarm check raises, one entry is in; if the second threshold check raises, two alarms and
    // one threshold make 3. A snapshot that fails in mode 1 leaves the two alarms, in mode 5
    // nothing.
    const Row rows[] = {
        {"alarm evaluation: the host's alarm check raises", 1, "CheckThresholdBool", false, 1},
        {"check pass: the host's threshold check raises", 1, "CheckThreshold", false, 3},
        {"check pass: the snapshot build raises (mode 1)", 1, "", true, 2},
        {"check pass: the snapshot build raises (mode 5)", 5, "", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zel unit;
        unit.clock_ = &fake_clock::now;
        unit.b_mode_ = row.mode;
        unit.alarmSignalIdMap_ = {{"模块X-风机1故障", "ALM_FAN1"}, {"模块X-风机2故障", "ALM_FAN2"}};
        unit.aiSignalIdMap_ = {{"室外温度", {"ABCDEFGHIJKL", "室外温度"}}, {"总出液温度", {"MNOPQRSTUVWX", "出液"}}};
        const std::string raisingOp = row.raisingOp;
        int raised = 0;
        // The sink sees each host call as it is journalled and can raise in its place. With an
        // empty raisingOp no call matches, and the error comes from the snapshot alone.
        standin::journal(unit).sink = [&](const standin::HostCall& c) {
            // The second alarm check, or the second threshold check, fails: one call of
            // each kind has filled the batch by then.
            if (c.op == raisingOp && ++raised == 2) throw std::runtime_error("host check failed");
        };
        // The same device runs all three rounds, so entries left over from a failed round would
        // make the next batch too large.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            // The count starts again in each round; without this the second round would go on at 3
            // and never raise.
            raised = 0;
            if (row.brokenSnapshot) unit.jsonData_ = Json::Value("not an object");
            standin::journal(unit).clear();
            testing::internal::CaptureStdout();
            EXPECT_ANY_THROW(unit.RoundDone());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("rvSize is " + std::to_string(row.batch) + "\n"), std::string::npos) << out;
            const std::vector<std::string> ops = standin::journal(unit).ops();
            // Guards the step back by two from the end just below.
            ASSERT_GE(ops.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()),
                      (std::vector<std::string>{"DoBatchCheckThreshold", "SaveDeviceHistory"}));
            // The batch check is the last call but one, and its first argument is the number of
            // entries handed over.
            EXPECT_EQ(standin::journal(unit).calls[ops.size() - 2].args[0].asUInt(), row.batch);
            EXPECT_TRUE(unit.ruleValues_.empty());
            EXPECT_EQ(standin::state(unit).historyCount, static_cast<unsigned int>(round));
        }
    }
}

// The error is the check's own, passed on unchanged.
TEST_F(RoundDoneTest, TheChecksErrorReachesTheCaller) {
    device.b_mode_ = config::kModeAlarmSignalMap;
    // A string value instead of an object: access by key then raises Json::LogicError. The test
    // names that exact type, so an error replaced by a more general one on the way out would fail
    // it.
    device.jsonData_ = Json::Value("not an object");
    testing::internal::CaptureStdout();
    EXPECT_THROW(device.RoundDone(), Json::LogicError);
    testing::internal::GetCapturedStdout();
    // The history is stored once although the round ended with an error.
    EXPECT_EQ(standin::state(device).historyCount, 1u);
}

TEST(RoundDone, AnIncompleteCycleLeavesTheLastRoundAlone) {
    WiredDevice wired;
    wired.device.clock_ = &fake_clock::now;
    fake_clock::value = at("2024-03-05 07:04:09");
    wired.cycle();
    const ptime last = wired.device.lastUpdate_;
    fake_clock::value = at("2024-03-05 07:05:00");
    // Starts a second cycle a minute later and leaves its twelfth read without an answer, so the
    // timeout ends it just before completion.
    wired.answer_first(11);
    standin::master(wired.device).response_timeout();
    EXPECT_EQ(wired.device.lastUpdate_, last);
    EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
    // Index 5 is the minute: it is still the 4 of 07:04:09, not the 5 of the cycle that broke off.
    EXPECT_EQ(wired.device.record_.updateTime[5], 4);
}

}  // namespace
