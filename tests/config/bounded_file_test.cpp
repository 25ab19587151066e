// The bounded reader behind the map files and the runner's files: the limit at fstat and
// while reading, and files whose stated size is not what they hold.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include "config/bounded_file.h"
#include "work_dir.h"

namespace {

std::string whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LimitRow {
    const char* name;
    std::size_t size;   // bytes in the file
    std::size_t limit;
    config::FileFault fault;
};

const LimitRow kLimitRows[] = {
    {"EmptyFile", 0, 10, config::FileFault::None},
    {"BelowTheLimit", 9, 10, config::FileFault::None},
    {"ExactlyTheLimit", 10, 10, config::FileFault::None},
    {"OneByteOver", 11, 10, config::FileFault::TooLarge},
    {"NothingAllowed", 1, 0, config::FileFault::TooLarge},
    {"PagesOfText", 3 * 4096 + 5, 1 << 20, config::FileFault::None},
};

class BoundedFileLimit : public InWorkDir, public testing::WithParamInterface<LimitRow> {};

TEST_P(BoundedFileLimit, ReadsWholeOrRefuses) {
    const LimitRow& row = GetParam();
    std::string bytes;
    for (std::size_t i = 0; i < row.size; ++i) bytes += static_cast<char>('a' + i % 26);
    write_file("file", bytes);
    std::string text = "left from before";
    const config::BoundedRead read = config::read_bounded_file("file", row.limit, text);
    EXPECT_EQ(read.fault, row.fault);
    EXPECT_EQ(read.size, row.size);
    EXPECT_EQ(text, row.fault == config::FileFault::None ? bytes : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, BoundedFileLimit, testing::ValuesIn(kLimitRows),
                         [](const testing::TestParamInfo<LimitRow>& info) { return info.param.name; });

// A file of the proc file system says it holds nothing, yet reads as text: all of it is
// taken, and the limit still holds for what the reads bring.
TEST(BoundedFileStatedSize, AFileLargerThanItsStatedSizeIsReadWhole) {
    const std::string expected = whole("/proc/self/cmdline");
    ASSERT_GT(expected.size(), 1u);
    std::string text;
    EXPECT_EQ(config::read_bounded_file("/proc/self/cmdline", 4u << 20, text).fault, config::FileFault::None);
    EXPECT_EQ(text, expected);

    EXPECT_EQ(config::read_bounded_file("/proc/self/cmdline", expected.size(), text).fault, config::FileFault::None);
    EXPECT_EQ(text, expected);

    text = "left from before";
    EXPECT_EQ(config::read_bounded_file("/proc/self/cmdline", expected.size() - 1, text).fault,
              config::FileFault::TooLarge);
    EXPECT_EQ(text, "");
}

}  // namespace
