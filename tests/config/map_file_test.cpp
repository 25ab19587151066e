// The alarm-signal map file read by a real device in mode 1: both forms, their value
// split, the log lines, the errors and what stays after them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <yaml-cpp/yaml.h>
#include "config/yaml_expansion.h"
#include "settings_device.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;
using AiEntries = std::vector<std::pair<std::string, std::pair<std::string, std::string>>>;
using AlarmEntries = std::vector<std::pair<std::string, std::string>>;

// The name of the error a call raised, or "none".
std::string error_of(const std::function<void()>& call) {
    // None of the types caught here is a base of another, so their order is free. A common base
    // such as YAML::Exception or ptree_error would have to come after its derived types, or it
    // would take their errors and the finer names would never be returned.
    try {
        call();
    } catch (const boost::property_tree::ini_parser::ini_parser_error&) {
        return "ini_parser_error";
    } catch (const boost::property_tree::ptree_bad_path&) {
        return "ptree_bad_path";
    } catch (const YAML::TypedBadConversion<std::string>&) {
        return "TypedBadConversion";
    } catch (const YAML::BadSubscript&) {
        return "BadSubscript";
    } catch (const YAML::InvalidNode&) {
        return "InvalidNode";
    } catch (const YAML::BadFile&) {
        return "BadFile";
    } catch (const YAML::ParserException&) {
        return "ParserException";
    } catch (...) {
        // No row expects this name, so an error of an unforeseen type shows up as a mismatch in
        // the comparison instead of ending the test early.
        return "other";
    }
    return "none";
}

// Each test writes its files first and then calls load(), which goes through InitSetting. One call
// therefore covers finding the file, parsing it, filling the maps, logging and configuring the
// master.
class MapFile : public SettingsDevice {
protected:
    void load() { device.InitSetting(with_master("{}")); }

    // Copies in the map's own order, which is the byte order of the UTF-8 keys and not the order
    // in the file, so expected lists must be written sorted. As plain vectors the copies compare
    // with the expected entries of a table row by ==.
    AiEntries ai() const { return {device.aiSignalIdMap_.begin(), device.aiSignalIdMap_.end()}; }
    AlarmEntries alarms() const { return {device.alarmSignalIdMap_.begin(), device.alarmSignalIdMap_.end()}; }
};

// Keys in file order differ from their byte order (火 E7 81 AB, 漏 E6 BC 8F), so the
// alarm lines show that the file is read in its own order.
TEST_F(MapFile, IniSplitsValuesAtTheFirstComma) {
    // Covers the edges of the INI form in one file: a key before the first section, a section
    // nobody asks for, blanks around key and value, and values with two commas, one comma, none,
    // nothing before the comma and nothing at all.
    write_file("ini/17.ini",
               "; site map of unit 17\n"
               "top = outside any section\n"
               "[AI]\n"
               "  室外温度 = 140800300001,室外温度  \n"
               "总回气压力=140800300002,回气压力,kPa\n"
               "模块X-风机运行时间 = 140800300003\n"
               "空值 =\n"
               "[OTHER]\n"
               "x = 1\n"
               "[ALARM]\n"
               "模块X-火警 = 140810100012,火警\n"
               "模块X-漏水报警 = ,leak\n"
               "短 = 12,\n");
    load();
    // Text before the first comma is the id, the rest is the name, later commas included:
    // "140800300002,回气压力,kPa" gives the name "回气压力,kPa". Without a comma the whole value serves as
    // both id and name, so an empty value gives two empty texts.
    EXPECT_THAT(ai(), ElementsAre(Pair("室外温度", Pair("140800300001", "室外温度")),
                                  Pair("总回气压力", Pair("140800300002", "回气压力,kPa")),
                                  Pair("模块X-风机运行时间", Pair("140800300003", "140800300003")),
                                  Pair("空值", Pair("", ""))));
    // An alarm keeps just the part before the comma: ",leak" is stored as an empty id and "12," as
    // "12".
    EXPECT_THAT(alarms(), ElementsAre(Pair("模块X-漏水报警", ""), Pair("模块X-火警", "140810100012"),
                                      Pair("短", "12")));
    // Alarm lines are logged while the "ALARM" section is read, so 火警 comes before 漏水报警 here
    // although the map sorts them the other way. The "AI" entries are listed afterwards from the
    // map, under the heading with the data id.
    EXPECT_THAT(out.lines(), ElementsAre("parse ini/yaml filename:./ini/17.ini",
                                         "alarmSignalIdMap_ 模块X-火警 : 140810100012",
                                         "alarmSignalIdMap_ 模块X-漏水报警 : ",
                                         "alarmSignalIdMap_ 短 : 12",
                                         "AI 17",
                                         "first:室外温度 second:140800300001 name:室外温度",
                                         "first:总回气压力 second:140800300002 name:回气压力,kPa",
                                         "first:模块X-风机运行时间 second:140800300003 name:140800300003",
                                         "first:空值 second: name:"));
    EXPECT_TRUE(master_took_settings());
}

