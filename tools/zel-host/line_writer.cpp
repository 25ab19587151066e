/*
 * Passes text through a bounded queue to one thread that does the blocking writes. Callers append
 * under the mutex, and the thread takes pieces from the front and releases the mutex while it
 * writes. Two running counts, pieces queued and pieces finished, let a flush know when its share
 * is done.
 */
#include "line_writer.h"
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace zelhost {

LineWriter::LineWriter(std::size_t bytesHeld, int tellFd)
    : bytesHeld_(bytesHeld), tellFd_(tellFd), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool LineWriter::push(int fd, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // bytes_ still includes the piece being written, as run() subtracts it only after the
        // write. With 262144 held at most and 262000 in use, a text of 200 bytes is dropped whole.
        if (bytes_ + text.size() > bytesHeld_) {
            dropped_ += std::max<std::size_t>(1, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
            return false;
        }
        bytes_ += text.size();
        pieces_.push_back({fd, std::move(text)});
        ++pushed_;
    }
    wake_.notify_one();
    return true;
}

void LineWriter::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Pieces pushed after this point do not prolong the wait; refused ones were never counted in
    // pushed_.
    const std::uint64_t until = pushed_;
    written_.wait(lock, [&] { return done_ >= until; });
}

bool LineWriter::flush_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t until = pushed_;
    return written_.wait_for(lock, limit, [&] { return done_ >= until; });
}

std::uint64_t LineWriter::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::string LineWriter::dropped_line(std::uint64_t count) {
    return "zel-host: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " of output dropped: standard error or the log was not read\n";
}

void LineWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !pieces_.empty() || dropped_ != told_; });
        if (pieces_.empty()) {
            // Caught up: output flows again, and the lines lost meanwhile are told once.
            if (dropped_ != told_) {
                const std::uint64_t count = dropped_ - told_;
                // Set before unlocking, so lines dropped during the write below make a new
                // difference and get their own report.
                told_ = dropped_;
                lock.unlock();
                write_all(tellFd_, dropped_line(count));
                lock.lock();
                continue;
            }
            // Reached only with the queue empty and every drop told, so stopping loses nothing
            // queued.
            if (stopping_) return;
            continue;
        }
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        lock.unlock();
        write_all(piece.fd, piece.text);
        lock.lock();
        bytes_ -= piece.text.size();
        ++done_;
        written_.notify_all();
    }
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // The rest of the text is abandoned, yet run() still counts the piece as done, so a flush
        // does not hang.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace zelhost
