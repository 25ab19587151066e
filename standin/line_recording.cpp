// The recording of a run's lines: its header, one text line per chunk of bytes, the
// bound on its size and the end a full disk makes of it.
#include "standin/LineRecording.h"
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/time.h>
#include <unistd.h>

namespace standin {

namespace {

// Room kept below the limit for the line that says the recording stopped there.
constexpr std::size_t kStopLineRoom = 96;
// Buffered: a round's chunks cost memory copies; the file gets them at the end of a round,
// at most once a second (a write a round cost a tenth of a fast line's round), or when the
// buffer has no room for the next line.
constexpr std::size_t kBuffer = 64 * 1024;
constexpr std::int64_t kFlushEveryUs = 1000000;
// The longest chunk written on the stack: a Modbus RTU frame's 256 bytes.
constexpr std::size_t kChunkBytes = 256;

std::string wall_clock_now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(now.tv_usec));
    return text;
}

}  // namespace

// A line's bytes as its thread sees them. Chunks that came without the line's silence
// between frames (3.5 characters) before them are one frame arriving: they are kept and
// written as one line, with the time the last of them was read, once a chunk comes after
// a silence, a frame is written or the round ends. A chunk of n bytes read some time
// after the one before was on the line for n characters of that time: the line reads the
// rest of a frame in one go once it can be in, so only what is left of the time was
// silence. A line per read would split every frame in two.
class LineRecording::Tap : public PortTap {
public:
    Tap(LineRecording& recording, std::size_t line, std::int64_t gapUs, std::int64_t charUs)
        : recording_(recording), line_(line), gapUs_(gapUs), charUs_(charUs) {
        pending_.reserve(kChunkBytes);
    }
    void written(const std::uint8_t* data, std::size_t length) override {
        flush();
        recording_.bytes(recording_.now_us(), line_, "tx", data, length);
    }
    void read(const std::uint8_t* data, std::size_t length) override {
        const std::int64_t now = recording_.now_us();
        // The chunk's last byte may have come just now; its first (n - 1) characters sooner.
        const std::int64_t onTheLine = charUs_ * static_cast<std::int64_t>(length - 1);
        if (!pending_.empty() && now - lastReadUs_ - onTheLine > gapUs_) flush();
        pending_.insert(pending_.end(), data, data + length);
        lastReadUs_ = now;
    }
    void flush() {
        if (pending_.empty()) return;
        recording_.bytes(lastReadUs_, line_, "rx", pending_.data(), pending_.size());
        pending_.clear();
    }

private:
    LineRecording& recording_;
    std::size_t line_;
    std::int64_t gapUs_;
    std::int64_t charUs_;
    std::vector<std::uint8_t> pending_;
    std::int64_t lastReadUs_ = 0;
};

LineRecording::LineRecording(const std::string& path, std::uint64_t limit, double intervalSeconds)
    : path_(path), limit_(limit), buffer_(new char[kBuffer]) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("--record " + path + ": " + std::strerror(errno));
    start_ = std::chrono::steady_clock::now();
    const double monotonic = std::chrono::duration<double>(start_.time_since_epoch()).count();
    char header[256];
    const int n = std::snprintf(header, sizeof header, "%s %d\nstart wall=%s monotonic=%.6f\nrun interval=%.3f\n",
                                kFormat, kVersion, wall_clock_now().c_str(), monotonic, intervalSeconds);
    std::string why;
    std::lock_guard<std::mutex> lock(mutex_);
    // The header is written whatever the limit: without it the rest means nothing.
    if (!append_locked(header, static_cast<std::size_t>(n), why)) {
        ::close(fd_);
        throw std::runtime_error("--record " + path + ": " + why);
    }
    size_ += static_cast<std::uint64_t>(n);
}

LineRecording::~LineRecording() {
    for (auto& tap : taps_) tap->flush();
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            char line[64];
            const std::size_t n = stamp(line, now_us());
            const int more = std::snprintf(line + n, sizeof line - n, "end\n");
            if (append_locked(line, n + static_cast<std::size_t>(more), why)) size_ += n + static_cast<std::size_t>(more);
            flush_locked(why);
        }
        ::close(fd_);
    }
    tell(why);
}

PortTap& LineRecording::add_line(const SerialSettings& settings, const std::vector<RecordedUnit>& units) {
    std::string text = "line " + std::to_string(taps_.size()) + " port=" + settings.port +
                       " baud=" + std::to_string(settings.baud) + " parity=" + parity_letter(settings.parity) +
                       " dataBits=" + std::to_string(settings.dataBits) +
                       " stopBits=" + std::to_string(settings.stopBits) +
                       " localEcho=" + (settings.localEcho ? "1" : "0") + "\n";
    for (const RecordedUnit& unit : units)
        text += "unit " + std::to_string(taps_.size()) + " dataId=" + std::to_string(unit.dataId) +
                " slave=" + std::to_string(unit.slave) + " timeoutMs=" + std::to_string(unit.timeoutMs) +
                " retries=" + std::to_string(unit.retries) + " settings=" + unit.settings + "\n";
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_ && append_locked(text.data(), text.size(), why)) size_ += text.size();
    }
    tell(why);
    const std::string number = std::to_string(taps_.size());
    prefixes_.push_back(number + " tx" + number + " rx");
    taps_.push_back(std::make_unique<Tap>(*this, taps_.size(), inter_frame_gap_us(settings), char_time_us(settings)));
    return *taps_.back();
}

