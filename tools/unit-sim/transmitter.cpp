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
    if (!release(now)) return false;
    for (;;) {
        if (blocked_) return true;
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
        const std::size_t before = sent_;
        if (!emit(current_.data() + sent_, count, now)) return false;
        if (pace_) next_byte_ += char_time_ * static_cast<long>(sent_ - before);
    }
}

bool Transmitter::emit(const std::uint8_t* data, std::size_t length, Clock::time_point now) {
    if (chunk_.count() > 0) {
        // The chunk clock starts with the first byte after an idle spell, as a latency timer
        // that runs from the first byte it holds.
        if (held_.empty() && now >= next_chunk_) next_chunk_ = now + chunk_;
        held_.insert(held_.end(), data, data + length);
        sent_ += length;
        return true;
    }
    const ssize_t n = write_some(data, length);
    if (n < 0) return false;
    sent_ += static_cast<std::size_t>(n);
    return true;
}

ssize_t Transmitter::write_some(const std::uint8_t* data, std::size_t length) {
    for (;;) {
        const ssize_t n = write(fd_, data, length);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            blocked_ = true;
            return 0;
        }
        return -1;
    }
}

// A chunk that is due goes out whole (what the line does not take waits for room).
bool Transmitter::release(Clock::time_point now) {
    if (held_.empty() || now < next_chunk_) return true;
    while (!held_.empty()) {
        const ssize_t n = write_some(held_.data(), held_.size());
        if (n < 0) return false;
        if (blocked_) return true;
        held_.erase(held_.begin(), held_.begin() + n);
    }
    next_chunk_ = now + chunk_;
    return true;
}

std::optional<Clock::time_point> Transmitter::next_wake() const {
    if (blocked_) return std::nullopt;
    if (!held_.empty()) {
        // The next chunk, or the next byte that joins it, whichever comes first.
        if (sent_ < current_.size()) return pace_ ? std::min(next_chunk_, next_byte_) : Clock::now();
        if (!scheduled_.empty()) return std::min(next_chunk_, scheduled_.begin()->first);
        return next_chunk_;
    }
    if (sent_ < current_.size()) return pace_ ? next_byte_ : Clock::now();
    if (!scheduled_.empty()) return scheduled_.begin()->first;
    return std::nullopt;
}

}  // namespace unit_sim
