// "thresholdSetting" through a real device: the four threshold maps of mode 5 and the
// logged signal table of mode 3.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <limits>
#include <string>
#include <vector>
#include <json/value.h>
#include "settings_device.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using Entry = config::ThresholdEntry;

// Checks what one InitSetting call leaves behind for a given "thresholdSetting" text. In mode 5
// each limit goes into its own map under the member's SignalName, as an entry of extended ID,
// value, recovery value, alarm flag and level. In mode 3 each object member is logged and joined
// into one text under its own name. The settings carry the master's slave address, and the master
// takes it last, so master_took_settings() also tells whether the call ran to its end.
class ThresholdMaps : public SettingsDevice {
protected:
    // Mode-5 settings around a "thresholdSetting" object text.
    void load(const std::string& section) {
        // The section is pasted in as raw JSON, so a test can pass an array, a text or null as
        // well as an object. The final "}" closes the outer settings object, not the section.
        device.InitSetting(with_master(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": )" + section + "}"));
    }
};

TEST_F(ThresholdMaps, ACompleteSignalFillsAllFourMaps) {
    load(R"({"outdoor": {"ID": "1408003", "SignalName": "室外温度",
        "UpValue": 45, "UpReconverValue": "43.5", "UpAlarmLevel": 2,
        "Up2Value": 50.25, "Up2ReconverValue": 48, "Up2AlarmLevel": "3",
        "LowValue": "-5", "LowReconverValue": -3, "LowAlarmLevel": 1,
        "Low2Value": -10, "Low2ReconverValue": "-8", "Low2AlarmLevel": 4}})");
    // The key is SignalName, not the member name "outdoor". The limit's suffix is appended to the
    // ID: "1408003" gives "1408003001" here, and 002, 003 and 004 for the second upper, lower and
    // second lower limits. Numbers and numeric texts give the same result, so "43.5" is stored as
    // 43.5.
    EXPECT_THAT(device.upThresholdMap_, ElementsAre(Pair("室外温度", Entry{"1408003001", 45.0f, 43.5f, false, 2})));
    EXPECT_THAT(device.up2ThresholdMap_, ElementsAre(Pair("室外温度", Entry{"1408003002", 50.25f, 48.0f, false, 3})));
    EXPECT_THAT(device.lowThresholdMap_, ElementsAre(Pair("室外温度", Entry{"1408003003", -5.0f, -3.0f, false, 1})));
    EXPECT_THAT(device.low2ThresholdMap_, ElementsAre(Pair("室外温度", Entry{"1408003004", -10.0f, -8.0f, false, 4})));
    // Loading thresholds prints nothing of its own; the single line is the mode's.
    EXPECT_THAT(out.lines(), ElementsAre("InitSetting 17 b_mode_:5"));
    EXPECT_TRUE(master_took_settings());
}

struct LimitRow {
    const char* name;
    const char* limit;  // the upper limit's members, JSON text
    // When this is false the three fields after it are not compared, and their zeros are only
    // fillers.
    bool stored;
    float value;
    float recover;
    int level;
};

// A limit is stored only if value, recovery value and level are all present, not null and not
// empty text. A number 0 counts as present, so level 0 is stored. Texts are read up to the first
// character that does not fit: "12.5abc" gives 12.5, "1e1" gives 10 and "abc" gives 0. "1e40" is
// beyond the range of float and becomes infinity. The key must be spelled "UpReconverValue"; with
// "UpRecoverValue" the limit counts as incomplete.
const LimitRow kLimitRows[] = {
    {"Numbers", R"("UpValue": 12.5, "UpReconverValue": 11, "UpAlarmLevel": 2)", true, 12.5f, 11.0f, 2},
    {"LeadingNumberOfTexts", R"("UpValue": "12.5abc", "UpReconverValue": "  7", "UpAlarmLevel": "3.9")", true,
     12.5f, 7.0f, 3},
    {"RealLevelCutAtThePoint", R"("UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 2.7)", true, 1.0f, 1.0f, 2},
    {"NoNumberGivesZero", R"("UpValue": "abc", "UpReconverValue": "1e1", "UpAlarmLevel": "-2")", true, 0.0f,
     10.0f, -2},
    {"BooleansAreTexts", R"("UpValue": true, "UpReconverValue": false, "UpAlarmLevel": "1")", true, 0.0f, 0.0f, 1},
    {"NarrowedToFloat", R"("UpValue": 0.1, "UpReconverValue": "1e40", "UpAlarmLevel": 0)", true, 0.1f,
     std::numeric_limits<float>::infinity(), 0},
    {"EmptyValue", R"("UpValue": "", "UpReconverValue": 1, "UpAlarmLevel": 1)", false, 0, 0, 0},
    {"EmptyLevel", R"("UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": "")", false, 0, 0, 0},
    {"NullRecover", R"("UpValue": 1, "UpReconverValue": null, "UpAlarmLevel": 1)", false, 0, 0, 0},
    {"NoLevel", R"("UpValue": 1, "UpReconverValue": 1)", false, 0, 0, 0},
    {"KeyNameCase", R"("UpValue": 1, "UpRecoverValue": 1, "UpAlarmLevel": 1)", false, 0, 0, 0},
};

