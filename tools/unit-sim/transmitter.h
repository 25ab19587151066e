#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace unit_sim {

using Clock = std::chrono::steady_clock;

// The unit's transmitter: answers leave at their due time, one after the other. With
// pacing, each byte leaves one character time after the one before it, so that the master
// sees the timing of a real line even on a pseudo-terminal.
class Transmitter {
public:
    Transmitter(int fd, std::chrono::nanoseconds char_time, bool pace);

    void schedule(Clock::time_point due, std::vector<std::uint8_t> bytes);
    // Writes what is due by now. false on a write error other than a full buffer.
    bool flush(Clock::time_point now);
    // When flush has more to do; nothing while idle or waiting for room (see blocked()).
    std::optional<Clock::time_point> next_wake() const;
    // The last write found the line's buffer full; poll for writability.
    bool blocked() const { return blocked_; }
    // Bytes reach the line in chunks, at most one every `period` (a USB adapter's latency
    // timer): what leaves meanwhile waits for the next tick. Zero: at once.
    void set_chunk(std::chrono::nanoseconds period) { chunk_ = period; }

private:
    // Writes bytes that have left the transmitter: at once, or into the next chunk.
    // false on a write error other than a full buffer.
    bool emit(const std::uint8_t* data, std::size_t length, Clock::time_point now);
    bool release(Clock::time_point now);
    // One write of what the line takes: the bytes written; 0 with blocked_ set when its
    // buffer is full; -1 on another error.
    ssize_t write_some(const std::uint8_t* data, std::size_t length);

    int fd_;
    std::chrono::nanoseconds char_time_;
    bool pace_;
    std::multimap<Clock::time_point, std::vector<std::uint8_t>> scheduled_;
    std::vector<std::uint8_t> current_;
    std::size_t sent_ = 0;
    Clock::time_point next_byte_{};  // paced: when the next byte of current_ may leave
    bool blocked_ = false;
    std::chrono::nanoseconds chunk_{0};
    std::vector<std::uint8_t> held_;  // bytes waiting for the next chunk
    Clock::time_point next_chunk_{};
};

}  // namespace unit_sim
