// The response path of the poll cycle allocates nothing: poll states 11 to 21 are a
// fixed-size copy into the record and one request frame. Every operator new of this
// program is counted; the count is read before and after each response. And a whole round
// in steady state, configured from the example map file, allocates nothing anywhere in
// the process (every malloc counted, the host stand-in's and the JSON library's too) while
// its texts keep their lengths, and at most one block (the update time's text) when a
// text's length changes.
#include <malloc.h>
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <json/reader.h>
#include "record/poll_table.h"
#include "device/zel.h"
#include "tests/support/memory_link.h"
#include "support/alloc_counter.h"
#include "standin/DeviceState.h"
#include "support/fake_clock.h"


namespace {

constexpr int kCounted = 11;  // poll states 11..21; state 22 ends in RoundDone

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The twelve response frames of one cycle of a unit with values in every block, built
// once by a device that polls it, with the record that cycle left.
struct Recorded {
    std::vector<std::vector<std::uint8_t>> responses;
    std::vector<std::uint8_t> record;
};

Recorded record_cycle() {
    support::MemoryUnit unit;
    for (int i = 0; i < 31; ++i) unit.coils[i] = i % 2;
    for (int i = 0; i < 53; ++i) unit.inputs[i] = (i % 3) == 0;
    for (int i = 0; i < 2100; ++i) {
        unit.holding[i] = static_cast<std::uint16_t>(0x1000 + i);
        unit.inputRegisters[i] = static_cast<std::uint16_t>(0x2000 + 3 * i);
    }
    zel device;
    support::MemoryLink link;
    standin::attach(device, &link);
    standin::journal(device).enabled = false;
    device.b_mode_ = config::kModeThresholdSignals;
    Recorded out;
    device.RefreshStatus();
    while (link.pending() && out.responses.size() < poll::kStepCount) {
        out.responses.push_back(unit.answer(link.take()));
        device.process(out.responses.back().data(),
                       static_cast<unsigned int>(out.responses.back().size()));
    }
    const auto* bytes = record::bytes(device.record_);
    out.record.assign(bytes, bytes + record::kSize);
    return out;
}

// A fresh device over an in-memory link, its first request (state 11) sent.
struct Fixture {
    zel device;
    support::MemoryLink link;

    explicit Fixture(bool journal) {
        standin::attach(device, &link);
        standin::journal(device).enabled = journal;
        device.b_mode_ = config::kModeThresholdSignals;
        device.RefreshStatus();
    }

    // Feeds the responses of states 11..21; returns the allocations of each.
    std::array<unsigned long, kCounted> feed(Recorded& cycle) {
        std::array<unsigned long, kCounted> counts{};
        for (int i = 0; i < kCounted; ++i) {
            auto& frame = cycle.responses[static_cast<std::size_t>(i)];
            const unsigned long before = alloc_counter::allocations();
            device.process(frame.data(), static_cast<unsigned int>(frame.size()));
            counts[static_cast<std::size_t>(i)] = alloc_counter::allocations() - before;
        }
        return counts;
    }
};

int* volatile escaped = nullptr;

TEST(AllocationCounter, CountsOneNewAsOne) {
    const unsigned long before = alloc_counter::allocations();
    escaped = new int(7);
    const unsigned long after = alloc_counter::allocations();
    delete escaped;
    EXPECT_EQ(after - before, 1u);
}

TEST(AllocationCounter, SeesAllocationsInsideTheDevice) {
    // With the journal on, every request is written to it: the same path must show up.
    Recorded cycle = record_cycle();
    ASSERT_EQ(cycle.responses.size(), static_cast<std::size_t>(poll::kStepCount));
    Fixture wired(true);
    const auto counts = wired.feed(cycle);
    for (int i = 0; i < kCounted; ++i) {
        SCOPED_TRACE(testing::Message() << "poll state " << poll::kFirstTag + i);
        EXPECT_GT(counts[static_cast<std::size_t>(i)], 0u);
    }
}

TEST(PollAllocations, States11To21AllocateNothing) {
    Recorded cycle = record_cycle();
    ASSERT_EQ(cycle.responses.size(), static_cast<std::size_t>(poll::kStepCount));
    Fixture wired(false);
    const unsigned int sentBefore = wired.link.sent;
    const std::uint32_t goodBefore = standin::counters(wired.device).good;
    const std::size_t heapBefore = heap_in_use();

    const auto counts = wired.feed(cycle);

    const std::size_t heapAfter = heap_in_use();
    for (int i = 0; i < kCounted; ++i) {
        SCOPED_TRACE(testing::Message() << "poll state " << poll::kFirstTag + i);
        EXPECT_EQ(counts[static_cast<std::size_t>(i)], 0u);
    }
    EXPECT_EQ(heapAfter, heapBefore) << "bytes held by malloc changed";

    // The responses were really handled: each delivered, each followed by its request,
    // and the record holds what they carried.
    EXPECT_EQ(standin::counters(wired.device).good - goodBefore, static_cast<std::uint32_t>(kCounted));
    EXPECT_EQ(wired.link.sent - sentBefore, static_cast<unsigned int>(kCounted));
    EXPECT_EQ(wired.device.requestTag_, poll::kLastTag);
    const auto* bytes = record::bytes(wired.device.record_);
    const std::size_t end = poll::step_for(poll::kLastTag)->recordOffset;
    const std::size_t begin = poll::step_for(poll::kFirstTag)->recordOffset;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + begin, bytes + end),
              std::vector<std::uint8_t>(cycle.record.begin() + static_cast<long>(begin),
                                        cycle.record.begin() + static_cast<long>(end)));
}

