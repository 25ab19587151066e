// What the recording of a line costs the line's thread per round, in process: the twelve
// requests and their answers of a round (the sizes of the poll table's blocks) through the
// recording's tap into a file, the round's line and its flush. Beside it the anchor, the
// same round's frames as the frame trace (--trace-frames) makes them into text, measured
// in the same program in random turns.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>
#include "standin/FrameTrace.h"
#include "standin/LineRecording.h"

namespace {

// Request 8 bytes; the answers of the twelve blocks, header and CRC included.
constexpr std::size_t kAnswerBytes[] = {9, 12, 13, 9, 23, 33, 41, 59, 121, 13, 15, 39};

std::vector<std::uint8_t> frame(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    bytes[0] = 1;
    bytes[1] = 4;
    return bytes;
}

void BM_RecordRound(benchmark::State& state) {
    char path[] = "/tmp/zel-record-bench-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    standin::SerialSettings settings;
    settings.port = "/dev/ttyS1";
    standin::LineRecording recording(path, standin::LineRecording::kDefaultLimit << 10, 1.0);
    standin::PortTap& tap = recording.add_line(settings, {{1, 1, 500, 1, "{}"}});
    const std::vector<std::uint8_t> request = frame(8);
    std::vector<std::vector<std::uint8_t>> answers;
    for (std::size_t n : kAnswerBytes) answers.push_back(frame(n));
    std::uint64_t round = 0;
    for (auto _ : state) {
        for (const auto& answer : answers) {
            tap.written(request.data(), request.size());
            tap.read(answer.data(), answer.size());
        }
        recording.round(0, 1, ++round, true);
    }
    state.counters["bytes_per_round"] = static_cast<double>(recording.size()) / static_cast<double>(round);
    unlink(path);
}
BENCHMARK(BM_RecordRound);

void BM_TraceRound(benchmark::State& state) {
    std::vector<standin::FrameEvent> events;
    for (std::size_t n : kAnswerBytes) {
        standin::FrameEvent sent;
        sent.kind = standin::FrameEvent::Kind::Sent;
        sent.bytes = frame(8);
        sent.attempt = 1;
        sent.attempts = 2;
        events.push_back(sent);
        standin::FrameEvent received;
        received.kind = standin::FrameEvent::Kind::Received;
        received.bytes = frame(n);
        events.push_back(received);
    }
    for (auto _ : state)
        for (const standin::FrameEvent& event : events) benchmark::DoNotOptimize(standin::trace_line(event));
}
BENCHMARK(BM_TraceRound);

}  // namespace

BENCHMARK_MAIN();
