// The response path of the poll cycle allocates nothing: poll states 11 to 21 are a
// fixed-size copy into the record and one request frame. Every operator new of this
// program is counted; the count is read before and after each response.
#include <malloc.h>
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>
#include "record/poll_table.h"
#include "device/zel.h"
#include "tests/support/memory_link.h"
#include "support/alloc_counter.h"
#include "host/standin/DeviceState.h"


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
    host::standin::attach(device, &link);
    host::standin::journal(device).enabled = false;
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
        host::standin::attach(device, &link);
        host::standin::journal(device).enabled = journal;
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
    const std::uint32_t goodBefore = host::standin::counters(wired.device).good;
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
    EXPECT_EQ(host::standin::counters(wired.device).good - goodBefore, static_cast<std::uint32_t>(kCounted));
    EXPECT_EQ(wired.link.sent - sentBefore, static_cast<unsigned int>(kCounted));
    EXPECT_EQ(wired.device.requestTag_, poll::kLastTag);
    const auto* bytes = record::bytes(wired.device.record_);
    const std::size_t end = poll::step_for(poll::kLastTag)->recordOffset;
    const std::size_t begin = poll::step_for(poll::kFirstTag)->recordOffset;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + begin, bytes + end),
              std::vector<std::uint8_t>(cycle.record.begin() + static_cast<long>(begin),
                                        cycle.record.begin() + static_cast<long>(end)));
}

}  // namespace
