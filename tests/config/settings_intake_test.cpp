// "appSetting" / "b_mode" through a real device: the mode, its log line, the loader it
// selects, and the master's settings last.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <string>
#include <vector>
#include <json/value.h>
#include <boost/property_tree/ini_parser.hpp>
#include "settings_device.h"

namespace {

using testing::ElementsAreArray;

// What a device in a directory without map files prints in mode 1, mode 3 and mode 5.
const std::vector<std::string> kMode1NoFile = {"data_id:17 model:zel b ini not found",
                                               "parse ini/yaml filename:"};

struct ModeRow {
    const char* name;
    const char* settings;
    int mode;
    std::vector<std::string> lines;
    bool raises;  // Json::LogicError, before the master sees the settings
};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const ModeRow kModeRows[] = {
    {"Number5", R"({"appSetting": {"b_mode": 5}})", 5, {"InitSetting 17 b_mode_:5"}, false},
    {"String5", R"({"appSetting": {"b_mode": "5"}})", 5, {"InitSetting 17 b_mode_:5"}, false},
    {"DigitThenLetters", R"({"appSetting": {"b_mode": "5abc"}})", 5, {"InitSetting 17 b_mode_:5"}, false},
    {"BlanksAndSign", R"({"appSetting": {"b_mode": "  +5"}})", 5, {"InitSetting 17 b_mode_:5"}, false},
    {"Real", R"({"appSetting": {"b_mode": 5.9}})", 5, {"InitSetting 17 b_mode_:5"}, false},
    {"Letters", R"({"appSetting": {"b_mode": "abc"}})", 0, {"InitSetting 17 b_mode_:0"}, false},
    {"True", R"({"appSetting": {"b_mode": true}})", 0, {"InitSetting 17 b_mode_:0"}, false},
    {"Two", R"({"appSetting": {"b_mode": 2}})", 2, {"InitSetting 17 b_mode_:2"}, false},
    {"Three", R"({"appSetting": {"b_mode": 3}})", 3, {"InitSetting 17 b_mode_:3", "here 1"}, false},
    {"StringOne", R"({"appSetting": {"b_mode": "1"}})", 1,
     join({"InitSetting 17 b_mode_:1"}, kMode1NoFile), false},
    {"Beyond32Bits", R"({"appSetting": {"b_mode": "99999999999"}})", 2147483647,
     {"InitSetting 17 b_mode_:2147483647"}, false},
    {"NoAppSetting", R"({})", 1, kMode1NoFile, false},
    {"AppSettingNotObject", R"({"appSetting": 5})", 1, kMode1NoFile, false},
    {"AppSettingNull", R"({"appSetting": null})", 1, kMode1NoFile, false},
    {"ModeMissing", R"({"appSetting": {"mode": 5}})", 1, kMode1NoFile, false},
    {"ModeNull", R"({"appSetting": {"b_mode": null}})", 1, kMode1NoFile, false},
    {"ModeArray", R"({"appSetting": {"b_mode": [5]}})", 1, {}, true},
    {"ModeObject", R"({"appSetting": {"b_mode": {"v": 5}}})", 1, {}, true},
};

class ModeIntake : public SettingsDevice, public testing::WithParamInterface<ModeRow> {};

TEST_P(ModeIntake, SetsTheModeAndRunsItsLoader) {
    const ModeRow& row = GetParam();
    const Json::Value settings = with_master(row.settings);
    if (row.raises)
        EXPECT_THROW(device.InitSetting(settings), Json::LogicError);
    else
        device.InitSetting(settings);
    EXPECT_EQ(device.b_mode_, row.mode);
    EXPECT_THAT(out.lines(), ElementsAreArray(row.lines));
    EXPECT_EQ(master_took_settings(), !row.raises);
    EXPECT_EQ(record::data_id(device.record_), kDataId);
}

INSTANTIATE_TEST_SUITE_P(Rows, ModeIntake, testing::ValuesIn(kModeRows),
                         [](const testing::TestParamInfo<ModeRow>& info) { return info.param.name; });

using ModeLifecycle = SettingsDevice;

const char* const kMode5Settings = R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {
    "t": {"ID": "9001", "SignalName": "室外温度", "UpValue": 40, "UpReconverValue": 38, "UpAlarmLevel": 2}}})";

// A call without "b_mode" keeps the mode and runs its loader again: mode 5 starts from
// empty maps.
TEST_F(ModeLifecycle, ALaterCallWithoutModeKeepsItAndReloads) {
    device.InitSetting(with_master(kMode5Settings));
    ASSERT_EQ(device.upThresholdMap_.size(), 1u);
    out.clear();

    device.InitSetting(parse(R"({"thresholdSetting": {}})"));
    EXPECT_EQ(device.b_mode_, 5);
    EXPECT_TRUE(device.upThresholdMap_.empty());
    EXPECT_TRUE(out.lines().empty());
}

// Each call loads only its own mode's maps; the others stay as they were.
TEST_F(ModeLifecycle, SwitchingModesKeepsTheEarlierMaps) {
    write_file("ini/17.ini", "[AI]\n室外温度 = 140800300001,室外温度\n[ALARM]\n模块X-火警 = 140810100012\n");
    device.InitSetting(parse("{}"));
    device.InitSetting(parse(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"m": {"ID": "7"}}})"));
    device.InitSetting(parse(kMode5Settings));
    device.InitSetting(with_master(R"({"appSetting": {"b_mode": 2}, "thresholdSetting": {}})"));

    EXPECT_EQ(device.b_mode_, 2);
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 1u);
    EXPECT_EQ(device.thresholdSignalIdMap_.at("m"), ";7;;");
    EXPECT_EQ(device.upThresholdMap_.size(), 1u);  // mode 2 loads nothing, clears nothing
    EXPECT_TRUE(master_took_settings());
}

// A map file the reader rejects ends the call before the master takes its settings.
TEST_F(ModeLifecycle, AMalformedMapFileStopsBeforeTheMaster) {
    write_file("ini/17.ini", "[AI\n");
    EXPECT_THROW(device.InitSetting(with_master("{}")), boost::property_tree::ini_parser::ini_parser_error);
    EXPECT_FALSE(master_took_settings());
}

}  // namespace