TEST(AllocationCounter, CountsTheCLibrarysBlocks) {
    if (!alloc_counter::counts_heap()) GTEST_SKIP() << "a sanitizer brings its own allocator";
    const unsigned long before = alloc_counter::heap_allocations();
    const Json::Value text("a text longer than any short-string buffer holds");  // the JSON library's malloc
    const unsigned long after = alloc_counter::heap_allocations();
    EXPECT_TRUE(text.isString());
    EXPECT_EQ(after - before, 1u);
}

// A unit configured as in the field: mode 1, the example map file as ./ini/zel.yaml in a
// scratch folder, its rounds fed from recorded answers (the feeding allocates nothing).
class SteadyRound : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        std::string pattern = testing::TempDir() + "zel-alloc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "ini");
        fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "examples" / "zel.yaml", dir_ / "ini" / "zel.yaml");
        fs::current_path(dir_);
        cycle_ = record_cycle();
        ASSERT_EQ(cycle_.responses.size(), static_cast<std::size_t>(poll::kStepCount));

        standin::attach(device, &link);
        standin::journal(device).enabled = false;
        device.dataId_ = 21;
        device.clock_ = &fake_clock::now;
        std::ifstream in(fs::path(ZEL_SOURCE_DIR) / "examples" / "settings-mode1.json");
        Json::Value settings;
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &settings, &errors)) << errors;
        testing::internal::CaptureStdout();  // the map file's listing
        device.InitSetting(settings);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(device.b_mode_, 1);
        ASSERT_EQ(device.aiSignalIdMap_.size(), 57u);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    struct Allocations {
        unsigned long news, blocks;
    };

    // One round at the given second; what it allocated in the whole process. The round's
    // log line ("rvSize is 113") goes to standard output as always.
    Allocations round(std::time_t second) {
        fake_clock::value = second;
        const unsigned long news = alloc_counter::allocations();
        const unsigned long blocks = alloc_counter::heap_allocations();
        device.RefreshStatus();
        for (auto& frame : cycle_.responses) device.process(frame.data(), static_cast<unsigned int>(frame.size()));
        return {alloc_counter::allocations() - news, alloc_counter::heap_allocations() - blocks};
    }

    zel device;
    support::MemoryLink link;
    Recorded cycle_;
    std::filesystem::path previous_, dir_;
};

// 2026-01-01 00:00:00 UTC; the tests run with TZ=UTC.
constexpr std::time_t kNewYear = 1767225600;

