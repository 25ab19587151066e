// Heap held by one device object after a full round: the object itself, the configuration
// maps (every alarm, every numeric signal in "AI" with report settings, four limits on 20
// signals), the built snapshot and what the round left behind. Measured over several
// devices, as the allocator's bytes in use (mallinfo2) and the number of live blocks.
// Prints "key value" lines.
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include "support/alloc_counter.h"
#include "bench/bench_unit.h"
#include "standin/DeviceState.h"

namespace {

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Unit {
    support::MemoryLink link;
    support::MemoryUnit unit;
};

// Heap in use after each stage of a device's start, summed over all devices.
struct Stages {
    std::size_t object = 0, configuration = 0, round = 0;
};

std::unique_ptr<zel> round_device(Unit& unit, const std::vector<std::string>& numeric, Stages* stages = nullptr) {
    const std::size_t start = heap_in_use();
    auto device = std::make_unique<zel>();
    standin::journal(*device).enabled = false;
    device->clock_ = &bench::round_clock;
    device->b_mode_ = 1;
    const std::size_t built = heap_in_use();
    bench::full_configuration(*device, numeric);
    const std::size_t configured = heap_in_use();
    bench::record_cycle(*device, unit.link, unit.unit);
    const std::size_t polled = heap_in_use();
    if (stages != nullptr) {
        stages->object += built - start;
        stages->configuration += configured - built;
        stages->round += polled - configured;
    }
    return device;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 16;
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < count + 1; ++i) {
        units.push_back(std::make_unique<Unit>());
        bench::fill_unit(units.back()->unit);
    }
    bench::QuietStdout quiet;
    // One device first, so that lazily made statics (the CRC table, the stream locale,
    // the JSON library's) are not charged to the measured ones.
    std::vector<std::string> numeric;
    {
        Unit& warm = *units.back();
        auto first = std::make_unique<zel>();
        standin::journal(*first).enabled = false;
        first->clock_ = &bench::round_clock;
        bench::record_cycle(*first, warm.link, warm.unit);
        numeric = bench::numeric_signals(*first);
        round_device(warm, numeric).reset();
    }

    std::vector<std::unique_ptr<zel>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    const std::size_t bytesBefore = heap_in_use();
    const long blocksBefore = alloc_counter::live_blocks();
    Stages stages;
    for (int i = 0; i < count; ++i)
        devices.push_back(round_device(*units[static_cast<std::size_t>(i)], numeric, &stages));
    const std::size_t bytesAfter = heap_in_use();
    const long blocksAfter = alloc_counter::live_blocks();

    bool complete = true;
    for (const auto& device : devices) complete = complete && standin::state(*device).sendSpCount == 1;
    std::printf("devices %d\n", count);
    std::printf("rounds_complete %d\n", complete ? 1 : 0);
    std::printf("sizeof_zel %zu\n", sizeof(zel));
    std::printf("snapshot_members %u\n", devices.front()->jsonData_.size());
    std::printf("ai_signals %zu\n", devices.front()->aiSignalIdMap_.size());
    std::printf("heap_per_device_bytes %zu\n", (bytesAfter - bytesBefore) / static_cast<std::size_t>(count));
    std::printf("blocks_per_device %ld\n", (blocksAfter - blocksBefore) / count);
    const auto per = [count](std::size_t bytes) { return bytes / static_cast<std::size_t>(count); };
    std::printf("object_bytes %zu\n", per(stages.object));
    std::printf("configuration_bytes %zu\n", per(stages.configuration));
    std::printf("round_bytes %zu\n", per(stages.round));
    return complete ? 0 : 1;
}