class ThresholdLimit : public ThresholdMaps, public testing::WithParamInterface<LimitRow> {};

// The second lower limit is complete in every row: an incomplete upper one takes
// nothing else with it.
TEST_P(ThresholdLimit, IsStoredOnlyWhenCompleteAndConvertedLikeStrtod) {
    const LimitRow& row = GetParam();
    // The row's text lands between two commas that are already here, so a row must neither start
    // nor end with one.
    load(std::string(R"({"s": {"ID": "77", "SignalName": "总回气压力", )") + row.limit +
         R"(, "Low2Value": 1, "Low2ReconverValue": 2, "Low2AlarmLevel": 3}})");
    if (row.stored)
        EXPECT_THAT(device.upThresholdMap_,
                    ElementsAre(Pair("总回气压力", Entry{"77001", row.value, row.recover, false, row.level})));
    else
        EXPECT_THAT(device.upThresholdMap_, IsEmpty());
    // The fixed members give ID "77" plus "004", whatever the row's upper limit does.
    EXPECT_THAT(device.low2ThresholdMap_, ElementsAre(Pair("总回气压力", Entry{"77004", 1.0f, 2.0f, false, 3})));
    EXPECT_THAT(device.up2ThresholdMap_, IsEmpty());
    EXPECT_THAT(device.lowThresholdMap_, IsEmpty());
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ThresholdLimit, testing::ValuesIn(kLimitRows),
                         [](const testing::TestParamInfo<LimitRow>& info) { return info.param.name; });

TEST_F(ThresholdMaps, MembersWithoutIdOrNameAreSkipped) {
    // Members b to e each carry a complete upper limit, so only the missing, empty or null ID or
    // name can keep them out. A numeric ID is accepted through its text form: 9 becomes "9" and
    // then "9001".
    load(R"({
        "a_number": 5,
        "b_no_id": {"SignalName": "A", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "c_empty_id": {"ID": "", "SignalName": "B", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "d_null_name": {"ID": "1", "SignalName": null, "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "e_empty_name": {"ID": "1", "SignalName": "", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "f_number_id": {"ID": 9, "SignalName": "C", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1}})");
    EXPECT_THAT(device.upThresholdMap_, ElementsAre(Pair("C", Entry{"9001", 1.0f, 1.0f, false, 1})));
}

// Members are visited by name: "b" comes after "a" and replaces the limits it defines.
TEST_F(ThresholdMaps, ALaterMemberOverwritesTheLimitsItDefines) {
    load(R"({
        "b": {"ID": "B", "SignalName": "S", "UpValue": 20, "UpReconverValue": 19, "UpAlarmLevel": 2,
              "LowValue": 1, "LowReconverValue": 2},
        "a": {"ID": "A", "SignalName": "S", "UpValue": 10, "UpReconverValue": 9, "UpAlarmLevel": 1,
              "LowValue": 3, "LowReconverValue": 4, "LowAlarmLevel": 5}})");
    EXPECT_THAT(device.upThresholdMap_, ElementsAre(Pair("S", Entry{"B001", 20.0f, 19.0f, false, 2})));
    // The lower limit of "b" has no level, so it is not stored and does not erase the one from
    // "a". One signal can thus hold limits with IDs from different members, here B001 and A003.
    EXPECT_THAT(device.lowThresholdMap_, ElementsAre(Pair("S", Entry{"A003", 3.0f, 4.0f, false, 5})));
}

// Each mode-5 call starts from empty maps, whatever the settings hold; the alarm state of
// an entry starts over too.
TEST_F(ThresholdMaps, EveryCallStartsFromEmptyMaps) {
    const std::string both = R"({
        "x": {"ID": "1", "SignalName": "X", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "y": {"ID": "2", "SignalName": "Y", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1}})";
    load(both);
    // Sets the alarm flag by hand, so that the reload below can show it is not carried over.
    std::get<3>(device.upThresholdMap_.at("X")) = true;
    // Y returns without its upper limit and X not at all; both upper entries must go, which
    // merging into the old maps would not achieve.
    load(R"({"y": {"ID": "2", "SignalName": "Y", "LowValue": 1, "LowReconverValue": 1, "LowAlarmLevel": 1}})");
    EXPECT_THAT(device.upThresholdMap_, IsEmpty());
    EXPECT_THAT(device.lowThresholdMap_, ElementsAre(Pair("Y", Entry{"2003", 1.0f, 1.0f, false, 1})));

    load(both);
    EXPECT_FALSE(std::get<3>(device.upThresholdMap_.at("X")));
    for (const char* section : {"[1, 2]", "\"text\"", "null"}) {
        load(section);
        EXPECT_THAT(device.upThresholdMap_, IsEmpty()) << section;
    }
    // Here the section is absent altogether, which must empty the maps just as a null one does.
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 5}})"));
    EXPECT_THAT(device.upThresholdMap_, IsEmpty());
}

