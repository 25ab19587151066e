// Cost of the device's work per round, without the line: the response handler per poll
// state, the twelve responses of a cycle, the snapshot build, round completion with a full
// configuration, and the snapshot text of command 801. The host stand-in's journal is a
// test instrument and stays off. Every operator new of the program is counted, and each
// benchmark reports its allocations per iteration ("allocs").
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include "support/alloc_counter.h"
#include "bench/bench_unit.h"
#include "standin/DeviceState.h"

namespace {

using Clock = std::chrono::steady_clock;

// Allocations from here to report(), per iteration of the benchmark.
class AllocCount {
public:
    AllocCount() : start_(alloc_counter::allocations()) {}
    void report(benchmark::State& state) const {
        if (state.iterations() > 0)
            state.counters["allocs"] = static_cast<double>(alloc_counter::allocations() - start_ - excluded_) /
                                       static_cast<double>(state.iterations());
    }
    // Leaves out what happens between pause() and resume() (set-up inside the loop).
    void pause() { paused_ = alloc_counter::allocations(); }
    void resume() { excluded_ += alloc_counter::allocations() - paused_; }

private:
    unsigned long start_;
    unsigned long excluded_ = 0;
    unsigned long paused_ = 0;
};

// A device after one completed round against a filled unit, with the cycle's frames.
struct Rig {
    std::unique_ptr<zel> device = std::make_unique<zel>();
    support::MemoryLink link;
    support::MemoryUnit unit;
    bench::Cycle cycle;

    explicit Rig(int mode, bool configured = false) {
        standin::journal(*device).enabled = false;
        device->clock_ = &bench::round_clock;
        device->b_mode_ = mode;
        bench::fill_unit(unit);
        bench::QuietStdout quiet;
        cycle = bench::record_cycle(*device, link, unit);
        if (configured) bench::full_configuration(*device, bench::numeric_signals(*device));
    }

    bool complete() const { return cycle.responses.size() == poll::kStepCount; }

    void feed(int index) {
        auto& frame = cycle.responses[static_cast<std::size_t>(index)];
        device->process(frame.data(), static_cast<unsigned int>(frame.size()));
    }

    // One whole poll cycle from the recorded responses, round completion included.
    void round() {
        device->RefreshStatus();
        for (int i = 0; i < poll::kStepCount; ++i) feed(i);
    }
};

// The same counters on every benchmark (the CSV report wants one set of columns): the
// snapshot's members, the configuration's size, and bytes of command 801's text.
void snapshot_counters(benchmark::State& state, zel& device, double bytes = 0) {
    state.counters["members"] = static_cast<double>(device.jsonData_.size());
    state.counters["ai"] = static_cast<double>(device.aiSignalIdMap_.size());
    state.counters["alarms"] = static_cast<double>(device.alarmSignalIdMap_.size());
    state.counters["bytes"] = bytes;
}

// Skips with the error, with the counters all the same.
void skip(benchmark::State& state, zel& device, const char* error) {
    state.counters["allocs"] = 0;
    snapshot_counters(state, device);
    state.SkipWithError(error);
}

// process() of one response, in poll state `tag`: check, unpack, copy into the record and
// the next request (state 22: RoundDone, mode 3, no check pass). Timed around process()
// alone; re-issuing the state's own read is not part of the figure.
void BM_PollState(benchmark::State& state) {
    const int tag = static_cast<int>(state.range(0));
    Rig rig(3);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    const std::uint32_t goodBefore = standin::counters(*rig.device).good;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        allocs.pause();
        bench::arm(*rig.device, tag);
        allocs.resume();
        const auto start = Clock::now();
        rig.feed(tag - poll::kFirstTag);
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    allocs.report(state);
    snapshot_counters(state, *rig.device);
    if (standin::counters(*rig.device).good - goodBefore != state.iterations())
        state.SkipWithError("a response was not delivered");
}
BENCHMARK(BM_PollState)->DenseRange(poll::kFirstTag, poll::kLastTag)->UseManualTime();

// RefreshStatus and the twelve responses of a cycle, round completion included, in the
// configuration mode given (1 and 5 with the full configuration).
void BM_Cycle(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    Rig rig(mode, mode != 3);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    const unsigned int sentBefore = standin::state(*rig.device).sendSpCount;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        bench::tick();
        rig.round();
    }
    allocs.report(state);
    if (standin::state(*rig.device).sendSpCount - sentBefore != state.iterations())
        state.SkipWithError("a cycle did not complete");
    snapshot_counters(state, *rig.device);
}
BENCHMARK(BM_Cycle)->ArgName("mode")->Arg(3)->Arg(1)->Arg(5);

