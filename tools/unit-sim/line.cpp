#include "line.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace unit_sim {

namespace {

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

void configure_raw(int fd, const LineSettings& s, const std::string& name) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) fail("tcgetattr " + name);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8;
    if (s.parity == 'E') tio.c_cflag |= PARENB;
    if (s.parity == 'O') tio.c_cflag |= PARENB | PARODD;
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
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

std::chrono::nanoseconds char_time(const LineSettings& line) {
    const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
    return std::chrono::nanoseconds(1'000'000'000LL * bits / line.baud);
}

std::chrono::nanoseconds frame_gap(const LineSettings& line) {
    if (line.baud > 19200) return std::chrono::microseconds(1750);
    return char_time(line) * 7 / 2;
}

Line Line::open_pty(const LineSettings& settings) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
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
    tcflush(fd, TCIOFLUSH);
    return Line(fd, -1, device, false);
}

Line::Line(int fd, int keep_open, std::string path, bool is_pty)
    : fd_(fd), keep_open_(keep_open), path_(std::move(path)), is_pty_(is_pty) {}

Line::Line(Line&& other) noexcept
    : fd_(other.fd_), keep_open_(other.keep_open_), path_(std::move(other.path_)), is_pty_(other.is_pty_) {
    other.fd_ = other.keep_open_ = -1;
}

Line::~Line() {
    if (keep_open_ >= 0) close(keep_open_);
    if (fd_ >= 0) close(fd_);
}

}  // namespace unit_sim
