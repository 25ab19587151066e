// A path zel-host would write that already holds something not its own (a device, a FIFO, a
// folder, somebody else's file): the start is refused with status 2 and one line naming the
// path and what is there, and the thing is left exactly as it was. A full disk under the
// cache is told once, and once more when saving works again.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(bytes.size()));
}

// What is at a path, as far as a write over it would change it.
struct Found {
    mode_t mode = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
    std::vector<std::uint8_t> bytes;  // of a regular file
    bool operator==(const Found& o) const {
        return mode == o.mode && rdev == o.rdev && inode == o.inode && bytes == o.bytes;
    }
};

Found found_at(const std::string& path) {
    Found f;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return f;
    f.mode = st.st_mode;
    f.rdev = st.st_rdev;
    f.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) f.bytes = test::read_file(path);
    return f;
}

// Somebody else's file: some lines of a system file, 1301 bytes.
std::string foreign_text() {
    std::string text;
    while (text.size() < 1301) text += "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    return text.substr(0, 1301);
}

struct Foreign {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string what;  // what the refusal says is there, before ", not ..." or " that is not ..."
};

// A device node made here needs root; without it a link to /dev/null stands for one (links
// are followed), and the refusal is the same.
void make_device(const std::string& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);  // /dev/zero's numbers
    } else {
        ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
    }
}

const std::vector<Foreign>& foreign_things() {
    static const std::vector<Foreign> things = {
        {"character device", make_device, "a character device, not "},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO, not "},
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "a folder, not "},
        {"somebody else's file", [](const std::string& p) { write_file(p, foreign_text()); },
         "a file of 1301 bytes that is not "},
    };
    return things;
}

struct WrittenFiles : ::testing::Test {
    void SetUp() override { slave.add_unit(1); }
    std::vector<std::string> host(std::vector<std::string> extra) const {
        std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(),
                                      "--baud", "115200", "--timeout-ms", "200", "--quiet", "--data-id", "7"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    test::PtySlave slave;
    test::TempDir dir;
};

TEST_F(WrittenFiles, WhatIsNotOursIsRefusedAtTheStartAndLeftAsItWas) {
    struct Target {
        const char* option;
        std::string named;  // how the refusal names it, before the path
        const char* what;   // what a file of ours there would be
    };
    const Target targets[] = {
        {"--cache", "unit 7: cache ", "a cache file"},
        {"--record", "--record ", "a recording"},
    };
    int n = 0;
    for (const Target& target : targets) {
        std::vector<Foreign> things = foreign_things();
        if (std::string(target.option) == "--cache") {
            // One byte more than a cache is no cache of ours.
            things.push_back({"414 bytes", [](const std::string& p) { write_file(p, std::string(414, '\x07')); },
                              "a file of 414 bytes that is not "});
            // Nor one of a cache's size whose checksum fails and whose coils are not 0 or 1.
            things.push_back({"413 bytes", [](const std::string& p) { write_file(p, std::string(413, 'x')); },
                              "a file of 413 bytes that is not "});
            // Nor is a short file whose bytes no cache begins with (its coils would be 0 or 1).
            things.push_back({"a short text", [](const std::string& p) { write_file(p, "192.168.1.7\n"); },
                              "a file of 12 bytes that is not "});
        }
        for (const Foreign& thing : things) {
            SCOPED_TRACE(std::string(target.option) + ": " + thing.name);
            const std::string path = dir.file("named-" + std::to_string(++n));
            thing.make(path);
            const Found before = found_at(path);
            ASSERT_NE(before.mode, 0u);
            // A round would have followed at once: it renamed its cache over the path.
            test::ChildProcess host(this->host({"--rounds", "1", "--interval", "0.001", target.option, path}));
            host.close_stdin();
            EXPECT_EQ(host.wait_exit(5s), 2);
            EXPECT_EQ(host.stderr_text(), "zel-host: " + target.named + path + " refused: " + thing.what +
                                              target.what + "; it is never written\n");
            EXPECT_TRUE(found_at(path) == before);
        }
    }
}

TEST_F(WrittenFiles, TheLogAndTheHistoryFollowTheSameRule) {
    const std::string fifo = dir.file("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string history = dir.file("history");
    ASSERT_TRUE(std::filesystem::create_directory(history));
    ASSERT_EQ(::mkfifo((history + "/history.db").c_str(), 0600), 0);
    // Somebody else's file is no database at all: not moved aside as a damaged one of ours.
    const std::string otherHistory = dir.file("other-history");
    ASSERT_TRUE(std::filesystem::create_directory(otherHistory));
    write_file(otherHistory + "/history.db", foreign_text());
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::string path;
        std::string line;
    };
    const Row rows[] = {
        {"log FIFO", {"--log", fifo}, fifo, "--log " + fifo + " refused: a FIFO, not a log file"},
        {"history database", {"--history", history}, history + "/history.db",
         "history " + history + "/history.db refused: a FIFO, not a history database"},
        {"somebody else's file as the history database", {"--history", otherHistory}, otherHistory + "/history.db",
         "history " + otherHistory + "/history.db refused: a file of 1301 bytes that is not a history database"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Found before = found_at(row.path);
        std::vector<std::string> options = row.options;
        options.insert(options.end(), {"--rounds", "1", "--interval", "0.001"});
        test::ChildProcess host(this->host(options));
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(5s), 2);
        EXPECT_EQ(host.stderr_text(), "zel-host: " + row.line + "; it is never written\n");
        EXPECT_TRUE(found_at(row.path) == before);
    }
}

TEST_F(WrittenFiles, ItsOwnFilesAndEmptyOnesAreWrittenOver) {
    const std::string cache = dir.file("unit.cache");
    const std::string recording = dir.file("line.rec");
    const std::string log = dir.file("plugin.log");
    write_file(cache, "");
    write_file(recording, "");
    write_file(log, "somebody's earlier lines\n");  // a log is appended to, never cut
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        test::ChildProcess host(this->host({"--rounds", "1", "--interval", "0.001", "--cache", cache, "--record",
                                            recording, "--log", log}));
        host.close_stdin();
        ASSERT_EQ(host.wait_exit(10s), 0) << host.stderr_text();
        const std::vector<std::uint8_t> saved = test::read_file(cache);
        ASSERT_EQ(saved.size(), 413u);
        EXPECT_EQ(saved[0], 7);  // the unit's data id heads the record
        const std::vector<std::uint8_t> recorded = test::read_file(recording);
        ASSERT_GT(recorded.size(), 19u);
        EXPECT_EQ(std::string(recorded.begin(), recorded.begin() + 19), "zel-line-recording ");
    }
    const std::vector<std::uint8_t> logged = test::read_file(log);
    ASSERT_GE(logged.size(), 25u);
    EXPECT_EQ(std::string(logged.begin(), logged.begin() + 25), "somebody's earlier lines\n");
}