TEST_F(MapFile, YamlTakesTextsAsWrittenAndTheLastOfARepeatedKey) {
    // The file is named after the model instead of the data id 17, and is still found when there
    // is no file for the number. The value ",leak" is quoted because a plain YAML scalar cannot
    // begin with a comma.
    write_file("ini/zel.yaml",
               "# site map of every zel unit\n"
               "OTHER: {x: 1}\n"
               "AI:\n"
               "  室外温度: 140800300009,first\n"
               "  总回气压力: 140800300002,回气压力,kPa\n"
               "  模块X-风机运行时间: 0140800300003\n"
               "  空值:\n"
               "  室外温度: \"140800300001,室外温度\"\n"
               "ALARM:\n"
               "  模块X-火警: 140810100012,火警\n"
               "  模块X-漏水报警: \",leak\"\n");
    load();
    // Values are taken as text, so the leading zero of 0140800300003 survives. A key without a
    // value arrives as the word "null" in both id and name, where the INI form gives empty texts.
    // Of the two 室外温度 lines the later one counts, hence 140800300001 and not 140800300009.
    EXPECT_THAT(ai(), ElementsAre(Pair("室外温度", Pair("140800300001", "室外温度")),
                                  Pair("总回气压力", Pair("140800300002", "回气压力,kPa")),
                                  Pair("模块X-风机运行时间", Pair("0140800300003", "0140800300003")),
                                  Pair("空值", Pair("null", "null"))));
    EXPECT_THAT(alarms(), ElementsAre(Pair("模块X-漏水报警", ""), Pair("模块X-火警", "140810100012")));
    // Unlike the INI form, the YAML form logs no line for its alarm entries, although they are
    // stored.
    EXPECT_THAT(out.lines(), ElementsAre("parse ini/yaml filename:./ini/zel.yaml",
                                         "AI 17",
                                         "first:室外温度 second:140800300001 name:室外温度",
                                         "first:总回气压力 second:140800300002 name:回气压力,kPa",
                                         "first:模块X-风机运行时间 second:0140800300003 name:0140800300003",
                                         "first:空值 second:null name:null"));
    EXPECT_TRUE(master_took_settings());
}

// An "AI" entry naming a text signal is stored and listed like the others, and named once
// more as not checked: the round's check pass reads numbers only.
TEST_F(MapFile, TextSignalsInTheAiSectionAreNamedOnce) {
    struct Form {
        const char* file;
        const char* text;
    };
    // The INI text needs its "ALARM" section, since a missing one raises ptree_bad_path in that
    // form; the YAML text can do without.
    for (const Form& form : {Form{"ini/17.ini", "[AI]\n室外温度 = 140800300001,室外温度\n开关机 = 140800300002,开关机\n"
                                                "更新时间 = 140800300003,更新时间\n未知信号 = 140800300004,未知\n"
                                                "[ALARM]\n模块X-火警 = 140810100012\n"},
                             Form{"ini/17.yaml", "AI:\n  室外温度: 140800300001,室外温度\n  开关机: 140800300002,开关机\n"
                                                 "  更新时间: 140800300003,更新时间\n  未知信号: 140800300004,未知\n"}}) {
        SCOPED_TRACE(form.file);
        // Both forms run on the same device and directory. Without this the second pass would find
        // 17.ini still lying beside 17.yaml, and it would be unclear which one was read.
        std::filesystem::remove_all("ini");
        write_file(form.file, form.text);
        out.clear();
        load();
        // Still four after the second form, because both files use the same keys and the entries
        // are overwritten.
        EXPECT_EQ(device.aiSignalIdMap_.size(), 4u);
        const std::vector<std::string> lines = out.lines();
        ASSERT_GE(lines.size(), 7u);
        // Compares the tail because the heads differ: the INI form logs an alarm line before "AI
        // 17", nine lines in all against eight for YAML. The size check above keeps end() - 7
        // inside the vector. 未知信号 is listed like the rest but gets no "not checked" line.
        EXPECT_THAT(std::vector<std::string>(lines.end() - 7, lines.end()),
                    ElementsAre("AI 17",
                                "first:室外温度 second:140800300001 name:室外温度",
                                "first:开关机 second:140800300002 name:开关机",
                                "first:更新时间 second:140800300003 name:更新时间",
                                "first:未知信号 second:140800300004 name:未知",
                                "AI text signal not checked:开关机",
                                "AI text signal not checked:更新时间"));
        EXPECT_TRUE(master_took_settings());
    }
}

