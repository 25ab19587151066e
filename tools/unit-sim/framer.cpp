/*
 * Collects bytes in a buffer and hands complete requests to the callback. feed cuts whatever the
 * headers and CRCs settle at once; idle settles the rest after silence. Silence is noticed only in
 * idle, so the caller must wait for deadline and then call it.
 */
#include "framer.h"
#include "rtu_frame.h"

namespace unit_sim {

namespace {
constexpr std::size_t kMaxFrame = 256;  // Modbus RTU ADU limit
}

Framer::Framer(std::chrono::nanoseconds silence, OnFrame on_frame)
    : silence_(silence), on_frame_(std::move(on_frame)) {}

void Framer::feed(const std::uint8_t* data, std::size_t length, Clock::time_point now) {
    if (length == 0) return;
    // Discarded bytes also restart the silence, so discarding lasts until the line is really
    // quiet.
    last_byte_ = now;
    if (discarding_) return;
    buffer_.insert(buffer_.end(), data, data + length);
    cut();
}

void Framer::cut() {
    // One read may hold several requests, hence the loop.
    while (!buffer_.empty() && !discarding_) {
        const long need = request_length(buffer_.data(), buffer_.size());
        if (need == 0) return;
        if (need < 0) {
            if (buffer_.size() > kMaxFrame) reject();
            return;  // ends at silence
        }
        const auto n = static_cast<std::size_t>(need);
        if (n > kMaxFrame) {
            reject();
            return;
        }
        if (buffer_.size() < n) return;
        if (!crc_ok(buffer_.data(), n)) {
            reject();
            return;
        }
        // The copy lets the buffer move past the frame before the callback runs.
        const std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
        on_frame_(frame.data(), frame.size());
    }
}

void Framer::reject() {
    ++bad_;
    buffer_.clear();
    discarding_ = true;
}

void Framer::idle(Clock::time_point now) {
    if (now - last_byte_ < silence_) return;
    // reject has already counted this frame.
    if (discarding_) {
        discarding_ = false;
        return;
    }
    if (buffer_.empty()) return;
    if (request_length(buffer_.data(), buffer_.size()) < 0 && crc_ok(buffer_.data(), buffer_.size())) {
        const std::vector<std::uint8_t> frame = std::move(buffer_);
        buffer_.clear();
        on_frame_(frame.data(), frame.size());
        return;
    }
    ++bad_;  // cut short by the silence
    buffer_.clear();
}

std::optional<Clock::time_point> Framer::deadline() const {
    if (buffer_.empty() && !discarding_) return std::nullopt;
    // idle acts at exactly this time, not only after it.
    return last_byte_ + silence_;
}

}  // namespace unit_sim
