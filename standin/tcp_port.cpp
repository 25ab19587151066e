// A line over TCP to a serial device server: connect with a deadline, then the same byte
// I/O as a serial port, without blocking the line thread.
#include "standin/TcpPort.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr std::size_t kSchemeLength = sizeof kTcpScheme - 1;
constexpr std::size_t kModbusSchemeLength = sizeof kModbusTcpScheme - 1;

// A dead peer (a device server that lost power) shows as a lost connection within about
// 5 + 3 x 2 s while the line is idle, and within kUserTimeoutMs while a request is unacknowledged.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

std::string error_text(int error) { return std::strerror(error); }

// One attempt at one address, within the deadline. The descriptor, or -1 with `problem`.
int connect_to(const addrinfo& a, std::string& problem) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        problem = "socket: " + error_text(errno);
        return -1;
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
        problem = "connect: " + error_text(errno);
        ::close(fd);
        return -1;
    }
    pollfd out{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&out, 1, static_cast<int>(TcpPort::kConnectTimeout.count()));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    if (ready == 0) {
        problem = "connect: no answer within " + std::to_string(TcpPort::kConnectTimeout.count()) + " ms";
    } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        problem = "connect: " + error_text(errno);
    } else if (error != 0) {
        problem = "connect: " + error_text(error);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Frames go out at once (no Nagle delay), and a peer that is gone is noticed.
void tune(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

}  // namespace

TcpAddress parse_tcp_address(const std::string& port) {
    const bool modbus = is_modbus_tcp_port(port);
    const auto refuse = [&port, modbus](const std::string& why) {
        return std::invalid_argument(port + ": expected " + (modbus ? kModbusTcpScheme : kTcpScheme) + "HOST:PORT (" + why +
                                     ")");
    };
    if (!modbus && !is_tcp_port(port)) throw refuse("no tcp://");
    const std::string rest = port.substr(modbus ? kModbusSchemeLength : kSchemeLength);
    std::size_t colon;
    TcpAddress address;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            throw refuse("an IPv6 address in brackets, then :PORT");
        address.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) throw refuse("no :PORT");
        address.host = rest.substr(0, colon);
        if (address.host.find(':') != std::string::npos) throw refuse("an IPv6 address goes in brackets");
    }
    address.service = rest.substr(colon + 1);
    if (address.host.empty()) throw refuse("no host");
    if (address.service.empty() || address.service.size() > 5 ||
        address.service.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(address.service) < 1 || std::stoi(address.service) > 65535)
        throw refuse("the port a number from 1 to 65535");
    return address;
}

TcpPort::TcpPort(const SerialSettings& settings, const char* peer) : settings_(settings), peer_(peer) {
    const TcpAddress address = parse_tcp_address(settings.port);
    if (settings.rs485.enabled)
        throw std::runtime_error(settings.port + ": serial.rs485 has no meaning over TCP: the " + peer_ +
                                 " drives its own RS-485 line");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
    if (looked != 0) throw std::runtime_error(settings.port + ": " + ::gai_strerror(looked));
    std::string problem = "no address";
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) fd_ = connect_to(*a, problem);
    ::freeaddrinfo(found);
    if (fd_ < 0) throw std::runtime_error(settings.port + ": " + problem);
    tune(fd_);
}

TcpPort::~TcpPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpPort::write_all(const std::uint8_t* data, std::size_t length, std::string* problem) {
    // MSG_NOSIGNAL: a connection the server closed is an error here, not SIGPIPE.
    const Put put = [](int fd, const std::uint8_t* bytes, std::size_t n) {
        return ::send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    return write_frame(fd_, put, {"the connection", "the connection failed while writing"}, kOutputStallMs, data,
                       length, problem);
}

std::size_t TcpPort::discard_input() { return read_away(); }

long TcpPort::read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
        if (n > 0) {
            if (tap_ != nullptr) tap_->read(buffer, static_cast<std::size_t>(n));
            // Acknowledged at once, every time (the kernel falls back to delayed ACKs): a
            // server that waits for the ACK before it sends the rest of an answer (Nagle)
            // would otherwise hold each answer's tail for up to 40 ms.
            const int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            return static_cast<long>(n);
        }
        if (n == 0) {
            if (problem != nullptr) *problem = std::string("closed by the ") + peer_;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (problem != nullptr) *problem = error_text(errno);
        return -1;
    }
}

}  // namespace standin
