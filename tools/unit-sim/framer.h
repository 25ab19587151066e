#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include "transmitter.h"

namespace unit_sim {

// Cuts the bytes of the line into requests. A request ends when its header says it does
// (function code, byte count); a function without a fixed layout ends at silence. A bad
// CRC, or a frame that the silence cuts short, throws away everything up to the next
// silence, as a slave on a real line does to find the start of the next frame.
class Framer {
public:
    using OnFrame = std::function<void(const std::uint8_t*, std::size_t)>;

    Framer(std::chrono::nanoseconds silence, OnFrame on_frame);

    void feed(const std::uint8_t* data, std::size_t length, Clock::time_point now);
    // Call when the deadline has passed without bytes.
    void idle(Clock::time_point now);
    std::optional<Clock::time_point> deadline() const;
    std::uint64_t bad_frames() const { return bad_; }

private:
    void cut();
    void reject();

    std::chrono::nanoseconds silence_;
    OnFrame on_frame_;
    std::vector<std::uint8_t> buffer_;
    Clock::time_point last_byte_{};
    bool discarding_ = false;
    std::uint64_t bad_ = 0;
};

}  // namespace unit_sim
