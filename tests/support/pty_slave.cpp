/*
 * Plays a Modbus slave on the master end of a pseudo-terminal, on a thread of its own. serve()
 * collects bytes, cuts them into requests with request_length() and hands each to respond(), which
 * gets the answer from the addressed unit, applies the pending fault and writes the result. mutex_
 * guards the units, the fault and the recorded times, which the test thread sets or reads
 * meanwhile. stopFd_ is written once and never read, so after the destructor signals it every
 * later poll on it returns at once and all pauses end early.
 */
#include "tests/support/pty_slave.h"
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace test {

namespace {

// Length of a request frame from its first bytes; 0 while that cannot be told yet.
std::size_t request_length(const std::vector<std::uint8_t>& f) {
    if (f.size() < 2) return 0;
    // These requests vary in length and give their data byte count in byte 6: two registers make 9
    // + 4 = 13 bytes. Other requests are taken as 8 bytes.
    if (f[1] == 15 || f[1] == 16) return f.size() < 7 ? 0 : 9u + f[6];
    return 8;
}

}  // namespace

PtySlave::PtySlave() {
    char name[128];
    if (openpty(&masterFd_, &lineFd_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    // A runner started later must not hold our end open: its going away is a test case.
    fcntl(masterFd_, F_SETFD, FD_CLOEXEC);
    fcntl(lineFd_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(lineFd_, &tio);
    // Without raw mode the terminal layer would echo bytes, translate line ends and act on control
    // characters, all of which occur in binary frames.
    cfmakeraw(&tio);
    tcsetattr(lineFd_, TCSANOW, &tio);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    // Started last, because serve() uses the descriptors set up above.
    thread_ = std::thread([this] { serve(); });
}

PtySlave::~PtySlave() {
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
    }
    // The thread still polls these descriptors, so they may be closed only after it has ended.
    thread_.join();
    close(stopFd_);
    close(masterFd_);
    if (lineFd_ >= 0) close(lineFd_);
}

int PtySlave::take_line_fd() {
    const int fd = lineFd_;
    // The descriptor now belongs to the caller; -1 keeps the destructor from closing it.
    lineFd_ = -1;
    return fd;
}

void PtySlave::add_unit(std::uint8_t slave, const std::function<void(support::MemoryUnit&)>& setup) {
    std::lock_guard<std::mutex> lock(mutex_);
    // If the address is already there, emplace keeps the existing unit and setup changes that one.
    // setup runs with mutex_ held, so it must not call members that lock it.
    support::MemoryUnit& unit = units_.emplace(slave, support::MemoryUnit(slave)).first->second;
    if (setup) setup(unit);
}

void PtySlave::inject(Fault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces whatever is left of an earlier injection; the counts do not add up.
    fault_ = fault;
    faultCount_ = count;
}

void PtySlave::write_raw(const std::vector<std::uint8_t>& bytes) { write_all(bytes.data(), bytes.size()); }

bool PtySlave::wait_requests(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so requests that came earlier count. It speaks of
    // arrival only: the answer may not be written yet.
    return arrived_.wait_for(lock, limit, [&] { return requests_ >= n; });
}

std::vector<PtySlave::Clock::time_point> PtySlave::arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

PtySlave::Clock::duration PtySlave::split_gap() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return splitGap_;
}

std::vector<PtySlave::Clock::time_point> PtySlave::answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

void PtySlave::write_all(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // A write may accept only part of the data, so the loop goes on with the rest; an error
        // drops what remains.
        const ssize_t n = write(masterFd_, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void PtySlave::serve() {
    std::vector<std::uint8_t> frame;
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {masterFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) return;
        if (!(fds[1].revents & POLLIN)) {
            // The line side is closed for now (HUP): wait for stop only.
            pollfd stop{stopFd_, POLLIN, 0};
            poll(&stop, 1, -1);
            return;
        }
        std::uint8_t buffer[512];
        const ssize_t n = read(masterFd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        frame.insert(frame.end(), buffer, buffer + n);
        // One read can bring part of a request or several. Complete ones are answered in order,
        // and an unfinished tail stays in frame for the next read.
        for (;;) {
            const std::size_t length = request_length(frame);
            if (length == 0 || frame.size() < length) break;
            std::vector<std::uint8_t> request(frame.begin(), frame.begin() + static_cast<long>(length));
            frame.erase(frame.begin(), frame.begin() + static_cast<long>(length));
            respond(request);
        }
    }
}

void PtySlave::respond(const std::vector<std::uint8_t>& request) {
    Fault fault;
    std::vector<std::uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepTimes_) arrivals_.push_back(Clock::now());
        // A request uses up one fault even if no unit has its address.
        fault = faultCount_ > 0 ? fault_ : Fault::None;
        if (faultCount_ > 0) --faultCount_;
        auto unit = units_.find(request[0]);
        // The unit acts before any delay or fault, so a write takes effect even when its answer is
        // then spoiled or withheld. An unknown address leaves the answer empty, which means
        // silence.
        if (unit != units_.end()) answer = unit->second.answer(request);
        ++requests_;
    }
    arrived_.notify_all();
    const std::chrono::milliseconds delay = delay_;
    if (delay.count() > 0) {
        // Polling the stop descriptor serves as a sleep that the destructor can cut short.
        pollfd stop{stopFd_, POLLIN, 0};
        poll(&stop, 1, static_cast<int>(delay.count()));  // the unit's own latency
    }
    if (answer.empty() || fault == Fault::Silent) return;
    switch (fault) {
        // Flips bits in the last CRC byte, so the check cannot match while the length stays right.
        case Fault::BadCrc: answer.back() ^= 0x5A; break;
        case Fault::Truncate: answer.resize(answer.size() / 2); break;
        case Fault::Exception:
        case Fault::Busy:
            answer = {answer[0], static_cast<std::uint8_t>(answer[1] | 0x80), fault == Fault::Busy ? std::uint8_t{6} : std::uint8_t{2}};
            support::append_crc(answer);
            break;
        case Fault::Garbage: answer.insert(answer.begin(), {0x00, 0xFF, 0x13}); break;
        default: break;
    }
    if (fault == Fault::OtherSlaveFirst) {
        // Drops the two CRC bytes, changes the address and computes a new CRC, so the frame is
        // valid in all but its sender.
        std::vector<std::uint8_t> stray(answer.begin(), answer.end() - 2);
        stray[0] = static_cast<std::uint8_t>(stray[0] + 1);
        support::append_crc(stray);
        write_all(stray.data(), stray.size());
        pollfd stop{stopFd_, POLLIN, 0};
        poll(&stop, 1, 50);
    }
    if (fault == Fault::Split) {
        // Two pieces, a little apart: the line must put them together.
        const std::size_t half = answer.size() / 2;
        write_all(answer.data(), half);
        const Clock::time_point firstDone = Clock::now();
        pollfd stop{stopFd_, POLLIN, 0};
        poll(&stop, 1, 3);
        answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(half));
        std::lock_guard<std::mutex> lock(mutex_);
        splitGap_ = Clock::now() - firstDone;
    }
    // Taken before the (last) write: the master cannot hear the answer earlier, whereas a
    // time taken after it comes late whenever this thread waits to run again.
    const Clock::time_point answeredAt = Clock::now();
    write_all(answer.data(), answer.size());
    std::lock_guard<std::mutex> lock(mutex_);
    // Added only once the write is done, so an entry means the answer is out. Silent requests add
    // none, so this list can be shorter than arrivals_.
    if (keepTimes_) answered_.push_back(answeredAt);
}

}  // namespace test