TEST_F(MapFile, NoFileLeavesTheMapsAndStillConfiguresTheMaster) {
    // An entry put in by hand shows that a missing file does not empty the map.
    device.aiSignalIdMap_["kept"] = {"140800300001", "kept"};
    load();
    EXPECT_THAT(out.lines(), ElementsAre("data_id:17 model:zel b ini not found", "parse ini/yaml filename:"));
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
    EXPECT_TRUE(device.alarmSignalIdMap_.empty());
    EXPECT_TRUE(master_took_settings());
}

// A short signal id is kept as written; the check pass gives it no check id.
TEST_F(MapFile, ShortSignalIdsAreStoredAsTheyAre) {
    // A quoted empty text stays empty in both id and name, unlike a key with no value, which is
    // stored as "null".
    write_file("ini/17.yaml", "AI:\n  室外温度: 1408,室外温度\n  总回气压力: \"\"\n");
    load();
    EXPECT_THAT(ai(), ElementsAre(Pair("室外温度", Pair("1408", "室外温度")), Pair("总回气压力", Pair("", ""))));
}

// The maps are never cleared: an entry the file lost stays, and is listed again.
TEST_F(MapFile, ASecondCallKeepsEntriesTheFileLost) {
    write_file("ini/17.ini", "[AI]\na = 1,A\nb = 2,B\n[ALARM]\nx = 10\ny = 11\n");
    load();
    write_file("ini/17.ini", "[AI]\nb = 3,B3\n[ALARM]\ny = 12\n");
    // Drops the first call's lines. What remains shows the difference between the two logs: the
    // alarm x, no longer in the file, is not logged although it stays in the map, while the "AI"
    // listing walks the map and so names a again.
    out.clear();
    load();
    EXPECT_THAT(ai(), ElementsAre(Pair("a", Pair("1", "A")), Pair("b", Pair("3", "B3"))));
    EXPECT_THAT(alarms(), ElementsAre(Pair("x", "10"), Pair("y", "12")));
    EXPECT_THAT(out.lines(), ElementsAre("parse ini/yaml filename:./ini/17.ini", "alarmSignalIdMap_ y : 12",
                                         "AI 17", "first:a second:1 name:A", "first:b second:3 name:B3"));
}

// Nine lists of nine, eight times over, the last under "AI": a few hundred bytes that
// stand for 9^9 nodes once the aliases are expanded.
std::string nested_alias_bomb() {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    // previous = name++ hands over the letter just written before stepping on, so b refers to a, c
    // to b, and so on up to i, which refers to h. An anchor has to stand before its aliases, so
    // the lists must be written in this order.
    for (char name = 'b', previous = 'a'; name <= 'i'; previous = name++) {
        bomb += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", " : "") + "*" + previous;
        bomb += "]\n";
    }
    return bomb + "AI: *i\n";
}

// One text of 64 KiB under a hundred keys: 6.4 MB of copies in the maps from a file of 66 kB.
std::string text_alias_bomb() {
    // The long text sits under a key of its own outside "AI", so it reaches the maps through the
    // aliases alone.
    std::string bomb = "long: &long " + std::string(64 * 1024, 'y') + "\nAI:\n";
    for (int i = 0; i < 100; ++i) bomb += "  k" + std::to_string(i) + ": *long\n";
    return bomb;
}

// An empty refusal means the load must succeed and configure the master. With a refusal the
// expected maps are empty, as nothing may be stored before the expansion has been measured.
struct AliasRow {
    const char* name;
    std::string yaml;
    std::string refusal;  // what the load raises, "" for none
    AiEntries ai;
    AlarmEntries alarms;
};

// Builds the whole message, which is compared letter for letter. The number follows the constant
// passed in, but the position is the alias at which the count passes the limit and is written out
// in the rows, so changing a limit means working out those positions again.
std::string too_many(std::size_t limit, const char* what, const char* where) {
    return "more than " + std::to_string(limit) + " " + what + " with its aliases expanded (" + where + ")";
}

