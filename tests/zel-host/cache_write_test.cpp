// A cache file that cannot be written: the runner says why once (and once more when saving
// works again), polling goes on, a sound file already there is left as it was, nothing half
// written stays behind, and the next round that can write saves again.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> host_with_cache(const std::string& port, const std::string& cache) {
    return {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "200", "--interval", "0",
            "--quiet", "--data-id", "7", "--cache", cache};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct CacheWrite : ::testing::Test {
    void SetUp() override { slave.add_unit(1); }
    test::PtySlave slave;
    test::TempDir dir;
};

struct Blocked {
    const char* name;
    std::string cache;       // the --cache path, below dir
    std::string blocker;     // made where a file must go ("" for none)
    const char* blockerText; // nullptr: the blocker is a folder; else a file of these bytes
    const char* reason;      // after "cache not saved: "
};

TEST_F(CacheWrite, TheRunnerSaysWhyAndPollsOn) {
    const Blocked cases[] = {
        {"folder_missing", "missing/unit.cache", "", nullptr, "open: No such file or directory"},
        {"temporary_name_taken_by_a_folder", "unit-a.cache", "unit-a.cache.tmp", nullptr,
         "unit-a.cache.tmp: a folder, not a cache file's temporary file"},
        // Short, but no cache's first bytes: somebody's, and left as it is.
        {"temporary_name_taken_by_a_short_text", "unit-b.cache", "unit-b.cache.tmp", "192.168.1.7\n",
         "unit-b.cache.tmp: a file of 12 bytes that is not a cache file's temporary file"},
    };
    for (const Blocked& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = dir.file(c.cache);
        if (!c.blocker.empty() && c.blockerText == nullptr) std::filesystem::create_directory(dir.file(c.blocker));
        if (c.blockerText != nullptr) std::ofstream(dir.file(c.blocker), std::ios::binary) << c.blockerText;
        test::ChildProcess host(host_with_cache(slave.path(), cache));
        for (int round = 0; round < 2; ++round) {
            const Json::Value poll = test::ask(host, "poll");
            EXPECT_TRUE(poll["ok"].asBool()) << poll << host.stderr_text();
        }
        EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
        EXPECT_EQ(host.wait_exit(5s), 0);
        // Once, not each round.
        const std::string reason = c.blocker.empty() ? c.reason : dir.file(c.reason);
        const std::string said = "zel-host: unit 7: cache not saved: " + reason + "\n";
        EXPECT_EQ(count_of(host.stderr_text(), said), 1u) << host.stderr_text();
        EXPECT_EQ(count_of(host.stderr_text(), "cache not saved"), 1u) << host.stderr_text();
        // Nothing half written beside it; what was there stays.
        if (c.blockerText != nullptr) {
            const std::vector<std::uint8_t> kept = test::read_file(cache + ".tmp");
            EXPECT_EQ(std::string(kept.begin(), kept.end()), c.blockerText);
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file(cache + ".tmp"));
        }
        EXPECT_FALSE(std::filesystem::is_regular_file(cache));
    }
}

TEST_F(CacheWrite, ASoundFileStaysUntilTheNextSaveAndThenIsReplaced) {
    const std::string cache = dir.file("unit.cache");
    // A first runner leaves the unit's record.
    {
        test::ChildProcess host(host_with_cache(slave.path(), cache));
        ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
        EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
        EXPECT_EQ(host.wait_exit(5s), 0);
    }
    const std::vector<std::uint8_t> saved = test::read_file(cache);
    const auto inode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t savedInode = inode(cache);
    ASSERT_EQ(saved.size(), 413u);
    EXPECT_EQ(saved[0], 7);  // the data id, little-endian, heads the record

    // The temporary file cannot be made: the saved file stays byte for byte.
    std::filesystem::create_directory(cache + ".tmp");
    test::ChildProcess host(host_with_cache(slave.path(), cache));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    EXPECT_EQ(test::read_file(cache), saved);
    EXPECT_EQ(inode(cache), savedInode);
    EXPECT_NE(host.stderr_text().find("cache " + cache + " restored"), std::string::npos) << host.stderr_text();

    // Writable again: the next round saves a sound file of the unit again.
    std::filesystem::remove(cache + ".tmp");
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    const std::vector<std::uint8_t> again = test::read_file(cache);
    ASSERT_EQ(again.size(), 413u);
    EXPECT_EQ(again[0], 7);
    EXPECT_NE(inode(cache), savedInode);  // a new file renamed into place
    EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
    EXPECT_EQ(host.wait_exit(5s), 0);
    EXPECT_EQ(count_of(host.stderr_text(), "cache not saved: " + cache + ".tmp: a folder, not a cache file's temporary file\n"), 1u)
        << host.stderr_text();
    EXPECT_EQ(count_of(host.stderr_text(), "cache " + cache + " saved again\n"), 1u) << host.stderr_text();
}

}  // namespace