// A value without a text form ends the call; members visited before it keep their limits.
TEST_F(ThresholdMaps, AnUnconvertibleValueRaisesAndKeepsEarlierMembers) {
    // JsonCpp raises LogicError when an array or object is asked for its text. "a" is visited
    // first and is already stored when "b" raises, and nothing rolls it back.
    EXPECT_THROW(load(R"({
        "a": {"ID": "1", "SignalName": "A", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
        "b": {"ID": "2", "SignalName": "B", "UpValue": [1], "UpReconverValue": 1, "UpAlarmLevel": 1}})"),
                 Json::LogicError);
    EXPECT_THAT(device.upThresholdMap_, ElementsAre(Pair("A", Entry{"1001", 1.0f, 1.0f, false, 1})));
    EXPECT_FALSE(master_took_settings());

    // The ID is converted even though this member defines no limit, so a bad ID raises on its own.
    EXPECT_THROW(load(R"({"a": {"ID": {"x": 1}, "SignalName": "A"}})"), Json::LogicError);
}

class ThresholdSignals : public SettingsDevice {
protected:
    // Takes the whole settings text, unlike the mode-5 helper, so that a later call can leave out
    // "b_mode" and stay in mode 3.
    void load(const std::string& settings) { device.InitSetting(with_master(settings)); }
};

TEST_F(ThresholdSignals, PrintsEachMemberAndKeepsItsComposite) {
    // The level and value maps are keyed by member name, not by SignalName, and are filled
    // beforehand to show that the log line reads them.
    device.signalLevelMap_["a_full"] = 2;
    device.signalValueMap_["a_full"] = 1.5f;
    device.signalValueMap_["e_big"] = 1234567.0f;
    load(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
        "e_big": {"NMAlarmID": "", "ID": "I5", "SignalNumber": "", "SignalName": ""},
        "d_partial": {"ID": "I4"},
        "c_number": 5,
        "b_empty": {},
        "a_full": {"NMAlarmID": "N1", "ID": "I1", "SignalNumber": 7, "SignalName": "室外温度"}}})");
    // Lines follow the order of member names, not that of the text. A missing key is reported and
    // leaves its piece empty, as in ";I4;;", while an empty text leaves the same gap without a
    // report. A missing SignalName is not reported. "c_number" is no object, so it gets only its
    // "here" line. Values print with six significant digits, so 1234567 shows as 1.23457e+06.
    EXPECT_THAT(out.lines(), ElementsAre("InitSetting 17 b_mode_:3", "here 1", "here 2",
                                         "here a_full", "ostrel:a_full:N1;I1;7; level:2 value:1.5",
                                         "here b_empty", "17 NMAlarmID is missing", "17 ID is missing",
                                         "17 SignalNumber is missing", "ostrel:b_empty:;;; level:0 value:0",
                                         "here c_number",
                                         "here d_partial", "17 NMAlarmID is missing", "17 SignalNumber is missing",
                                         "ostrel:d_partial:;I4;; level:0 value:0",
                                         "here e_big", "ostrel:e_big:;I5;; level:0 value:1.23457e+06"));
    EXPECT_THAT(device.thresholdSignalIdMap_,
                ElementsAre(Pair("a_full", "N1;I1;7;"), Pair("b_empty", ";;;"), Pair("d_partial", ";I4;;"),
                            Pair("e_big", ";I5;;")));
    // A name is kept whenever the key is present, even if empty; "b_empty" and "d_partial" have no
    // such key and get no entry.
    EXPECT_THAT(device.thresholdSignalNameMap_, ElementsAre(Pair("a_full", "室外温度"), Pair("e_big", "")));
    // The host's maps gain every object member, with 0, and nothing else.
    EXPECT_THAT(device.signalLevelMap_,
                ElementsAre(Pair("a_full", 2), Pair("b_empty", 0), Pair("d_partial", 0), Pair("e_big", 0)));
    EXPECT_THAT(device.signalValueMap_, ElementsAre(Pair("a_full", 1.5f), Pair("b_empty", 0.0f),
                                                    Pair("d_partial", 0.0f), Pair("e_big", 1234567.0f)));
    EXPECT_THAT(device.upThresholdMap_, IsEmpty());
    EXPECT_TRUE(master_took_settings());
}