const AliasRow kAliasRows[] = {
    {"IdGivenTwice", "AI:\n  室外温度: &outdoor 140800300020,室外温度\nALARM:\n  模块X-火警: *outdoor\n", "",
     {{"室外温度", {"140800300020", "室外温度"}}}, {{"模块X-火警", "140800300020"}}},
    {"OneMappingForBothSections", "AI: &both\n  a: 1,A\nALARM: *both\n", "", {{"a", {"1", "A"}}}, {{"a", "1"}}},
    {"NestedListsOfAliases", nested_alias_bomb(), too_many(config::kMaxMapFileNodes, "nodes", "line 7, column 28"), {}, {}},
    {"ALongTextUnderManyKeys", text_alias_bomb(),
     too_many(config::kMaxMapFileTextBytes, "bytes of text", "line 65, column 8"), {}, {}},
    {"AnAliasInsideWhatItNames", "AI: &self\n  a: *self\n", too_many(config::kMaxMapFileNodes, "nodes", "line 2, column 6"),
     {}, {}},
};

class YamlAliases : public MapFile, public testing::WithParamInterface<AliasRow> {};

// An alias stands for what it names, a text or a whole section; one that would make the
// maps hold more than the largest map file could is refused before anything is taken.
TEST_P(YamlAliases, AreTakenUnlessTheyExpandPastWhatAMapFileHolds) {
    const AliasRow& row = GetParam();
    write_file("ini/17.yaml", row.yaml);
    std::string raised;
    try {
        load();
    } catch (const YAML::Exception& e) {
        raised = e.what();
    }
    // raised stays empty when nothing is thrown, so this one comparison checks both the accepted
    // and the refused rows. An error that is not a YAML::Exception is not caught above and fails
    // the test.
    EXPECT_EQ(raised, row.refusal);
    // The maps a bomb made are megabytes: counted first, shown only when they may be alike.
    ASSERT_EQ(ai().size(), row.ai.size());
    EXPECT_EQ(ai(), row.ai);
    EXPECT_EQ(alarms(), row.alarms);
    // The refusal leaves InitSetting before the master is configured, so the master must have its
    // settings in exactly the rows that load.
    EXPECT_EQ(master_took_settings(), row.refusal.empty());
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, YamlAliases, testing::ValuesIn(kAliasRows),
                         [](const testing::TestParamInfo<AliasRow>& info) { return info.param.name; });

struct OptionalSectionRow {
    const char* name;
    const char* yaml;
    AiEntries ai;
    AlarmEntries alarms;
};

// The YAML form treats an absent section, a scalar, a null and an empty sequence alike, as nothing
// to store, where the INI form raises an error for an absent section. A sequence with elements is
// an error here too and stands in the table of bad files. Section names are matched with their
// case, so "ai" counts as absent.
const OptionalSectionRow kOptionalSectionRows[] = {
    {"NoAlarmSection", "AI:\n  a: 1,A\n", {{"a", {"1", "A"}}}, {}},
    {"NoAiSection", "ALARM:\n  x: 10,X\n", {}, {{"x", "10"}}},
    {"ScalarSections", "AI: text\nALARM: 7\n", {}, {}},
    {"NullSections", "AI:\nALARM: ~\n", {}, {}},
    {"EmptySequence", "AI: []\n", {}, {}},
    {"EmptyDocument", "", {}, {}},
    {"OtherCase", "ai:\n  a: 1\nAlarm:\n  x: 1\n", {}, {}},
};

class YamlOptionalSections : public MapFile, public testing::WithParamInterface<OptionalSectionRow> {};

TEST_P(YamlOptionalSections, AreSkippedWithoutAnError) {
    const OptionalSectionRow& row = GetParam();
    write_file("ini/17.yaml", row.yaml);
    load();
    EXPECT_EQ(ai(), row.ai);
    EXPECT_EQ(alarms(), row.alarms);
    // The heading is the second line in all these rows, even with an alarm stored, because the
    // YAML form logs no alarm lines. at() throws if the line is not there, where [] would read
    // past the end.
    EXPECT_EQ(out.lines().at(1), "AI 17");
    EXPECT_TRUE(master_took_settings());
}

INSTANTIATE_TEST_SUITE_P(Rows, YamlOptionalSections, testing::ValuesIn(kOptionalSectionRows),
                         [](const testing::TestParamInfo<OptionalSectionRow>& info) { return info.param.name; });

