// The value query serves no variable: it tells why, by the message of std::out_of_range.
// The present time comes from the device's clock, the same that stamps the rounds.
#include <stdexcept>
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include "device/zel.h"
#include "support/fake_clock.h"

namespace {

std::string query(const zel& device, unsigned index, const std::string& name) {
    try {
        device.Get_Value(index, name);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned a value";
}

struct Query {
    const char* label;
    bool round;        // a round completed (else nothing was ever read)
    long secondsLater; // clock at the query, from the round's time
    unsigned index;
    const char* name;
    const char* message;
};

void PrintTo(const Query& row, std::ostream* out) { *out << row.label; }

class ValueQueryTest : public ::testing::TestWithParam<Query> {};

TEST_P(ValueQueryTest, RaisesTheMessage) {
    const Query& q = GetParam();
    zel device;
    device.clock_ = &fake_clock::now;
    fake_clock::value = 1'700'000'000;
    if (q.round) {
        device.b_mode_ = config::kModeThresholdSignals;  // the round alone
        testing::internal::CaptureStdout();
        device.RoundDone();
        testing::internal::GetCapturedStdout();
    }
    fake_clock::value += q.secondsLater;
    EXPECT_EQ(query(device, q.index, q.name), q.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ValueQueryTest,
    ::testing::Values(Query{"before_any_round", false, 0, 0, "", "数据未就绪"},
                      Query{"before_any_round_any_argument", false, 3600, 7, "室外温度", "数据未就绪"},
                      Query{"right_after_the_round", true, 0, 0, "", "不支持变量"},
                      Query{"after_60_seconds_still_fresh", true, 60, 0, "x", "不支持变量"},
                      Query{"after_61_seconds_timed_out", true, 61, 0, "x", "数据已超时"},
                      Query{"an_hour_later", true, 3600, 0, "x", "数据已超时"},
                      Query{"clock_set_back", true, -600, 0, "x", "不支持变量"},
                      Query{"a_snapshot_member_is_not_served", true, 10, 3, "室外温度", "不支持变量"}),
    [](const auto& info) { return std::string(info.param.label); });

// A cached record makes the data ready, like a completed round.
TEST(ValueQueryCacheTest, CachedRecordIsReady) {
    zel device;
    device.clock_ = &fake_clock::now;
    fake_clock::value = 1'700'000'000;
    const zel_Data_t cached{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(device.LoadFromCache(record::bytes(cached), static_cast<int>(record::kSize)), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(query(device, 0, ""), "不支持变量");
    fake_clock::value += 61;
    EXPECT_EQ(query(device, 0, ""), "数据已超时");
}

}  // namespace