TEST_F(ThresholdSignals, WithoutASectionOnlyTheFirstLine) {
    for (const char* settings : {R"({"appSetting": {"b_mode": 3}})",
                                 R"({"appSetting": {"b_mode": 3}, "thresholdSetting": null})"}) {
        // Captured lines accumulate over calls, so each round starts by dropping the previous
        // ones.
        out.clear();
        load(settings);
        EXPECT_THAT(out.lines(), ElementsAre("InitSetting 17 b_mode_:3", "here 1")) << settings;
    }
    EXPECT_THAT(device.thresholdSignalIdMap_, IsEmpty());
    EXPECT_TRUE(master_took_settings());
}

// Only an object has named members to keep; any other section is passed over.
TEST_F(ThresholdSignals, ASectionOfAnotherTypeListsNothing) {
    load(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": [{"ID": "1"}]})");
    // "here 2" shows that a section is present and not null, whatever its type; the per-member
    // lines need an object.
    EXPECT_THAT(out.lines(), ElementsAre("InitSetting 17 b_mode_:3", "here 1", "here 2"));
    EXPECT_THAT(device.thresholdSignalIdMap_, IsEmpty());
    EXPECT_THAT(device.signalLevelMap_, IsEmpty());
    EXPECT_TRUE(master_took_settings());
}

// Nothing is ever removed; a member that comes again is overwritten.
TEST_F(ThresholdSignals, ASecondCallOnlyAddsAndOverwrites) {
    load(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
        "a": {"NMAlarmID": "1", "ID": "2", "SignalNumber": "3", "SignalName": "A"},
        "b": {"NMAlarmID": "4", "ID": "5", "SignalNumber": "6", "SignalName": "B"}}})");
    // Without "b_mode" the device stays in mode 3. "b" comes without a SignalName this time, so
    // its composite is replaced while its name "B" remains.
    load(R"({"thresholdSetting": {"b": {"NMAlarmID": "7", "ID": "8", "SignalNumber": "9"}}})");
    EXPECT_THAT(device.thresholdSignalIdMap_, ElementsAre(Pair("a", "1;2;3;"), Pair("b", "7;8;9;")));
    EXPECT_THAT(device.thresholdSignalNameMap_, ElementsAre(Pair("a", "A"), Pair("b", "B")));
}

TEST_F(ThresholdSignals, AnUnconvertibleValueRaisesAfterTheEarlierMembers) {
    EXPECT_THROW(load(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
        "a": {"NMAlarmID": "1", "ID": "2", "SignalNumber": "3"},
        "b": {"NMAlarmID": "4", "ID": [5], "SignalNumber": "6", "SignalName": "B"}}})"),
                 Json::LogicError);
    EXPECT_THAT(device.thresholdSignalIdMap_, ElementsAre(Pair("a", "1;2;3;")));
    // The name of "b" is stored before its ID is converted, so it survives the exception although
    // the composite was never stored. After a failed call the two maps can therefore hold
    // different members.
    EXPECT_THAT(device.thresholdSignalNameMap_, ElementsAre(Pair("b", "B")));
    EXPECT_FALSE(master_took_settings());
}

}  // namespace