// A lock file's place taken by a FIFO once held the start for ever (its read waited for a
// writer); a folder there is nobody's lock either. Both stay; the port is locked by its
// descriptor alone, and polling goes on.
TEST_F(WrittenFiles, ALockFilesPlaceTakenByNoLockFileIsLeftAlone) {
    std::string lockName = "LCK.." + slave.path().substr(5);  // /dev/pts/N: LCK..pts_N
    for (char& c : lockName)
        if (c == '/') c = '_';
    const std::string lock = dir.file(lockName);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    const Found before = found_at(lock);
    std::vector<std::string> argv = host({"--rounds", "1", "--interval", "0.001"});
    argv[2] = dir.path;  // the lock folder
    test::ChildProcess host(argv);
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(10s), 0) << host.stderr_text();
    EXPECT_NE(host.stderr_text().find("no lock file " + lock + ": a FIFO, not a lock file, left as it is"),
              std::string::npos)
        << host.stderr_text();
    EXPECT_TRUE(found_at(lock) == before);
}

// On a file system of its own, filled up: a real ENOSPC under the cache.
TEST_F(WrittenFiles, AFullDiskIsToldOnceAndOnceMoreWhenTheCacheIsSavedAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
    const std::string disk = dir.file("disk");
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Filled to the last page.
    const std::string filler = disk + "/filler";
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill.write(block.data(), block.size()).flush(); ++i) {
        }
    }
    const std::string cache = disk + "/unit.cache";
    test::ChildProcess host(this->host({"--interval", "0", "--cache", cache}));
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    std::filesystem::remove(filler);
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
    EXPECT_EQ(host.wait_exit(5s), 0);
    const std::string& said = host.stderr_text();
    EXPECT_EQ(test::count(said, "zel-host: unit 7: cache not saved: write: No space left on device\n"), 1u) << said;
    EXPECT_EQ(test::count(said, "zel-host: unit 7: cache " + cache + " saved again\n"), 1u) << said;
    EXPECT_EQ(test::count(said, "cache not saved"), 1u) << said;
    EXPECT_EQ(test::read_file(cache).size(), 413u);
    EXPECT_FALSE(std::filesystem::exists(cache + ".tmp"));
}

}  // namespace
