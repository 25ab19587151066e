// A round through a real pseudo-terminal, as zel-host runs it, allocates nothing: the line's
// own code (the request, the adapter's echo, the port's reads and writes, the trace's
// bookkeeping, the recording of --record) beside the device's. The unit is unit-sim, a process of its own, so every
// allocation this process makes is the line's or the device's; each is counted.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>
#include <json/reader.h>
#include "device/zel.h"
#include "standin/DeviceState.h"
#include "standin/LineRecording.h"
#include "standin/SerialLine.h"
#include "support/alloc_counter.h"
#include "support/fake_clock.h"
#include "support/suite_lock_dir.h"
#include "tools/process/child_process.h"

namespace {

std::string pty_of(tools::ChildProcess& sim) {
    const std::optional<std::string> first = sim.stdout_line();
    Json::Value hello;
    Json::Reader().parse(first.value_or(""), hello);
    return hello["pty"].asString();
}

// 2026-01-01 00:00:00 UTC: the update time's text keeps its length round after round.
constexpr std::time_t kNewYear = 1767225600;

TEST(LineAllocations, ARoundThroughAPseudoTerminalAllocatesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        bool localEcho;
        bool recorded;  // a recording of the line (zel-host --record), its rounds too
    } cases[] = {
        {"a direct line", {}, false, false},
        {"an adapter that echoes, serial.localEcho", {"--echo"}, true, false},
        {"a recorded line", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{ZEL_UNIT_SIM_PATH, "--baud", "115200", "--freeze", "--no-stdin"};
        argv.insert(argv.end(), c.sim.begin(), c.sim.end());
        tools::ChildProcess sim(argv, tools::ChildProcess::Errors::Discard);
        standin::SerialSettings settings = support::suite_serial_settings();
        settings.port = pty_of(sim);
        ASSERT_FALSE(settings.port.empty());
        settings.baud = 115200;
        settings.localEcho = c.localEcho;

        // As the runner sets a unit up: no journal, the line opened by its path.
        std::mutex pluginCalls;
        zel device;
        device.clock_ = &fake_clock::now;
        fake_clock::value = kNewYear;
        standin::journal(device).enabled = false;
        standin::master(device).responseTimeoutMs = 200;
        standin::master(device).retries = 2;
        standin::SerialLine line(standin::open_line_port(settings), pluginCalls);
        line.attach(device);
        int completed = 0;
        const std::string recordingPath =
            (std::filesystem::temp_directory_path() / ("line_alloc_" + std::to_string(::getpid()) + ".rec")).string();
        std::unique_ptr<standin::LineRecording> recording;
        if (c.recorded) {
            recording = std::make_unique<standin::LineRecording>(recordingPath, standin::LineRecording::kDefaultLimit, 0.0);
            line.set_tap(&recording->add_line(settings, {standin::RecordedUnit{1, 1, 200, 2, "{}"}}));
        }
        std::uint64_t roundNumber = 0;
        line.onRound = [&](std::size_t, const standin::RoundResult& result) {
            completed += result.ok ? 1 : 0;
            if (recording) recording->round(0, 1, ++roundNumber, result.ok);
        };

        constexpr int kWarmUp = 3, kCounted = 10;
        for (int i = 0; i < kWarmUp; ++i) line.poll(0);  // every buffer at its size
        const unsigned long news = alloc_counter::allocations();
        const unsigned long blocks = alloc_counter::heap_allocations();
        const std::uint32_t requests = standin::counters(device).requests;
        for (int i = 0; i < kCounted; ++i) line.poll(0);
        const unsigned long madeNews = alloc_counter::allocations() - news;
        const unsigned long madeBlocks = alloc_counter::heap_allocations() - blocks;

        EXPECT_EQ(madeNews, 0u);
        if (alloc_counter::counts_heap()) {
            EXPECT_EQ(madeBlocks, 0u);
        }
        // The rounds were real: every one completed, twelve requests each went out.
        EXPECT_EQ(completed, kWarmUp + kCounted);
        EXPECT_GE(standin::counters(device).requests - requests, 12u * kCounted);
        if (recording) {
            line.set_tap(nullptr);
            recording.reset();
            // It recorded every round.
            std::ifstream in(recordingPath);
            int rounds = 0;
            for (std::string text; std::getline(in, text);) rounds += text.find(" 0 round dataId=1 ") != std::string::npos;
            EXPECT_EQ(rounds, kWarmUp + kCounted);
            std::filesystem::remove(recordingPath);
        }
    }
}

}  // namespace
