// unit-sim --replay FILE: the recorded exchanges of one line, and the player that answers
// the master's requests with them.
#include "replay.h"
#include <algorithm>
#include <cstdio>

namespace unit_sim {

// Gives lowercase pairs split by single spaces, so the bytes 0x01 0x0a read "01 0a"; a length of
// zero gives an empty string without touching data.
std::string hex_text(const std::uint8_t* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}

// Each Sent event opens an exchange, and each later Received event of the same line joins the
// newest one, so the grouping rests on the order of the events in the recording.
std::vector<RecordedExchange> exchanges_of(const Recording& recording, std::size_t line) {
    std::vector<RecordedExchange> exchanges;
    for (const RecordedEvent& event : recording.events) {
        // A Round event is passed over without closing the open exchange, so an answer recorded
        // after it still joins the request before it.
        if (event.line != line || event.kind == RecordedEvent::Kind::Round) continue;
        if (event.kind == RecordedEvent::Kind::Sent) {
            exchanges.push_back(RecordedExchange{event.bytes, event.us, {}});
            continue;
        }
        if (exchanges.empty()) continue;
        RecordedExchange& exchange = exchanges.back();
        // Delays count from the request, not from the chunk before: a request at 1000 and bytes at
        // 4500 give 3500. An earlier timestamp than the request's gives 0.
        exchange.answer.push_back({std::max<std::int64_t>(0, event.us - exchange.atUs), event.bytes});
    }
    return exchanges;
}

ReplaySetup prepare_replay(const std::string& path, std::size_t line) {
    const Recording recording = read_recording(path);
    // The line is a zero-based index: a recording of two lines takes 0 and 1.
    if (line >= recording.lines.size())
        throw RecordingError(path + ": has " + std::to_string(recording.lines.size()) + " line(s), no line " +
                             std::to_string(line));
    const RecordedLine& recorded = recording.lines[line];
    ReplaySetup setup;
    setup.line.baud = recorded.baud;
    setup.line.parity = recorded.parity;
    setup.line.stop_bits = recorded.stopBits;
    if (!supported_baud(setup.line.baud))
        throw RecordingError(path + ": line " + std::to_string(line) + ": baud " + std::to_string(recorded.baud) +
                             " is not one unit-sim serves");
    setup.exchanges = exchanges_of(recording, line);
    setup.cutNotice = cut_notice(path, recording);
    return setup;
}

// The transmitter is held by reference and must outlive the player.
Player::Player(std::vector<RecordedExchange> exchanges, Transmitter& tx, std::chrono::nanoseconds paceCharTime)
    : exchanges_(std::move(exchanges)), tx_(tx), charTime_(paceCharTime) {}

// next_ moves on only after a match, so a refused request leaves the same exchange waiting and a
// later correct one still gets its answer.
void Player::handle(const std::uint8_t* request, std::size_t length, Clock::time_point now) {
    const std::vector<std::uint8_t> got(request, request + length);
    if (next_ >= exchanges_.size()) {
        ++mismatches_;
        std::fprintf(stderr, "unit-sim: replay: request %s after the last of the recording's %zu: no answer\n",
                     hex_text(request, length).c_str(), exchanges_.size());
        return;
    }
    const RecordedExchange& exchange = exchanges_[next_];
    if (got != exchange.request) {
        ++mismatches_;
        std::fprintf(stderr, "unit-sim: replay: request %s is not the recording's request %zu (%s): no answer\n",
                     hex_text(request, length).c_str(), next_ + 1,
                     hex_text(exchange.request.data(), exchange.request.size()).c_str());
        return;
    }
    ++next_;
    Clock::time_point previous = now;
    for (const RecordedExchange::Chunk& chunk : exchange.answer) {
        // Paced, the chunk's bytes leave one character apart: it starts earlier by that,
        // but never before the chunk that came before it (the transmitter sends by due time).
        const auto lead = charTime_ * static_cast<long>(chunk.bytes.empty() ? 0 : chunk.bytes.size() - 1);
        // With 1 ms per character, 8 bytes recorded 20 ms after the request have a lead of 7 ms
        // and are due at 13 ms. An empty chunk takes a lead of 0, since its unsigned size less one
        // would wrap.
        const auto due = std::chrono::time_point_cast<Clock::duration>(now + std::chrono::microseconds(chunk.afterUs) - lead);
        // Starting from now, this keeps due times from running backwards: if a 20-byte chunk at 25
        // ms follows that one, its own 6 ms is raised to 13 ms.
        previous = std::max(previous, due);
        tx_.schedule(previous, chunk.bytes);
    }
}

}  // namespace unit_sim
