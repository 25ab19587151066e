// The serial device: open, raw termios, and byte I/O without blocking the line thread.
#include "host/standin/SerialPort.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace host {

namespace {

speed_t speed_of(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: throw std::invalid_argument("serial.baud " + std::to_string(baud) + " is not supported");
    }
}

[[noreturn]] void fail(const std::string& port, const char* call) {
    throw std::runtime_error(port + ": " + call + ": " + std::strerror(errno));
}

}  // namespace

void configure_raw(int fd, const SerialSettings& settings) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) fail(settings.port, "tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    if (settings.parity == PARITY_EVEN) tio.c_cflag |= PARENB;
    if (settings.parity == PARITY_ODD) tio.c_cflag |= PARENB | PARODD;
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (settings.parity != PARITY_NONE) tio.c_iflag |= INPCK;
    // Reads never block: the line waits with poll() and its own deadlines.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speed_of(settings.baud);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) fail(settings.port, "cfsetspeed");
    if (tcsetattr(fd, TCSANOW, &tio) != 0) fail(settings.port, "tcsetattr");
}

SerialPort::SerialPort(const SerialSettings& settings) : settings_(settings) {
    fd_ = ::open(settings.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail(settings.port, "open");
    try {
        configure();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

SerialPort::SerialPort(int fd, const SerialSettings& settings) : fd_(fd), settings_(settings) {
    try {
        configure();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

void SerialPort::configure() {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) fail(settings_.port, "fcntl");
    configure_raw(fd_, settings_);
    tcflush(fd_, TCIOFLUSH);
}

bool SerialPort::write_all(const std::uint8_t* data, std::size_t length, std::string* problem) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Output queue full: wait for room. tcdrain would not do (a pseudo-terminal
            // returns at once), and a device that never makes room must not hold the line.
            pollfd out{fd_, POLLOUT, 0};
            const int ready = ::poll(&out, 1, kOutputStallMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                if (problem != nullptr)
                    *problem = ready == 0 ? "the device takes no output for " + std::to_string(kOutputStallMs) + " ms"
                                          : "hang-up while writing";
                return false;
            }
        } else if (n < 0 && errno != EINTR) {
            if (problem != nullptr) *problem = std::strerror(errno);
            return false;
        }
    }
    // A pseudo-terminal may not support it; the line's own transmission time covers that.
    tcdrain(fd_);
    return true;
}

// Read away first, so that the bytes can be counted; the flush then drops what the
// driver still holds.
std::size_t SerialPort::discard_input() {
    std::size_t discarded = 0;
    std::uint8_t buffer[256];
    for (;;) {
        const long n = read_some(buffer, sizeof buffer);
        if (n <= 0) break;
        discarded += static_cast<std::size_t>(n);
    }
    tcflush(fd_, TCIFLUSH);
    return discarded;
}

long SerialPort::read_some(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        return -1;
    }
}

}  // namespace host
