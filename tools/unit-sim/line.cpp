// The unit's end of the line: the port or pseudo-terminal, RTU frame lengths and CRC,
// the framer that cuts requests out of the bytes, the transmitter that sends answers on time.
#include "line.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace unit_sim {

namespace {

// Opens the unit's end of a serial line and moves bytes across it in both directions. Line owns
// the descriptors, set raw by configure_raw. Received bytes go into Framer::feed, which measures
// them with request_length, checks them with crc_ok and passes whole requests to a callback.
// Answers go into Transmitter::schedule and leave through flush, either straight to the descriptor
// or by way of held_ when chunks are set. Framer and Transmitter have no thread or timer of their
// own: the caller passes in the time, and deadline and next_wake say when to call again.
struct BaudRow {
    int baud;
    speed_t speed;
};

constexpr BaudRow kBauds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Starts from the port's present settings and changes them step by step. A baud rate that is not
// in kBauds raises no error here and leaves the speed as tcgetattr reported it, so check it with
// supported_baud first.
void configure_raw(int fd, const LineSettings& s, const std::string& name) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) fail("tcgetattr " + name);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Cleared before the choices below are set, since those only add bits. CSIZE is a field of
    // several bits, and an old value left in it would mix with CS8.
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8;
    if (s.parity == 'E') tio.c_cflag |= PARENB;
    if (s.parity == 'O') tio.c_cflag |= PARENB | PARODD;
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once, even when no byte is waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    for (const BaudRow& row : kBauds)
        if (row.baud == s.baud) {
            cfsetispeed(&tio, row.speed);
            cfsetospeed(&tio, row.speed);
        }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) fail("tcsetattr " + name);
}

}  // namespace

bool supported_baud(int baud) {
    for (const BaudRow& row : kBauds)
        if (row.baud == baud) return true;
    return false;
}

// Multiplies before dividing, in 64 bits, so that only the last nanosecond is cut off: 9600 baud,
// no parity, 1 stop bit is 10 bits, or 1041666 ns. The baud rate must not be zero.
std::chrono::nanoseconds char_time(const LineSettings& line) {
    const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
    return std::chrono::nanoseconds(1'000'000'000LL * bits / line.baud);
}

std::chrono::nanoseconds frame_gap(const LineSettings& line) {
    if (line.baud > 19200) return std::chrono::microseconds(1750);
    // Evaluated from left to right, since 7 / 2 by itself would be 3. At 9600 baud with 10 bits:
    // 1041666 * 7 / 2 = 3645831 ns.
    return char_time(line) * 7 / 2;
}

Line Line::open_pty(const LineSettings& settings) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        // close may overwrite errno, and fail builds its message from it.
        const int e = errno;
        close(master);
        errno = e;
        fail("grantpt/unlockpt");
    }
    const char* name = ptsname(master);
    if (!name) fail("ptsname");
    std::string path = name;
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) fail("open " + path);
    // Raw on the slave side: without it the line discipline would echo our answers back to
    // us and turn 0x0A into 0x0D 0x0A before a master has set its own mode.
    configure_raw(slave, settings, path);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return Line(master, slave, path, true);
}

Line Line::open_port(const std::string& device, const LineSettings& settings) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("open " + device);
    configure_raw(fd, settings, device);
    // Drops bytes queued before the new settings took hold, so that the first request does not
    // start with leftovers.
    tcflush(fd, TCIOFLUSH);
    return Line(fd, -1, device, false);
}

Line::Line(int fd, int keep_open, std::string path, bool is_pty)
    : fd_(fd), keep_open_(keep_open), path_(std::move(path)), is_pty_(is_pty) {}

Line::Line(Line&& other) noexcept
    : fd_(other.fd_), keep_open_(other.keep_open_), path_(std::move(other.path_)), is_pty_(other.is_pty_) {
    // Leaves the moved-from object without descriptors, so that its destructor closes nothing and
    // the new owner's stay open.
    other.fd_ = other.keep_open_ = -1;
}

Line::~Line() {
    if (keep_open_ >= 0) close(keep_open_);
    if (fd_ >= 0) close(fd_);
}

Transmitter::Transmitter(int fd, std::chrono::nanoseconds char_time, bool pace)
    : fd_(fd), char_time_(char_time), pace_(pace) {}

// An empty answer is dropped. Answers with the same due time keep the order in which they were
// scheduled.
void Transmitter::schedule(Clock::time_point due, std::vector<std::uint8_t> bytes) {
    if (!bytes.empty()) scheduled_.emplace(due, std::move(bytes));
}

