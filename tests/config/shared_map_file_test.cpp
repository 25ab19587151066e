// Devices that read the same map file share one parsed copy of its tables: each prints
// the lines it always printed, a device's own change stays its own, a file with other
// bytes is parsed anew, settings taken again add to what the device holds.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <string>
#include <vector>
#include <boost/property_tree/exceptions.hpp>
#include "settings_device.h"

namespace {

using testing::ElementsAre;

constexpr const char* kIni =
    "[AI]\n"
    "室外温度 = 140800300001,室外温度显示\n"
    "[ALARM]\n"
    "模块X-火警 = 140810100012\n"
    "低液位故障 = 140810100013,低液位\n";

class SharedMapFile : public SettingsDevice {
protected:
    // A second device of the same type: it finds the same ./ini/zel.* file.
    std::vector<std::string> load(zel& unit) {
        out.clear();
        unit.InitSetting(with_master(R"({"appSetting": {"b_mode": 1}})"));
        return out.lines();
    }
};

TEST_F(SharedMapFile, SameFileOneCopyAndTheSameLinesForEach) {
    write_file("ini/zel.ini", kIni);
    zel other;
    other.dataId_ = 18;
    const std::vector<std::string> first = load(device);
    const std::vector<std::string> second = load(other);
    EXPECT_THAT(first, ElementsAre("InitSetting 17 b_mode_:1", "parse ini/yaml filename:./ini/zel.ini",
                                   "alarmSignalIdMap_ 模块X-火警 : 140810100012",
                                   "alarmSignalIdMap_ 低液位故障 : 140810100013", "AI 17",
                                   "first:室外温度 second:140800300001 name:室外温度显示"));
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0], "InitSetting 18 b_mode_:1");
    EXPECT_EQ(second[4], "AI 18");
    for (std::size_t i : {1u, 2u, 3u, 5u}) EXPECT_EQ(second[i], first[i]);
    EXPECT_EQ(&other.aiSignalIdMap_.map(), &device.aiSignalIdMap_.map());
    EXPECT_EQ(&other.alarmSignalIdMap_.map(), &device.alarmSignalIdMap_.map());
}

TEST_F(SharedMapFile, ADevicesChangeStaysItsOwn) {
    write_file("ini/zel.ini", kIni);
    zel other;
    other.dataId_ = 18;
    load(device);
    load(other);
    other.alarmSignalIdMap_["模块X-火警"] = "changed";
    other.aiSignalIdMap_.clear();
    EXPECT_EQ(device.alarmSignalIdMap_.at("模块X-火警"), "140810100012");
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
    // A third device still gets the file's tables as parsed.
    zel third;
    third.dataId_ = 19;
    load(third);
    EXPECT_EQ(third.alarmSignalIdMap_.at("模块X-火警"), "140810100012");
    EXPECT_EQ(&third.alarmSignalIdMap_.map(), &device.alarmSignalIdMap_.map());
}

// Rewritten with bytes of the same length, at once: size and time stamp may not tell.
TEST_F(SharedMapFile, OtherBytesAreParsedAnew) {
    write_file("ini/zel.ini", kIni);
    load(device);
    std::string changed = kIni;
    changed.replace(changed.find("140810100012"), 12, "140810100099");
    write_file("ini/zel.ini", changed);
    zel other;
    other.dataId_ = 18;
    const std::vector<std::string> lines = load(other);
    EXPECT_EQ(other.alarmSignalIdMap_.at("模块X-火警"), "140810100099");
    EXPECT_EQ(device.alarmSignalIdMap_.at("模块X-火警"), "140810100012");
    EXPECT_THAT(lines, testing::Contains("alarmSignalIdMap_ 模块X-火警 : 140810100099"));
}

// Settings taken again: the file's entries are added to what the device holds, entries
// of the same name replaced, none removed; the other device's copy is untouched.
TEST_F(SharedMapFile, SettingsTakenAgainAddToTheDevicesOwn) {
    write_file("ini/zel.yaml", "AI:\n  室外温度: 140800300001,室外温度显示\nALARM:\n  模块X-火警: 140810100012\n");
    zel other;
    other.dataId_ = 18;
    load(device);
    load(other);
    write_file("ini/zel.yaml", "AI:\n  总出液温度: 140800300002\nALARM:\n  模块X-火警: 140810100077\n");
    const std::vector<std::string> lines = load(device);
    EXPECT_EQ(device.aiSignalIdMap_.size(), 2u);
    EXPECT_EQ(device.aiSignalIdMap_.at("总出液温度").second, "140800300002");
    EXPECT_EQ(device.alarmSignalIdMap_.at("模块X-火警"), "140810100077");
    EXPECT_EQ(other.aiSignalIdMap_.size(), 1u);
    EXPECT_EQ(other.alarmSignalIdMap_.at("模块X-火警"), "140810100012");
    EXPECT_THAT(lines, testing::Contains("first:总出液温度 second:140800300002 name:140800300002"));
}

// A file that does not parse whole is read as always: what it stored before its error
// stays in the device's own map, and no copy is kept for the next device.
TEST_F(SharedMapFile, AFileWithoutAlarmSectionKeepsItsAiAndIsNotShared) {
    write_file("ini/zel.ini", "[AI]\n室外温度 = 140800300001\n");
    EXPECT_THROW(load(device), boost::property_tree::ptree_bad_path);
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
    zel other;
    other.dataId_ = 18;
    EXPECT_THROW(load(other), boost::property_tree::ptree_bad_path);
    EXPECT_EQ(other.aiSignalIdMap_.size(), 1u);
    EXPECT_NE(&other.aiSignalIdMap_.map(), &device.aiSignalIdMap_.map());
}

}  // namespace
