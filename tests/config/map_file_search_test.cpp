// Which alarm-signal map file a device reads, when several candidates exist.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "config/map_file.h"
#include "work_dir.h"

namespace {

// The files are created empty, as the search never needs their content. An empty chosen name means
// that no candidate was found.
struct SearchRow {
    const char* name;
    unsigned int dataId;
    std::vector<std::string> files;
    std::string chosen;
};

// In rank order: ini/ before ini/brevia/, then id before type name, then yaml before ini. Index 5
// is 4 for the brevia folder plus 1 for the ini form, "./ini/brevia/17.ini". It must stay defined
// above kSearchRows, whose initialisation reads it through from().
const std::string kAllEight[] = {"./ini/17.yaml",        "./ini/17.ini",        "./ini/zel.yaml",
                                 "./ini/zel.ini",        "./ini/brevia/17.yaml", "./ini/brevia/17.ini",
                                 "./ini/brevia/zel.yaml", "./ini/brevia/zel.ini"};

// Each row's files: the expected one plus every candidate that ranks below it.
std::vector<std::string> from(std::size_t first) {
    return std::vector<std::string>(std::begin(kAllEight) + first, std::end(kAllEight));
}

// The later rows cover what the ranking alone does not: 170 and 7 share digits with 17 but do not
// match, 4294967295 would come out as -1 if printed as a signed 32-bit number, and extensions are
// compared exactly, case included.
const SearchRow kSearchRows[] = {
    {"IdYamlFirst", 17, from(0), "./ini/17.yaml"},
    {"IdIniBeforeTypeYaml", 17, from(1), "./ini/17.ini"},
    {"TypeYamlBeforeTypeIni", 17, from(2), "./ini/zel.yaml"},
    {"IniFolderBeforeBrevia", 17, from(3), "./ini/zel.ini"},
    {"BreviaIdYaml", 17, from(4), "./ini/brevia/17.yaml"},
    {"BreviaIdIni", 17, from(5), "./ini/brevia/17.ini"},
    {"BreviaTypeYaml", 17, from(6), "./ini/brevia/zel.yaml"},
    {"BreviaTypeIniLast", 17, from(7), "./ini/brevia/zel.ini"},
    {"IdIniOverTypeYamlAlone", 17, {"./ini/zel.yaml", "./ini/17.ini"}, "./ini/17.ini"},
    {"OtherIdIsNotOurs", 17, {"./ini/170.yaml", "./ini/7.ini", "./ini/zel.ini"}, "./ini/zel.ini"},
    {"IdInDecimal", 4294967295u, {"./ini/4294967295.ini", "./ini/zel.yaml"}, "./ini/4294967295.ini"},
    {"IdZero", 0, {"./ini/0.yaml"}, "./ini/0.yaml"},
    {"OtherExtensionsIgnored", 17, {"./ini/17.yml", "./ini/17.INI", "./ini/17"}, ""},
    {"NoneExists", 17, {}, ""},
};

class MapFileSearch : public InWorkDir, public testing::WithParamInterface<SearchRow> {};

TEST_P(MapFileSearch, TakesTheFirstCandidateThatExists) {
    const SearchRow& row = GetParam();
    for (const std::string& file : row.files) write_file(file, "");
    EXPECT_EQ(config::find_map_file(row.dataId, "zel"), row.chosen);
}

INSTANTIATE_TEST_SUITE_P(Rows, MapFileSearch, testing::ValuesIn(kSearchRows),
                         [](const testing::TestParamInfo<SearchRow>& info) { return info.param.name; });

using MapFileExistence = InWorkDir;

// Existence is all that counts: a file nobody may read is still the one chosen.
TEST_F(MapFileExistence, AnUnreadableFileIsStillChosen) {
    write_file("ini/17.ini", "[AI]\n");
    std::filesystem::permissions("ini/17.ini", std::filesystem::perms::none);
    // A readable candidate of lower rank. A search that tested files by opening them could fall
    // through to this one.
    write_file("ini/zel.yaml", "");
    EXPECT_EQ(config::find_map_file(17, "zel"), "./ini/17.ini");
}

}  // namespace
