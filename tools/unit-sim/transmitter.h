#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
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

private:
    int fd_;
    std::chrono::nanoseconds char_time_;
    bool pace_;
    std::multimap<Clock::time_point, std::vector<std::uint8_t>> scheduled_;
    std::vector<std::uint8_t> current_;
    std::size_t sent_ = 0;
    Clock::time_point next_byte_{};  // paced: when the next byte of current_ may leave
    bool blocked_ = false;
};

}  // namespace unit_sim
