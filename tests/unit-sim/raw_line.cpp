/*
 * Plays a Modbus master by hand on a pty: send appends the CRC and writes the frame in one call,
 * receive then gathers bytes until the line falls silent and leaves in reads_ how many reads that
 * took. Both share the descriptor the constructor opens.
 */
#include "raw_line.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include "line.h"

Bytes with_crc(Bytes frame) {
    const std::uint16_t crc = unit_sim::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

RawLine::RawLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    termios tio{};
    tcgetattr(fd_, &tio);
    // Without raw mode the terminal would echo, wait for line ends and translate bytes such as
    // 0x0D, which are plain data here.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

RawLine::~RawLine() { close(fd_); }

void RawLine::send(const Bytes& request) {
    const Bytes frame = with_crc(request);
    if (write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        throw std::runtime_error("write to pty failed");
}

namespace {
constexpr std::size_t kMaxReceived = 4096;
}  // namespace

Bytes RawLine::receive(std::chrono::milliseconds first_byte, std::chrono::milliseconds silence) {
    Bytes out;
    reads_ = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const auto wait = out.empty() ? first_byte : silence;
        // A timeout or a hangup without input returns what has arrived so far, possibly nothing.
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0 || !(p.revents & POLLIN)) return out;
        std::uint8_t buf[512];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return out;
        ++reads_;
        out.insert(out.end(), buf, buf + n);
        // No frame is longer than 256 bytes: a peer that never falls silent ends the wait too.
        if (out.size() > kMaxReceived) return out;
    }
}
