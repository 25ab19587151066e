// The port of a line: opening it (a serial port, or a TCP connection to a device server),
// waiting on it, losing it (hang-up, I/O error, a vanished device or connection) and
// opening it again with a growing pause.
#include "standin/ExchangeDriver.h"
#include <cerrno>
#include <ctime>
#include <exception>
#include <poll.h>
#include <stdexcept>
#include "standin/SerialPort.h"
#include "standin/ModbusTcpPort.h"
#include "standin/TcpPort.h"

namespace standin {

namespace {

timespec to_timespec(ExchangeDriver::Clock::duration d) {
    if (d < ExchangeDriver::Clock::duration::zero()) d = ExchangeDriver::Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::string poll_problem(short revents) {
    if (revents & POLLNVAL) return "the descriptor is no longer valid";
    if (revents & POLLHUP) return "hang-up";
    return "device error";
}

std::string seconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text + " s";
}

}  // namespace

// A serial device server or a gateway is reached by its address, a serial port by its path.
std::unique_ptr<LinePort> open_line_port(const SerialSettings& settings, std::shared_ptr<PortLockFile> kept) {
    const bool gateway = is_modbus_tcp_port(settings.port);
    if (gateway || is_tcp_port(settings.port)) {
        try {
            if (gateway) return std::make_unique<ModbusTcpPort>(settings);
            return std::make_unique<TcpPort>(settings);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(e.what());  // a malformed address, like a port that cannot open
        }
    }
    return std::make_unique<SerialPort>(settings, std::move(kept));
}

bool ExchangeDriver::wait(Clock::time_point until, bool watchPort) {
    for (;;) {
        const bool watch = watchPort && port_;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch ? port_->fd() : -1, POLLIN, 0}};
        const timespec timeout = to_timespec(until - Clock::now());
        const int ready = ppoll(fds, watch ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[0].revents || !watch) return false;  // stopped
        // A hung-up tty stays readable with nothing to read: it must not be taken as input.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lose_port(poll_problem(fds[1].revents));
            return false;
        }
        return (fds[1].revents & POLLIN) != 0;
    }
}


PortStatus ExchangeDriver::port_status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return portStatus_;
}

void ExchangeDriver::set_tap(PortTap* tap) {
    tap_ = tap;
    if (port_) port_->set_tap(tap);
}

// The descriptor is closed at once: a USB adapter that was pulled comes back under its
// name only when nobody holds the old one.
void ExchangeDriver::lose_port(const std::string& reason) {
    if (port_) keptLock_ = port_->lock_while_down();  // the port stays ours while it is down
    port_.reset();
    // A port that went again before a single byte came keeps its growing pause.
    reopenPause_ = reopenBackOff_.next(heardSinceReopen_ ? std::chrono::milliseconds(0) : reopenPause_);
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        portStatus_.down = true;
        ++portStatus_.losses;
        portStatus_.problem = reason;
        portStatus_.nextReopen = Clock::now() + reopenPause_;
    }
    if (onPortNotice)
        onPortNotice("port " + settings_.port + " lost: " + reason + "; opening it again in " + seconds(reopenPause_));
}

void ExchangeDriver::reopen_port() {
    std::unique_ptr<LinePort> port;
    std::string problem;
    // A name that stands for another device now (a second adapter took /dev/ttyUSB0,
    // another program's terminal the pseudo-terminal's number) is not opened: polling it
    // would file another unit's values under this unit's data id.
    const PortIdentity now = identify_port(settings_.port, deviceRoots_);
    if (another_device(portIdentity_, now)) {
        problem = another_device_notice(settings_.port, portIdentity_, now);
        if (!anotherDeviceTold_ && onPortNotice) onPortNotice(problem);
        anotherDeviceTold_ = true;
    } else {
        try {
            port = open_line_port(settings_, keptLock_);
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    ++outageAttempts_;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ++portStatus_.reopenAttempts;
        if (!port) {
            reopenPause_ = reopenBackOff_.next(reopenPause_);
            portStatus_.problem = problem;
            portStatus_.nextReopen = Clock::now() + reopenPause_;
            return;
        }
        portStatus_.down = false;
    }
    port_ = std::move(port);
    anotherDeviceTold_ = false;
    port_->set_tap(tap_);
    heardSinceReopen_ = false;
    lastActivity_ = Clock::now();
    if (onPortNotice)
        onPortNotice("port " + settings_.port + " open again after " + std::to_string(outageAttempts_) +
                     (outageAttempts_ == 1 ? " attempt" : " attempts"));
    outageAttempts_ = 0;
}

}  // namespace standin
