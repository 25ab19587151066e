#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zelhost {

// The lines for a person (the runner's notes, the plug-in's own lines) on their way to
// standard error or the log, written by one thread of their own. Whoever hands a line
// over never waits for the descriptor: a reader that stops reading must not stop the
// lines' rounds. What does not fit while the reader stands still is dropped and counted,
// and one line says how many once the writer has caught up.
class LineWriter {
public:
    // Enough for some seconds of round lines of many units.
    static constexpr std::size_t kBytesHeld = 256 * 1024;

    // tellFd: where the line that tells of dropped lines goes.
    explicit LineWriter(std::size_t bytesHeld = kBytesHeld, int tellFd = 2);
    // Writes what it holds, then ends its thread.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // The text (one line or more, with their line ends) to descriptor fd, after everything
    // handed over before it; false when it did not fit and was dropped.
    bool push(int fd, std::string text);
    // Waits until everything handed over so far is written (or dropped); flush_for waits
    // at most `limit` (false: not all written by then).
    void flush();
    bool flush_for(std::chrono::milliseconds limit);
    // Lines dropped since the start.
    std::uint64_t dropped() const;

private:
    // The line that tells of dropped lines.
    static std::string dropped_line(std::uint64_t count);

    struct Piece {
        int fd;
        std::string text;
    };
    void run();

    const std::size_t bytesHeld_;
    const int tellFd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, written_;
    std::deque<Piece> pieces_;
    std::size_t bytes_ = 0;
    std::uint64_t pushed_ = 0, done_ = 0;  // pieces handed over and written (or dropped)
    std::uint64_t dropped_ = 0, told_ = 0;  // lines dropped, and how many of them a line has told
    bool stopping_ = false;
    std::thread thread_;
};

// Writes all of text to fd, waiting as long as it takes; a reader that went away ends it
// quietly (the text has nowhere to go).
void write_all(int fd, const std::string& text);

}  // namespace zelhost