struct BadFileRow {
    const char* name;
    const char* file;
    std::string text;
    std::string error;
    AiEntries ai;         // stored before the error, and kept
    AlarmEntries alarms;
};

// What is kept depends on when the error comes. Syntax errors, repeated keys and repeated sections
// are raised while the file is parsed, before anything is stored, so even the good a = 1 is lost.
// Other errors come while the sections are walked, "AI" before "ALARM": a missing "ALARM" leaves
// the "AI" entries in place, and in YamlValueSequence a is kept, b raises and c is never reached.
const BadFileRow kBadFileRows[] = {
    {"IniUnmatchedBracket", "ini/17.ini", "[AI\na = 1\n", "ini_parser_error", {}, {}},
    {"IniLineWithoutEquals", "ini/17.ini", "[AI]\na = 1\nb\n[ALARM]\nx = 1\n", "ini_parser_error", {}, {}},
    {"IniNothingBeforeEquals", "ini/17.ini", "[AI]\n = 1\n[ALARM]\nx = 1\n", "ini_parser_error", {}, {}},
    {"IniRepeatedSection", "ini/17.ini", "[AI]\na = 1\n[ALARM]\nx = 1\n[AI]\nb = 2\n", "ini_parser_error", {}, {}},
    {"IniRepeatedKey", "ini/17.ini", "[AI]\na = 1\na = 2\n[ALARM]\nx = 1\n", "ini_parser_error", {}, {}},
    {"IniNoAiSection", "ini/17.ini", "[ALARM]\nx = 1\n", "ptree_bad_path", {}, {}},
    {"IniEmptyAiSection", "ini/17.ini", "[AI]\n[ALARM]\nx = 1\n", "ptree_bad_path", {}, {}},
    {"IniSectionNameCase", "ini/17.ini", "[ai]\na = 1\n[ALARM]\nx = 1\n", "ptree_bad_path", {}, {}},
    {"IniNoAlarmSection", "ini/17.ini", "[AI]\na = 1,A\n", "ptree_bad_path", {{"a", {"1", "A"}}}, {}},
    {"IniEmptyAlarmSection", "ini/17.ini", "[AI]\na = 1,A\n[ALARM]\n", "ptree_bad_path", {{"a", {"1", "A"}}}, {}},
    {"YamlUnparsable", "ini/17.yaml", "AI: [unclosed\n", "ParserException", {}, {}},
    {"YamlNestedTooDeep", "ini/17.yaml", "AI: " + std::string(1000, '[') + std::string(1000, ']') + "\n", "ParserException",
     {}, {}},
    {"YamlScalarRoot", "ini/17.yaml", "just text\n", "BadSubscript", {}, {}},
    {"YamlAiSequence", "ini/17.yaml", "AI:\n  - a\n", "InvalidNode", {}, {}},
    {"YamlAlarmSequence", "ini/17.yaml", "AI:\n  a: 1\nALARM:\n  - x\n", "InvalidNode", {{"a", {"1", "1"}}}, {}},
    {"YamlValueSequence", "ini/17.yaml", "AI:\n  a: 1,A\n  b: [1, 2]\n  c: 3\n", "TypedBadConversion",
     {{"a", {"1", "A"}}}, {}},
    {"YamlKeyMapping", "ini/17.yaml", "ALARM:\n  x: 1\n  ? {k: v}\n  : 2\n", "TypedBadConversion", {}, {{"x", "1"}}},
};

class BadMapFile : public MapFile, public testing::WithParamInterface<BadFileRow> {};

// The reader's error leaves InitSetting before the listing and before the master.
TEST_P(BadMapFile, RaisesTheReadersErrorAndKeepsWhatWasStored) {
    const BadFileRow& row = GetParam();
    const std::string file = row.file;
    write_file(file, row.text);
    EXPECT_EQ(error_of([&] { load(); }), row.error);
    EXPECT_EQ(ai(), row.ai);
    EXPECT_EQ(alarms(), row.alarms);
    // The parse line being the last one proves that the listing was not begun, also in the rows
    // where entries had already been stored.
    EXPECT_EQ(out.lines().back(), "parse ini/yaml filename:./" + file);
    EXPECT_FALSE(master_took_settings());
}

INSTANTIATE_TEST_SUITE_P(Rows, BadMapFile, testing::ValuesIn(kBadFileRows),
                         [](const testing::TestParamInfo<BadFileRow>& info) { return info.param.name; });

}  // namespace