// First build of the snapshot on a fresh device: every member is created.
void BM_GenJsonDataFirst(benchmark::State& state) {
    Rig rig(3);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    std::unique_ptr<zel> last;
    AllocCount allocs;
    for (auto _ : state) {
        allocs.pause();
        auto fresh = std::make_unique<zel>();
        standin::journal(*fresh).enabled = false;
        fresh->record_ = rig.device->record_;
        fresh->lastUpdate_ = rig.device->lastUpdate_;
        allocs.resume();
        const auto start = Clock::now();
        fresh->GenJsonData();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        allocs.pause();
        state.PauseTiming();
        last = std::move(fresh);
        state.ResumeTiming();
        allocs.resume();
    }
    allocs.report(state);
    if (last) snapshot_counters(state, *last);
}
BENCHMARK(BM_GenJsonDataFirst)->UseManualTime();

// Rebuild for a new round: every member exists and is assigned anew.
void BM_GenJsonDataRebuild(benchmark::State& state) {
    Rig rig(3);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    zel& device = *rig.device;
    device.GenJsonData();
    AllocCount allocs;
    for (auto _ : state) {
        device.lastUpdate_ += boost::posix_time::seconds(1);
        device.GenJsonData();
    }
    allocs.report(state);
    if (device.snapshotTime_ != device.lastUpdate_) state.SkipWithError("the snapshot was not rebuilt");
    snapshot_counters(state, device);
}
BENCHMARK(BM_GenJsonDataRebuild);

// RoundDone with the full configuration: mode 1 (56 alarm reports, every numeric signal
// through CheckThreshold and the report check), mode 5 (four limits on 20 signals).
// The clock moves a second per round, so each round rebuilds the snapshot.
void BM_RoundDone(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    Rig rig(mode, true);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    zel& device = *rig.device;
    const unsigned int historyBefore = standin::state(device).historyCount;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        bench::tick();
        device.RoundDone();
    }
    allocs.report(state);
    if (standin::state(device).historyCount - historyBefore != state.iterations())
        state.SkipWithError("a round did not complete");
    snapshot_counters(state, device);
}
BENCHMARK(BM_RoundDone)->ArgName("mode")->Arg(1)->Arg(5);

// state.range(0) devices in mode 1 with the full configuration; false (and the benchmark
// skipped) when a unit did not answer a whole cycle.
bool configured_rigs(benchmark::State& state, std::vector<std::unique_ptr<Rig>>& rigs) {
    for (long i = 0; i < state.range(0); ++i) {
        rigs.push_back(std::make_unique<Rig>(1, true));
        if (!rigs.back()->complete()) {
            skip(state, *rigs.back()->device, "the unit did not answer a whole cycle");
            return false;
        }
    }
    return true;
}

// Whole rounds of N devices in turn (mode 1, full configuration), as one runner polls N
// units: the in-process share of the runner's CPU per round per unit, which must not grow
// with N (64 shows where this machine's caches stop holding the devices' snapshots). Time
// per iteration covers one round of every device.
void BM_Units(benchmark::State& state) {
    std::vector<std::unique_ptr<Rig>> rigs;
    if (!configured_rigs(state, rigs)) return;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        bench::tick();
        for (auto& rig : rigs) rig->round();
    }
    allocs.report(state);
    for (auto& rig : rigs)
        if (standin::state(*rig->device).sendSpCount != state.iterations() + 1) state.SkipWithError("a round did not complete");
    snapshot_counters(state, *rigs.front()->device);
}
BENCHMARK(BM_Units)->ArgName("units")->Arg(1)->Arg(8)->Arg(32)->Arg(64);

// The same N devices, each polled twice in a row and only the second round timed: with the
// device's data in the caches the round costs what it costs for one device, so what
// BM_Units adds at 32 and 64 devices is the caches, not more work.
void BM_UnitsWarm(benchmark::State& state) {
    std::vector<std::unique_ptr<Rig>> rigs;
    if (!configured_rigs(state, rigs)) return;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        double seconds = 0;
        for (auto& rig : rigs) {
            bench::tick();
            rig->round();
            bench::tick();
            const auto start = Clock::now();
            rig->round();
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        state.SetIterationTime(seconds);
    }
    allocs.report(state);
    state.counters["allocs"] = state.counters["allocs"] / 2;  // two rounds per device
    snapshot_counters(state, *rigs.front()->device);
}
BENCHMARK(BM_UnitsWarm)->ArgName("units")->Arg(32)->UseManualTime();

// Command 801 in a round whose snapshot is built: the compact text into the caller's
// buffer.
void BM_Command801(benchmark::State& state) {
    Rig rig(1, true);
    if (!rig.complete()) return skip(state, *rig.device, "the unit did not answer a whole cycle");
    zel& device = *rig.device;
    std::vector<char> out(1 << 20);
    int actual = 0;
    int result = 0;
    bench::QuietStdout quiet;
    AllocCount allocs;
    for (auto _ : state) {
        result = device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), actual);
        benchmark::DoNotOptimize(out.data());
    }
    allocs.report(state);
    if (result != 0) state.SkipWithError("command 801 refused");
    snapshot_counters(state, device, actual);
}
BENCHMARK(BM_Command801);

}  // namespace

BENCHMARK_MAIN();
