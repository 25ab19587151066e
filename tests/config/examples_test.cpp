// The shipped examples load as they are and cover the unit: every alarm point in
// "ALARM", every number of the snapshot in "AI", settings for modes 1, 3 and 5.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include "alarms/check_id.h"
#include "settings_device.h"
#include "signals/alarm_points.h"
#include "signals/snapshot.h"
#include "standin/DeviceState.h"

namespace {

using testing::Contains;
using testing::IsEmpty;

const std::filesystem::path kExamples = std::filesystem::path(ZEL_SOURCE_DIR) / "examples";

std::string read_example(const std::string& name) {
    std::ifstream in(kExamples / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The numbers of a snapshot built from an all-zero record: what an "AI" entry or a
// threshold limit can be checked against.
std::set<std::string> numeric_signals() {
    Json::Value snapshot;
    signals::assign_snapshot(zel_Data_t{}, snapshot);
    std::set<std::string> names;
    for (const std::string& name : snapshot.getMemberNames())
        if (snapshot[name].isNumeric()) names.insert(name);
    return names;
}

std::set<std::string> alarm_names() {
    std::set<std::string> names;
    for (const signals::AlarmPoint& point : signals::kAlarmPoints) names.insert(point.name);
    return names;
}

template <class Map>
std::set<std::string> keys(const Map& map) {
    std::set<std::string> result;
    for (const auto& entry : map) result.insert(entry.first);
    return result;
}

bool twelve_digits(const std::string& id) {
    return id.size() == 12 && id.find_first_not_of("0123456789") == std::string::npos;
}

class Examples : public SettingsDevice, public testing::WithParamInterface<const char*> {
protected:
    // Installs the example map file under the device's own name and loads it in mode 1.
    void load_map(const std::string& example) {
        const std::string extension = std::filesystem::path(example).extension().string();
        write_file("ini/17" + extension, read_example(example));
        device.InitSetting(parse(read_example("settings-mode1.json")));
    }

    // Every example asks for a 1000 ms response timeout and two retries.
    bool master_took_example() const { return standin::master(device).responseTimeoutMs == 1000 && standin::master(device).retries == 2; }
};

TEST_P(Examples, MapFileCoversTheUnit) {
    load_map(GetParam());
    EXPECT_EQ(keys(device.alarmSignalIdMap_), alarm_names());
    EXPECT_EQ(keys(device.aiSignalIdMap_), numeric_signals());
    EXPECT_EQ(device.aiSignalIdMap_.size(), 57u);  // 19 set-point and meter values, 38 measurements

    std::set<std::string> ids;
    for (const auto& [name, id] : device.alarmSignalIdMap_) {
        EXPECT_TRUE(twelve_digits(id)) << name << " " << id;
        ids.insert(id);
    }
    for (const auto& [name, entry] : device.aiSignalIdMap_) {
        EXPECT_TRUE(twelve_digits(entry.first)) << name << " " << entry.first;
        EXPECT_TRUE(alarms::check_id(entry.first).has_value()) << name;
        EXPECT_FALSE(entry.second.empty()) << name;
        EXPECT_EQ(entry.second.find(','), std::string::npos) << name;
        ids.insert(entry.first);
    }
    EXPECT_EQ(ids.size(), device.alarmSignalIdMap_.size() + device.aiSignalIdMap_.size()) << "ids repeat";
    EXPECT_TRUE(master_took_example());
}

INSTANTIATE_TEST_SUITE_P(Forms, Examples, testing::Values("zel.ini", "zel.yaml"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::filesystem::path(info.param).extension().string().substr(1);
                         });

using ExampleSettings = Examples;

TEST_F(ExampleSettings, IniAndYamlFormsHoldTheSameMap) {
    load_map("zel.ini");
    const auto ai = device.aiSignalIdMap_;
    const auto alarmIds = device.alarmSignalIdMap_;
    zel other;
    other.dataId_ = 18;
    write_file("ini/18.yaml", read_example("zel.yaml"));
    other.InitSetting(parse("{}"));
    EXPECT_EQ(other.aiSignalIdMap_, ai);
    EXPECT_EQ(other.alarmSignalIdMap_, alarmIds);
}

// Mode-5 limits name numbers of the snapshot, under the ids the map file gives them.
TEST_F(ExampleSettings, Mode5LimitsNameCheckableSignals) {
    load_map("zel.ini");
    device.InitSetting(parse(read_example("settings-mode5.json")));
    EXPECT_EQ(device.b_mode_, 5);
    std::size_t limits = 0;
    for (const auto* map : {&device.upThresholdMap_, &device.up2ThresholdMap_, &device.lowThresholdMap_,
                            &device.low2ThresholdMap_}) {
        for (const auto& [name, entry] : *map) {
            EXPECT_THAT(numeric_signals(), Contains(name));
            EXPECT_EQ(std::get<0>(entry).substr(0, 12), device.aiSignalIdMap_.at(name).first) << name;
            ++limits;
        }
    }
    EXPECT_EQ(limits, 9u);  // every limit the example gives is complete
    EXPECT_TRUE(master_took_example());
}

TEST_F(ExampleSettings, Mode3LogsEveryMemberComplete) {
    device.InitSetting(parse(read_example("settings-mode3.json")));
    EXPECT_EQ(device.b_mode_, 3);
    for (const std::string& line : out.lines()) EXPECT_EQ(line.find("is missing"), std::string::npos) << line;
    EXPECT_EQ(device.thresholdSignalIdMap_.size(), 2u);
    for (const auto& [member, name] : device.thresholdSignalNameMap_) EXPECT_THAT(numeric_signals(), Contains(name));
    EXPECT_TRUE(master_took_example());
}

}  // namespace