TEST_F(SteadyRound, AllocatesNothingWhileTextsKeepTheirLengths) {
    // The first rounds build the snapshot; the one at second 10 lengthens the update time.
    for (int s = 0; s <= 10; ++s) round(kNewYear + s);
    const unsigned int roundsBefore = standin::state(device).sendSpCount;
    for (int s = 11; s <= 20; ++s) {  // "2026-1-1 0:0:11" .. "2026-1-1 0:0:20"
        SCOPED_TRACE(testing::Message() << "round at second " << s);
        const Allocations made = round(kNewYear + s);
        EXPECT_EQ(made.news, 0u);
        if (alloc_counter::counts_heap()) {
            EXPECT_EQ(made.blocks, 0u);
        }
    }
    // The rounds were whole: handed over, checked (56 alarm points and 57 analog values in
    // the batch) and built.
    EXPECT_EQ(standin::state(device).sendSpCount - roundsBefore, 10u);
    EXPECT_EQ(standin::state(device).lastBatchSize, 113u);
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), "2026-1-1 0:0:20");
    EXPECT_TRUE(device.ruleValues_.empty());
    EXPECT_EQ(device.ruleValues_.capacity(), 0u) << "the batch keeps no room between rounds";
}

// The host changed the snapshot it holds through command 803: the next round puts its
// members back (that round may allocate), and the rounds after it are lean again.
TEST_F(SteadyRound, LeanAgainOnceAHostsEditIsRepaired) {
    for (int s = 0; s <= 10; ++s) round(kNewYear + s);
    void* address = nullptr;
    int actual = 0;
    testing::internal::CaptureStdout();  // "zel::DeviceIoControl 803"
    ASSERT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, actual), 0);
    testing::internal::GetCapturedStdout();
    Json::Value& snapshot = *static_cast<Json::Value*>(address);
    snapshot.removeMember("室外温度");
    snapshot["开关机"] = 5;
    snapshot.removeMember("模块X-火警");
    snapshot["模块X-火警"] = "put back";  // under a name of the host's own making
    snapshot["AlertArray"].removeMember("氟泵1故障");
    snapshot["zz-host"] = "hello";
    round(kNewYear + 11);
    for (int s = 12; s <= 15; ++s) {
        SCOPED_TRACE(testing::Message() << "round at second " << s);
        const Allocations made = round(kNewYear + s);
        EXPECT_EQ(made.news, 0u);
        if (alloc_counter::counts_heap()) {
            EXPECT_EQ(made.blocks, 0u);
        }
    }
    EXPECT_EQ(snapshot.size(), 158u);
    EXPECT_EQ(snapshot["zz-host"], Json::Value("hello"));
    EXPECT_TRUE(snapshot["室外温度"].isDouble());
    EXPECT_TRUE(snapshot["AlertArray"]["氟泵1故障"].isBool());
}

// The update time's text as the snapshot shows it for a second after the new year's
// midnight of 2026 (UTC): "2026-1-1 h:m:s", plain decimal.
std::string update_time(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-1-1 %d:%d:%d", second / 3600, second / 60 % 60, second % 60);
    return text;
}

// The update time's text grows and shrinks (second 9 to 10, 59 to 0, minute 9 to 10): once
// each length has come once, a change of length allocates nothing either.
TEST_F(SteadyRound, NothingWhenTheUpdateTimeChangesItsLength) {
    std::set<std::size_t> lengths;  // of the texts the device has shown
    for (int s = 0; s <= 60; ++s) {  // "0:0:0" .. "0:1:0"
        round(kNewYear + s);
        lengths.insert(update_time(s).size());
    }
    int newLengths = 0;
    for (int s = 61; s < 11 * 60 + 15; ++s) {  // to "0:11:14", through minute 9 to 10
        SCOPED_TRACE(testing::Message() << "round at second " << s);
        const bool newLength = lengths.insert(update_time(s).size()).second;
        newLengths += newLength ? 1 : 0;
        const Allocations made = round(kNewYear + s);
        EXPECT_EQ(made.news, 0u);
        if (alloc_counter::counts_heap()) {
            // A length not shown before makes its one string, once.
            EXPECT_LE(made.blocks, newLength ? 1u : 0u);
        }
    }
    EXPECT_EQ(newLengths, 1);  // "0:10:10": two digits of minute and of second
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), update_time(11 * 60 + 14));
}

}  // namespace
