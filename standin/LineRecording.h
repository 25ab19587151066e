#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "host/HostApi.h"
#include "standin/PortTap.h"
#include "standin/SerialSettings.h"

namespace standin {

// A unit on a recorded line, as the recording's header names it. unit-sim reads the
// recording with a reader of its own (tools/unit-sim/recording.h), its own copy of this
// struct among it, on purpose: the format is checked from both ends.
struct RecordedUnit {
    unsigned int dataId = 0;
    int slave = 0;
    int timeoutMs = 0;
    int retries = 0;
    std::string settings;  // the unit's whole settings, one line of JSON
};

// The recording of a run's lines (zel-host --record): every byte each port wrote and read,
// with its time, after a header that names the run, its lines and their units: a line per
// frame written, and per run of bytes read without a silence between frames in it.
// The format (line-oriented text, hex bytes) is described in tools/zel-host/README.md; the
// reader is unit-sim's (tools/unit-sim/recording.h). One recording serves all lines of a
// run: each line's thread writes through its own tap, under one lock.
//
// Bounded: once the next line would take the file past the limit, one line says so and
// the recording stops; a write that fails (a full disk) stops it too. The line goes on
// polling either way: onStopped hears why, once.
class HOST_API LineRecording {
public:
    static constexpr const char* kFormat = "zel-line-recording";
    static constexpr int kVersion = 1;
    static constexpr std::uint64_t kDefaultLimit = 64ull << 20;  // 64 MiB: weeks of one unit

    // Creates (or empties) the file; throws std::runtime_error naming it. The header goes
    // in whatever the limit; the limit counts from the first byte.
    LineRecording(const std::string& path, std::uint64_t limit, double intervalSeconds);
    ~LineRecording();
    LineRecording(const LineRecording&) = delete;
    LineRecording& operator=(const LineRecording&) = delete;

    // Before any line starts: a line's settings and units, in the order of the lines.
    // Returns the tap its port is to show its bytes to.
    PortTap& add_line(const SerialSettings& settings, const std::vector<RecordedUnit>& units);
    // A round of a unit ended (on the line's thread): a line of its own, and the file is
    // flushed if it was not within the last second (what a crash loses is at most that).
    void round(std::size_t line, unsigned int dataId, std::uint64_t round, bool ok);

    // Called once, from the thread whose write ended the recording, outside the lock.
    std::function<void(const std::string& why)> onStopped;
    bool stopped() const;
    std::uint64_t size() const;
    const std::string& path() const { return path_; }
    std::uint64_t limit() const { return limit_; }

private:
    class Tap;
    void bytes(std::int64_t us, std::size_t line, const char* direction, const std::uint8_t* data, std::size_t length);
    // Writes a whole event line (time first) or, once it no longer fits, the stop line.
    void event(const char* text, std::size_t length);
    // Under the lock: false once the recording has stopped (then `why` is set once).
    bool put(const char* text, std::size_t length, std::string& why);
    // Under the lock: the line into the buffer, which goes to the file first where it has no
    // room left; a line longer than the whole buffer goes on its own. False: the write failed.
    bool append_locked(const char* text, std::size_t length, std::string& why);
    // Under the lock: the buffer's whole lines to the file, with one write where the file
    // takes them. A write that fails part way is cut back to its last whole line.
    void flush_locked(std::string& why);
    bool write_locked(const char* text, std::size_t length, std::string& why);
    std::int64_t now_us() const;  // since the start
    static std::size_t stamp(char* out, std::int64_t us);  // "12.345678 "
    void stop_locked(const std::string& why, std::string& told);
    void tell(const std::string& why);

    std::string path_;
    std::uint64_t limit_;
    // The file is written in whole lines only: a crash or a full disk leaves no line cut
    // short by the writer (a kill in the middle of one write may still cut its last line:
    // the readers take that). The buffer is ours, so that what the file gets is ours to say.
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t written_ = 0;  // bytes in the file, all of them whole lines
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::uint64_t size_ = 0;
    bool stopped_ = false;
    std::int64_t flushedUs_ = -1000000;  // the first round is written at once: a full disk shows then
    std::vector<std::unique_ptr<Tap>> taps_;
    std::vector<std::string> prefixes_;  // per line: "N txN rx", both halves of one length
};

}  // namespace standin
