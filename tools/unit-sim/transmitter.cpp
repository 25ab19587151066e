#include "transmitter.h"
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace unit_sim {

Transmitter::Transmitter(int fd, std::chrono::nanoseconds char_time, bool pace)
    : fd_(fd), char_time_(char_time), pace_(pace) {}

void Transmitter::schedule(Clock::time_point due, std::vector<std::uint8_t> bytes) {
    if (!bytes.empty()) scheduled_.emplace(due, std::move(bytes));
}

bool Transmitter::flush(Clock::time_point now) {
    blocked_ = false;
    for (;;) {
        if (sent_ == current_.size()) {
            if (scheduled_.empty() || scheduled_.begin()->first > now) return true;
            // An answer starts after its due time and after the previous one has left.
            const Clock::time_point start = std::max(scheduled_.begin()->first, next_byte_ - char_time_);
            current_ = std::move(scheduled_.begin()->second);
            scheduled_.erase(scheduled_.begin());
            sent_ = 0;
            next_byte_ = start + char_time_;
        }
        std::size_t count = current_.size() - sent_;
        if (pace_) {
            if (next_byte_ > now) return true;
            count = std::min<std::size_t>(count, 1 + (now - next_byte_) / char_time_);
        }
        const ssize_t n = write(fd_, current_.data() + sent_, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                blocked_ = true;
                return true;
            }
            return false;
        }
        sent_ += static_cast<std::size_t>(n);
        if (pace_) next_byte_ += char_time_ * n;
    }
}

std::optional<Clock::time_point> Transmitter::next_wake() const {
    if (blocked_) return std::nullopt;
    if (sent_ < current_.size()) return pace_ ? next_byte_ : Clock::now();
    if (!scheduled_.empty()) return scheduled_.begin()->first;
    return std::nullopt;
}

}  // namespace unit_sim