// Older bytes come first: release sends a chunk that is due before the loop takes up more. The
// loop then alternates between picking the next answer and emitting what is due of it, until
// nothing more is due or the line is full.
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
            // A byte leaves at the end of its character time. After k bytes next_byte_ is start +
            // (k + 1) characters, so next_byte_ - char_time_ above is the moment the previous
            // answer ended.
            next_byte_ = start + char_time_;
        }
        std::size_t count = current_.size() - sent_;
        if (pace_) {
            if (next_byte_ > now) return true;
            // Catches up after a late call: with a character time of 1 ms and now 2.5 ms past
            // next_byte_, 1 + 2 = 3 bytes are due.
            count = std::min<std::size_t>(count, 1 + (now - next_byte_) / char_time_);
        }
        const std::size_t before = sent_;
        if (!emit(current_.data() + sent_, count, now)) return false;
        // Advances by the bytes actually taken and not from now, so late calls do not stretch the
        // pace and a full line loses no place.
        if (pace_) next_byte_ += char_time_ * static_cast<long>(sent_ - before);
    }
}

// In chunk mode the bytes count as sent once they are in held_, and a later flush writes them
// through release. Otherwise sent_ moves only by what the write took, and flush offers the rest
// again.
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
        // next_chunk_ stays in the past here, so the rest of the chunk is still due at the next
        // flush.
        if (blocked_) return true;
        held_.erase(held_.begin(), held_.begin() + n);
    }
    next_chunk_ = now + chunk_;
    return true;
}

std::optional<Clock::time_point> Transmitter::next_wake() const {
    // No time helps while the line is full, so the caller has to wait for writability instead.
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

namespace {
constexpr long kCrcBytes = 2;
}

// The byte count can be used only once it has arrived, hence the 7 and 11 bytes needed. A function
// 16 request with 4 data bytes is 7 + 4 + 2 = 13 long. A byte count of 255 gives more than
// kMaxFrame, which cut rejects.
long request_length(const std::uint8_t* frame, std::size_t have) {
    // slave(1) function(1) ...
    if (have < 2) return 0;
    switch (frame[1]) {
    case 1: case 2: case 3: case 4:  // read: address(2) count(2)
    case 5: case 6:                  // write single: address(2) value(2)
    case 8:                          // diagnostics: sub-function(2) data(2)
        return 6 + kCrcBytes;
    case 7: case 11: case 12: case 17:  // no data
        return 2 + kCrcBytes;
    case 15: case 16:  // write multiple: address(2) count(2) byte count(1) data(N)
        if (have < 7) return 0;
        return 7 + long{frame[6]} + kCrcBytes;
    case 22:  // mask write: address(2) and-mask(2) or-mask(2)
        return 8 + kCrcBytes;
    case 23:  // read/write: read address(2) count(2) write address(2) count(2) byte count(1) data(N)
        if (have < 11) return 0;
        return 11 + long{frame[10]} + kCrcBytes;
    default:
        return -1;
    }
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

bool crc_ok(const std::uint8_t* frame, std::size_t length) {
    // The shortest frame is slave, function and CRC. The test also keeps length - 2 from wrapping
    // round.
    if (length < 4) return false;
    const std::uint16_t crc = crc16(frame, length - 2);
    // For 01 03 00 00 00 0A the CRC is 0xCDC5, so the frame ends in C5 CD.
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

namespace {
constexpr std::size_t kMaxFrame = 256;  // Modbus RTU ADU limit
}

Framer::Framer(std::chrono::nanoseconds silence, OnFrame on_frame)
    : silence_(silence), on_frame_(std::move(on_frame)) {}

void Framer::feed(const std::uint8_t* data, std::size_t length, Clock::time_point now) {
    if (length == 0) return;
    // Updated while discarding too, so the silence is counted from the last byte of the noise.
    last_byte_ = now;
    if (discarding_) return;
    buffer_.insert(buffer_.end(), data, data + length);
    cut();
}

void Framer::cut() {
    // One feed may bring several requests, or the end of one and the start of the next.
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
        // Copied out and removed from buffer_ before the callback runs. The pointer it gets is
        // valid only during the call.
        const std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
        on_frame_(frame.data(), frame.size());
    }
}

void Framer::reject() {
    ++bad_;
    buffer_.clear();
    // Only idle ends this state, after a full silence.
    discarding_ = true;
}

void Framer::idle(Clock::time_point now) {
    if (now - last_byte_ < silence_) return;
    if (discarding_) {
        // Not counted again, since reject has already counted this frame.
        discarding_ = false;
        return;
    }
    if (buffer_.empty()) return;
    // With no length from the header, the whole buffer is taken as one frame and the CRC decides.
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
    // Discarding needs a deadline even with an empty buffer, or nothing would end it.
    if (buffer_.empty() && !discarding_) return std::nullopt;
    return last_byte_ + silence_;
}

}  // namespace unit_sim