std::int64_t LineRecording::now_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

// By hand: snprintf's format parsing was a third of a chunk's cost.
std::size_t LineRecording::stamp(char* out, std::int64_t us) {
    char digits[24];
    std::size_t n = 0;
    for (std::int64_t seconds = us / 1000000; n == 0 || seconds > 0; seconds /= 10)
        digits[n++] = static_cast<char>('0' + seconds % 10);
    std::size_t at = 0;
    while (n > 0) out[at++] = digits[--n];
    out[at++] = '.';
    std::int64_t micro = us % 1000000;
    for (int i = 5; i >= 0; --i, micro /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + micro % 10);
    at += 6;
    out[at++] = ' ';
    return at;
}

void LineRecording::bytes(std::int64_t us, std::size_t line, const char* direction, const std::uint8_t* data,
                          std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    // One line per chunk: a frame (at most 256 bytes) fits the buffer on the stack.
    char small[64 + 3 * kChunkBytes];
    std::string large;
    char* text = small;
    if (length > kChunkBytes) {
        large.resize(64 + 3 * length);
        text = &large[0];
    }
    std::size_t n = stamp(text, us);
    const std::string& prefix = prefixes_[line];  // "0 tx" or "0 rx"
    const std::size_t head = direction[0] == 't' ? 0 : prefix.size() / 2;
    std::memcpy(text + n, prefix.data() + head, prefix.size() / 2);
    n += prefix.size() / 2;
    for (std::size_t i = 0; i < length; ++i) {
        text[n++] = ' ';
        text[n++] = digits[data[i] >> 4];
        text[n++] = digits[data[i] & 0x0f];
    }
    text[n++] = '\n';
    event(text, n);
}

void LineRecording::round(std::size_t line, unsigned int dataId, std::uint64_t number, bool ok) {
    taps_.at(line)->flush();  // the round's last answer first
    char text[128];
    std::size_t n = stamp(text, now_us());
    n += static_cast<std::size_t>(std::snprintf(text + n, sizeof text - n, "%zu round dataId=%u n=%" PRIu64 " %s\n",
                                                line, dataId, number, ok ? "ok" : "failed"));
    const std::int64_t now = now_us();
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (put(text, n, why) && now - flushedUs_ >= kFlushEveryUs) {
            flush_locked(why);
            flushedUs_ = now;
        }
    }
    tell(why);
}

void LineRecording::event(const char* text, std::size_t length) {
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        put(text, length, why);
    }
    tell(why);
}

bool LineRecording::put(const char* text, std::size_t length, std::string& why) {
    if (stopped_) return false;
    if (size_ + length + kStopLineRoom > limit_) {
        char line[kStopLineRoom + 32];
        const std::size_t n = stamp(line, now_us());
        const int more = std::snprintf(line + n, sizeof line - n,
                                       "end size limit of %" PRIu64 " bytes reached: recording stopped\n", limit_);
        if (append_locked(line, n + static_cast<std::size_t>(more), why)) size_ += n + static_cast<std::size_t>(more);
        flush_locked(why);
        stop_locked("size limit of " + std::to_string(limit_) + " bytes reached", why);
        return false;
    }
    if (!append_locked(text, length, why)) return false;
    size_ += length;
    return true;
}

bool LineRecording::append_locked(const char* text, std::size_t length, std::string& why) {
    if (stopped_) return false;
    if (buffered_ + length > kBuffer) {
        flush_locked(why);
        if (stopped_) return false;
    }
    if (length > kBuffer) return write_locked(text, length, why);
    std::memcpy(buffer_.get() + buffered_, text, length);
    buffered_ += length;
    return true;
}

void LineRecording::flush_locked(std::string& why) {
    if (stopped_ || buffered_ == 0) return;
    const std::size_t length = buffered_;
    buffered_ = 0;
    write_locked(buffer_.get(), length, why);
}

bool LineRecording::write_locked(const char* text, std::size_t length, std::string& why) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // What went in of these lines ends at the last whole one: the file stays whole lines.
            std::size_t whole = done;
            while (whole > 0 && text[whole - 1] != '\n') --whole;
            if (whole < done && ::ftruncate(fd_, static_cast<off_t>(written_ + whole)) != 0) {
                // Not a file that can be cut back (a device): the readers take a cut last line.
            }
            written_ += whole;
            stop_locked(std::strerror(error), why);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += length;
    return true;
}

void LineRecording::stop_locked(const std::string& reason, std::string& told) {
    if (stopped_) return;
    stopped_ = true;
    told = reason;
}

void LineRecording::tell(const std::string& why) {
    if (!why.empty() && onStopped) onStopped("recording " + path_ + " stopped: " + why + "; polling goes on");
}

bool LineRecording::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

std::uint64_t LineRecording::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

}  // namespace standin
