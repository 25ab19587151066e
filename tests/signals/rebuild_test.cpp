// When the snapshot is rebuilt: once per round, the first request after construction
// always, never again in the same round; the lock is free again on every way out. And the
// update-time text from the record's stamp.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/writer.h>
#include "device/zel.h"
#include "signals/snapshot.h"
#include "record_writer.h"
#include "support/fake_clock.h"
#include "support/lock_probe.h"

namespace {


std::time_t at(const char* text) {
    const boost::posix_time::ptime t = boost::posix_time::time_from_string(text);
    return static_cast<std::time_t>((t - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds());
}

class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::value = at("2024-03-05 07:04:09");  // tests run with TZ=UTC
        device.clock_ = &fake_clock::now;
    }
    // A completed round, one second after the previous one.
    void round() {
        ++fake_clock::value;
        testing::internal::CaptureStdout();  // "rvSize is 0"
        device.RoundDone();
        testing::internal::GetCapturedStdout();
    }
    std::string power() { return device.jsonData_["开关机"].asString(); }

    zel device;
};

TEST_F(RebuildTest, FirstRequestAfterConstructionBuilds) {
    EXPECT_TRUE(device.jsonData_.isNull());
    put(device.record_, 1, 1);
    device.GenJsonData();
    EXPECT_EQ(power(), "开机");
    EXPECT_EQ(device.snapshotTime_, device.lastUpdate_);
    EXPECT_TRUE(lock_free(device.jsonMutex_));
}

// Mode 3 builds nothing at round end: the first request of a round builds from the record
// as it stands then, later requests of the round get that snapshot unchanged.
TEST_F(RebuildTest, OncePerRoundOnRequest) {
    device.b_mode_ = config::kModeThresholdSignals;
    round();
    EXPECT_TRUE(device.jsonData_.isNull());
    put(device.record_, 1, 1);
    device.GenJsonData();
    EXPECT_EQ(power(), "开机");
    put(device.record_, 1, 0);  // the next cycle is overwriting the record
    device.GenJsonData();
    EXPECT_EQ(power(), "开机");
    EXPECT_TRUE(lock_free(device.jsonMutex_));  // released on the early way out too
    round();
    device.GenJsonData();
    EXPECT_EQ(power(), "关机");
}

// Modes 1 and 5 build at round end; a command in the same round gets that round's values.
TEST_F(RebuildTest, RoundEndBuildsInModes1And5) {
    for (int mode : {1, 5}) {
        SCOPED_TRACE(mode);
        device.b_mode_ = mode;
        put(device.record_, 1, 1);
        round();
        EXPECT_EQ(power(), "开机");
        put(device.record_, 1, 0);
        device.GenJsonData();  // as commands 801 and 803 do
        EXPECT_EQ(power(), "开机");
        round();
        EXPECT_EQ(power(), "关机");
    }
}

TEST_F(RebuildTest, CacheRestoreIsARound) {
    zel_Data_t cached{};
    put(cached, 1, 1);
    put(cached, 30003, 253);
    EXPECT_EQ(device.LoadFromCache(record::bytes(cached), static_cast<int>(record::kSize)), 1);
    EXPECT_EQ(power(), "开机");
    EXPECT_EQ(device.jsonData_["室外温度"].asDouble(), 25.299999237060547);
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), "2024-3-5 7:4:9");  // stamped on restore
}

// A build that fails part-way passes the error on and frees the lock. The round does not
// count as built: the next request builds again rather than serve the mixed snapshot.
TEST_F(RebuildTest, FailedBuildIsTriedAgain) {
    const boost::posix_time::ptime before = device.snapshotTime_;
    device.jsonData_ = Json::Value("not an object");
    EXPECT_THROW(device.GenJsonData(), Json::LogicError);
    EXPECT_TRUE(lock_free(device.jsonMutex_));
    EXPECT_EQ(device.snapshotTime_, before);
    EXPECT_THROW(device.GenJsonData(), Json::LogicError);  // the cause persists: so does the error

    device.jsonData_ = Json::Value();
    put(device.record_, 1, 1);
    device.GenJsonData();
    EXPECT_EQ(power(), "开机");
    EXPECT_EQ(device.jsonData_.size(), 157u);
    EXPECT_EQ(device.snapshotTime_, device.lastUpdate_);
}

TEST_F(RebuildTest, RoundStampGivesTheUpdateTime) {
    fake_clock::value = at("2024-12-31 23:59:04");
    round();
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), "2024-12-31 23:59:5");
}

// A rebuild assigns each member where the first build found it; what it gives is what a
// build by name gives, text for text, round after round, also once the snapshot was
// replaced under it (a copy put in its place, emptied, not an object for a while).
TEST_F(RebuildTest, RebuildThroughHandlesMatchesBuildByName) {
    struct Step {
        const char* what;
        int reference;
        unsigned value;
        void (*replace)(Json::Value& snapshot);
    };
    const Step steps[] = {
        {"first build", 1, 1, nullptr},
        {"a coil changes", 1, 0, nullptr},
        {"a scaled register", 30003, 253, nullptr},
        {"an alarm bit", 10001, 1, nullptr},
        {"a copy in its place", 30003, 254, [](Json::Value& s) { s = Json::Value(s); }},
        {"emptied", 1, 1, [](Json::Value& s) { s = Json::Value(); }},
        {"an object of other members", 1, 0,
         [](Json::Value& s) {
             s = Json::Value(Json::objectValue);
             s["其他"] = 1;
         }},
        {"members added by look-ups", 30003, 7, [](Json::Value& s) { s["未知"]; }},
    };
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.replace != nullptr) step.replace(device.jsonData_);
        put(device.record_, step.reference, step.value);
        round();
        device.GenJsonData();
        Json::Value byName = device.jsonData_;  // the members that look-ups added stay
        signals::assign_snapshot(device.record_, byName);
        EXPECT_EQ(Json::writeString(compact, device.jsonData_), Json::writeString(compact, byName));
    }
    EXPECT_EQ(device.jsonData_["室外温度"].asDouble(), 0.699999988079071);  // 7 / 10 in single precision
    EXPECT_EQ(device.jsonData_["其他"].asInt(), 1);
    EXPECT_TRUE(device.jsonData_["未知"].isNull());
    EXPECT_EQ(device.jsonData_.size(), 159u);
}

struct Stamp {
    std::vector<std::uint8_t> bytes;  // year (low, high), month, day, hour, minute, second
    const char* text;
};

void PrintTo(const Stamp& row, std::ostream* out) { *out << row.text; }

class UpdateTimeTest : public ::testing::TestWithParam<Stamp> {};

TEST_P(UpdateTimeTest, PlainDecimalWithoutPadding) {
    zel device;
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), device.record_.updateTime);
    device.GenJsonData();
    EXPECT_EQ(device.jsonData_["更新时间"], Json::Value(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Stamps, UpdateTimeTest,
                         ::testing::Values(Stamp{{0, 0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
                                           Stamp{{0xE8, 0x07, 3, 5, 7, 4, 9}, "2024-3-5 7:4:9"},
                                           Stamp{{0xE8, 0x07, 12, 31, 23, 59, 5}, "2024-12-31 23:59:5"},
                                           Stamp{{0xFF, 0xFF, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"}));

}  // namespace
