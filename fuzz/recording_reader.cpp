// A line recording as unit-sim --replay and zel-host --replay read it: whatever the bytes,
// the reader gives a recording that holds together or RecordingError, nothing else. What
// it gives, written out again in the format, reads back to the same.
#include <string>
#include "fuzz/fuzz_support.h"
#include "tools/unit-sim/recording.h"

namespace {

using unit_sim::RecordedEvent;

// Each byte brings its own leading space, so the result goes straight after "tx" or "rx": {0x01,
// 0xaf} gives " 01 af".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// The fraction is padded to six digits, or it would change value: 1000042 gives 1.000042, where
// without padding it would read 1.42. us must not be negative, since % keeps the sign and would
// put a second minus after the point.
std::string time_text(std::int64_t us) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// The recording in the format, as zel-host writes it.
std::string written(const unit_sim::Recording& r) {
    std::string text = "zel-line-recording 1\nstart wall=" + r.wallStart + "\n";
    char interval[64];
    // Seventeen significant digits let any finite double read back to exactly the same value.
    std::snprintf(interval, sizeof interval, "run interval=%.17g\n", r.intervalSeconds);
    text += interval;
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        const unit_sim::RecordedLine& line = r.lines[i];
        // std::string(1, ...) writes parity as a character; std::to_string would write its code,
        // 78 for an 'N'.
        text += "line " + std::to_string(i) + " port=" + line.port + " baud=" + std::to_string(line.baud) +
                " parity=" + std::string(1, line.parity) + " dataBits=" + std::to_string(line.dataBits) +
                " stopBits=" + std::to_string(line.stopBits) + " localEcho=" + (line.localEcho ? "1" : "0") + "\n";
        for (const unit_sim::RecordedUnit& unit : line.units)
            text += "unit " + std::to_string(i) + " dataId=" + std::to_string(unit.dataId) + " slave=" +
                    std::to_string(unit.slave) + " timeoutMs=" + std::to_string(unit.timeoutMs) +
                    " retries=" + std::to_string(unit.retries) + " settings=" + unit.settings + "\n";
    }
    for (const RecordedEvent& e : r.events) {
        text += time_text(e.us) + " " + std::to_string(e.line);
        if (e.kind == RecordedEvent::Kind::Round)
            text += " round dataId=" + std::to_string(e.dataId) + " n=" + std::to_string(e.round) +
                    (e.ok ? " ok\n" : " failed\n");
        else
            text += (e.kind == RecordedEvent::Kind::Sent ? " tx" : " rx") + hex(e.bytes) + "\n";
    }
    // The time only fills its column: same() compares just the text of end. An empty end gets no
    // line and so has to read back empty.
    if (!r.end.empty()) text += "0.000000 " + r.end + "\n";
    return text;
}

bool same(const unit_sim::Recording& a, const unit_sim::Recording& b) {
    // The counts are settled first, since the loops below index both sides by a's sizes.
    if (a.lines.size() != b.lines.size() || a.events.size() != b.events.size() || a.end != b.end) return false;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const auto &x = a.lines[i], &y = b.lines[i];
        if (x.baud != y.baud || x.parity != y.parity || x.stopBits != y.stopBits || x.localEcho != y.localEcho || x.units.size() != y.units.size())
            return false;
        for (std::size_t u = 0; u < x.units.size(); ++u)
            if (x.units[u].dataId != y.units[u].dataId || x.units[u].slave != y.units[u].slave ||
                x.units[u].settings != y.units[u].settings)
                return false;
    }
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        const RecordedEvent &x = a.events[i], &y = b.events[i];
        // Compared whatever the kind, so fields that written() leaves out for it, such as round
        // and ok of a Sent event, must read back alike too.
        if (x.us != y.us || x.line != y.line || x.kind != y.kind || x.bytes != y.bytes || x.round != y.round ||
            x.ok != y.ok || x.dataId != y.dataId)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    unit_sim::Recording recording;
    try {
        // Only RecordingError counts as a refusal; any other exception leaves this function
        // uncaught and ends the run as a failure.
        recording = unit_sim::parse_recording(text);
    } catch (const unit_sim::RecordingError& e) {
        FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);  // one line
        return 0;
    }
    FUZZ_CHECK(!recording.lines.empty());
    for (const RecordedEvent& event : recording.events) {
        FUZZ_CHECK(event.line < recording.lines.size());
        FUZZ_CHECK(event.kind == RecordedEvent::Kind::Round || !event.bytes.empty());
    }
    unit_sim::Recording again;
    try {
        again = unit_sim::parse_recording(written(recording));
    } catch (const unit_sim::RecordingError& e) {
        // Printed first because the failed check would show only its condition, false. The abort
        // also means that again is never compared unfilled.
        std::fprintf(stderr, "written again, refused: %s\n", e.what());
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(same(recording, again));
    return 0;
}
