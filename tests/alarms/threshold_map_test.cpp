// The mode-5 threshold map check: hysteresis over successive rounds, the report texts,
// and which snapshot members take part.
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "alarms/float_text.h"
#include "alarms/threshold_state.h"
#include "device/zel.h"
#include "journal_lines.h"
#include "standin/DeviceState.h"

using journal_lines::call;
using journal_lines::lines;

namespace {

// The same key names the member in the snapshot and the entry in the map, which is how a value
// finds its limits.
const std::string kSignal = "室外温度";

// One step of a case: the value put in the snapshot, then the report expected for it.
struct Round {
    double value;        // as the snapshot holds it
    const char* text;    // value text of the report
    bool raised;
    // Empty whenever raised is false. Otherwise it repeats the value text and the threshold, never
    // the recovery value, even while the value has already dropped back past the threshold.
    const char* message;
};

// The order of the rounds matters, as each one starts from the state the previous one left. With
// upper true an alarm raises at or above the threshold and clears at or below the recovery value;
// with false both directions are mirrored.
struct HysteresisCase {
    const char* name;
    bool upper;
    float threshold;
    float recovery;
    std::vector<Round> rounds;
};

// Holds nothing itself: the test body builds a new device and map for each case, so no alarm state
// passes between cases.
class HysteresisTest : public ::testing::TestWithParam<HysteresisCase> {};

// Every round reports once, whether the state changed or not; the state lives in the
// map entry from round to round.
TEST_P(HysteresisTest, ReportsEveryRoundWithTheStateOfThatRound) {
    const HysteresisCase& c = GetParam();
    zel device;
    // Built outside the loop so the raised flag, the fourth element, survives from round to round.
    // It starts unraised.
    config::ThresholdMap map{{kSignal, {"T001", c.threshold, c.recovery, false, 3}}};
    for (std::size_t i = 0; i < c.rounds.size(); ++i) {
        const Round& r = c.rounds[i];
        SCOPED_TRACE("round " + std::to_string(i + 1));
        device.jsonData_[kSignal] = r.value;
        // The whole journal is compared below, so calls of earlier rounds must go first or round 2
        // would show two lines.
        standin::journal(device).clear();
        device.CheckSignalThresholdMap(map, c.upper);
        EXPECT_EQ(lines(standin::journal(device)),
                  std::vector<std::string>{call("CheckThresholdBool", 3, kSignal, "T001", r.text,
                                                r.message, r.raised, 1)});
        // Checked in the map as well as in the report, because the next round decides from this
        // flag.
        EXPECT_EQ(std::get<3>(map.at(kSignal)), r.raised);
    }
}

// In the first case 34 comes three times and gives false, true, false: only the state before it
// differs. The case names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Limits, HysteresisTest,
    ::testing::Values(
        HysteresisCase{"upper35recovery33", true, 35.0f, 33.0f,
                       {{34, "34", false, ""},
                        {35, "35", true, "当前值35高于阈值:35"},
                        {34, "34", true, "当前值34高于阈值:35"},
                        {33, "33", false, ""},
                        {34, "34", false, ""}}},
        HysteresisCase{"lower10recovery12", false, 10.0f, 12.0f,
                       {{11, "11", false, ""},
                        {10, "10", true, "当前值10低于阈值:10"},
                        {11, "11", true, "当前值11低于阈值:10"},
                        {12, "12", false, ""}}},
        // Recovery above the threshold: raised at 36, cleared at 36 (<= 40), raised again.
        HysteresisCase{"recoveryAboveThreshold", true, 35.0f, 40.0f,
                       {{36, "36", true, "当前值36高于阈值:35"},
                        {36, "36", false, ""},
                        {36, "36", true, "当前值36高于阈值:35"},
                        {36, "36", false, ""}}},
        // The snapshot's double is compared and shown as the float it narrows to.
        HysteresisCase{"doubleShownAsFloat", true, 20.0f, 18.0f,
                       {{23.45, "23.4500008", true, "当前值23.4500008高于阈值:20"}}},
        HysteresisCase{"fractionalThreshold", false, 0.1f, 0.5f,
                       {{0.1, "0.100000001", true, "当前值0.100000001低于阈值:0.100000001"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here raised is the state before the value arrives and expected the state after it. The limits
// follow from upper in the loop.
struct StateRow {
    const char* name;
    bool upper;
    bool raised;
    float value;
    bool expected;
};

// Equality and not-a-number at both edges (threshold 35/10, recovery 33/12).
TEST(NextAlarmState, EdgesAndNotANumber) {
    // Ordered comparisons with not-a-number are false, so neither the raising nor the clearing
    // condition can hold and the earlier state is expected to stay.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<StateRow> rows = {
        {"upper equal threshold raises", true, false, 35.0f, true},
        {"upper just below threshold", true, false, 34.999f, false},
        {"upper equal recovery clears", true, true, 33.0f, false},
        {"upper just above recovery stays", true, true, 33.001f, true},
        {"upper nan keeps raised", true, true, nan, true},
        {"upper nan does not raise", true, false, nan, false},
        {"lower equal threshold raises", false, false, 10.0f, true},
        {"lower just above threshold", false, false, 10.001f, false},
        {"lower equal recovery clears", false, true, 12.0f, false},
        {"lower just below recovery stays", false, true, 11.999f, true},
        {"lower nan keeps raised", false, true, nan, true},
        {"lower nan does not raise", false, false, nan, false},
    };
    for (const StateRow& r : rows) {
        // The recovery value lies on the quiet side of the threshold, which leaves a band (33 to
        // 35, or 10 to 12) where the earlier state decides.
        const float threshold = r.upper ? 35.0f : 10.0f;
        const float recovery = r.upper ? 33.0f : 12.0f;
        EXPECT_EQ(alarms::next_alarm_state(r.raised, r.value, threshold, recovery, r.upper), r.expected)
            << r.name;
    }
}

// Nine significant digits are enough to tell any two floats apart, so 0.1f shows its rounding as
// 0.100000001, while 35 carries no trailing zeros.
TEST(FloatText, NineSignificantDigitsOfTheFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A sign on not-a-number is invisible to comparisons, so copysign sets it and the text has to
    // show it.
    const std::vector<std::pair<float, std::string>> rows = {
        {35.0f, "35"}, {35.5f, "35.5"}, {0.1f, "0.100000001"}, {23.45f, "23.4500008"},
        {-12.5f, "-12.5"}, {nan, "nan"}, {std::copysign(nan, -1.0f), "-nan"},
        {inf, "inf"}, {-inf, "-inf"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(alarms::float_text(value), text);
}

class ThresholdMapMembers : public ::testing::Test {
protected:
    zel device;
};

// Only numeric members take part; the others are passed over without a call, keep
// their entry's state, and the look-up adds nothing to the snapshot.
TEST_F(ThresholdMapMembers, OnlyNumericMembersAreCheckedAndSkippedStatesStay) {
    // The three entries to be skipped start raised on purpose: a member wrongly read as 0 would be
    // below 33 and clear its flag.
    config::ThresholdMap map{{"a_text", {"A001", 35.0f, 33.0f, true, 1}},
                             {"b_null", {"B001", 35.0f, 33.0f, true, 1}},
                             {"c_missing", {"C001", 35.0f, 33.0f, true, 1}},
                             {"d_integer", {"D001", 35.0f, 33.0f, false, 1}}};
    device.jsonData_["a_text"] = "无效值";
    // A null member is present, unlike c_missing, and so counts towards the size of 3 below.
    device.jsonData_["b_null"] = Json::Value();
    device.jsonData_["d_integer"] = 36;

    device.CheckSignalThresholdMap(map, true);

    EXPECT_EQ(lines(standin::journal(device)),
              std::vector<std::string>{call("CheckThresholdBool", 1, "d_integer", "D001", "36",
                                            "当前值36高于阈值:35", true, 1)});
    EXPECT_TRUE(std::get<3>(map.at("a_text")));
    EXPECT_TRUE(std::get<3>(map.at("b_null")));
    EXPECT_TRUE(std::get<3>(map.at("c_missing")));
    // The non-const operator[] of Json::Value inserts a null member for an unknown key; a look-up
    // through it would leave c_missing behind and make the size 4.
    EXPECT_FALSE(device.jsonData_.isMember("c_missing"));
    EXPECT_EQ(device.jsonData_.size(), 3u);

    // Numeric again above the recovery value: still raised, reported as such.
    device.jsonData_["a_text"] = 34.0;
    standin::journal(device).clear();
    device.CheckSignalThresholdMap(map, true);
    // d_integer still holds 36 and reports again, hence two calls. The 34 of a_text lies between
    // 33 and 35, so it can be raised only through the kept flag.
    ASSERT_EQ(standin::journal(device).calls.size(), 2u);
    EXPECT_EQ(lines(standin::journal(device))[0],
              call("CheckThresholdBool", 1, "a_text", "A001", "34", "当前值34高于阈值:35", true, 1));
}

// Nothing is written to the snapshot, so it is still null rather than an object. Values read as 0
// would be below 10 and fill the journal.
TEST_F(ThresholdMapMembers, NullSnapshotSkipsEveryEntry) {
    config::ThresholdMap map{{"x", {"X003", 10.0f, 12.0f, false, 2}},
                             {"y", {"Y003", 10.0f, 12.0f, true, 2}}};
    device.CheckSignalThresholdMap(map, false);
    EXPECT_TRUE(standin::journal(device).calls.empty());
    EXPECT_TRUE(device.jsonData_.isNull());
    EXPECT_TRUE(std::get<3>(map.at("y")));
}

// The pass is driven by the map, not the snapshot: a numeric member without an entry is never
// reported, in either direction.
TEST_F(ThresholdMapMembers, EmptyMapMakesNoCall) {
    device.jsonData_["x"] = 50;
    config::ThresholdMap map;
    device.CheckSignalThresholdMap(map, true);
    device.CheckSignalThresholdMap(map, false);
    EXPECT_TRUE(standin::journal(device).calls.empty());
}

// Entries go in key order, each with its own level, id and limit.
TEST_F(ThresholdMapMembers, EntriesInKeyOrderWithTheirOwnLevelAndId) {
    // Listed with b first, so that a coming first in the journal is due to the key order and not
    // the order of insertion.
    config::ThresholdMap map{{"b", {"B004", 5.0f, 8.0f, false, 4}},
                             {"a", {"A004", 20.0f, 25.0f, false, 1}}};
    // One value for both entries shows that each uses its own limit: 7.5 is below 20 and raises a,
    // but above 5 and leaves b clear.
    device.jsonData_["a"] = 7.5;
    device.jsonData_["b"] = 7.5;
    device.CheckSignalThresholdMap(map, false);
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // two calls.
    EXPECT_EQ(lines(standin::journal(device)),
              (std::vector<std::string>{
                  call("CheckThresholdBool", 1, "a", "A004", "7.5", "当前值7.5低于阈值:20", true, 1),
                  call("CheckThresholdBool", 4, "b", "B004", "7.5", "", false, 1)}));
}

}  // namespace
