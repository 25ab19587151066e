#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "control.h"
#include "line.h"
#include "recording.h"

// unit-sim --replay FILE: the unit's side of a recorded line, played back.
namespace unit_sim {

// One request of the recording and what the unit sent after it, until the next request.
struct RecordedExchange {
    std::vector<std::uint8_t> request;
    std::int64_t atUs = 0;
    struct Chunk {
        std::int64_t afterUs;  // from the request
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Chunk> answer;  // empty: the unit was silent
};

// The exchanges of one line, in order: each chunk written is one request (the port shows
// a frame as one chunk, whatever parts the driver took it in). Bytes the unit sent before the first request are lost:
// the master's port flushes its input when it opens.
std::vector<RecordedExchange> exchanges_of(const Recording& recording, std::size_t line);

// Answers each request with the recorded answer of the next exchange, when that exchange's
// request is the same bytes: the same chunks after the same delays (with pacing, so that
// each chunk's last byte leaves at its recorded time). Any other request is told on
// stderr and gets no answer; the recording waits at the same place.
class Player {
public:
    Player(std::vector<RecordedExchange> exchanges, Transmitter& tx, std::chrono::nanoseconds paceCharTime);

    void handle(const std::uint8_t* request, std::size_t length, Clock::time_point now);
    std::size_t played() const { return next_; }
    std::size_t mismatches() const { return mismatches_; }

private:
    std::vector<RecordedExchange> exchanges_;
    Transmitter& tx_;
    std::chrono::nanoseconds charTime_;  // zero without pacing
    std::size_t next_ = 0;
    std::size_t mismatches_ = 0;
};

// --replay FILE --line N: the exchanges of that line, and its settings for the pacing and
// the silence that ends a request. Throws RecordingError (the file, the line of it, what).
struct ReplaySetup {
    std::vector<RecordedExchange> exchanges;
    LineSettings line;
    std::string cutNotice;  // where a cut recording ends (cut_notice), or ""
};
ReplaySetup prepare_replay(const std::string& path, std::size_t line);

std::string hex_text(const std::uint8_t* data, std::size_t length);

}  // namespace unit_sim
