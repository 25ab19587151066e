// Nothing grows with the rounds: a device polled over a serial line, its snapshot taken
// each round as the page and the tables take it, with a failed round now and then, holds
// as much heap after ten times the rounds as after the first ones.
#include <malloc.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include "control/command_ids.h"
#include "device/zel.h"
#include "standin/DeviceState.h"
#include "standin/SerialLine.h"
#include "support/alloc_counter.h"
#include "tests/support/pty_slave.h"

namespace {

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct PolledUnit {
    PolledUnit() {
        slave.keep_times(false);  // the slave's own record would grow with the exchanges
        slave.add_unit(1, [](support::MemoryUnit& unit) {
            for (int i = 0; i < 31; ++i) unit.coils[i] = i % 2;
            for (int i = 0; i < 53; ++i) unit.inputs[i] = (i % 3) == 0;
            for (int i = 0; i < 2100; ++i) {
                unit.holding[i] = static_cast<std::uint16_t>(0x100 + i);
                unit.inputRegisters[i] = static_cast<std::uint16_t>(0x200 + 3 * i);
            }
        });
        standin::SerialSettings settings;
        settings.port = slave.path();
        settings.baud = 115200;
        line = std::make_unique<standin::SerialLine>(std::make_unique<standin::SerialPort>(slave.take_line_fd(), settings),
                                                  pluginCalls);
        standin::journal(device).enabled = false;  // the runner keeps no journal either
        standin::master(device).responseTimeoutMs = 50;
        standin::master(device).retries = 1;
        line->attach(device);
        // The runner's listeners: a failed-round line and a frame trace of every frame.
        line->onRound = [this](std::size_t, const standin::RoundResult& result) { okRounds += result.ok ? 1 : 0; };
        line->onFrame = [this](const standin::FrameEvent& event) { lastFrame = event; };
    }
    ~PolledUnit() { line.reset(); }

    // Rounds as the runner makes them: every fifth round meets a silent answer and a bad
    // CRC (retried), every seventh fails; the snapshot text and object after each.
    void rounds(int count) {
        for (int i = 0; i < count; ++i, ++made) {
            if (made % 5 == 0) slave.inject(test::Fault::BadCrc, 1);
            if (made % 7 == 0) slave.inject(test::Fault::Silent, 2);
            line->poll(0);
            char text[16384];
            void* object[1] = {nullptr};
            int actual = 0;
            std::lock_guard<std::mutex> lock(pluginCalls);
            device.DeviceIoControl(control::kSnapshotText, nullptr, 0, text, sizeof text, actual);
            device.DeviceIoControl(control::kSnapshotObject, nullptr, 0, object, sizeof object, actual);
        }
    }

    test::PtySlave slave;
    std::mutex pluginCalls;
    zel device;
    std::unique_ptr<standin::SerialLine> line;
    int made = 0, okRounds = 0;
    standin::FrameEvent lastFrame;
};

TEST(RoundGrowth, TenTimesTheRoundsHoldNoMoreHeap) {
    constexpr int kRounds = 15;
    PolledUnit unit;
    unit.rounds(kRounds);  // warm-up: every buffer at its size
    const long blocks = alloc_counter::live_blocks();
    const std::size_t bytes = heap_in_use();
    unit.rounds(9 * kRounds);
    const long blocksAfter = alloc_counter::live_blocks();
    const std::size_t bytesAfter = heap_in_use();
    // The rounds were real: most completed, the failed ones failed.
    EXPECT_GT(unit.okRounds, 7 * kRounds);
    EXPECT_LT(unit.okRounds, 10 * kRounds);
    // A block or a few bytes per round would be 180 blocks or kilobytes more.
    EXPECT_LE(blocksAfter - blocks, kRounds / 2) << blocks << " blocks after " << kRounds << " rounds, " << blocksAfter
                                                << " after " << 10 * kRounds;
    EXPECT_LE(static_cast<long>(bytesAfter) - static_cast<long>(bytes), 2048)
        << bytes << " bytes after " << kRounds << " rounds, " << bytesAfter << " after " << 10 * kRounds;
    std::cout << "heap in use " << bytes << " bytes after " << kRounds << " rounds, " << bytesAfter << " after "
              << 10 * kRounds << "; live blocks " << blocks << ", " << blocksAfter << std::endl;
}

}  // namespace
