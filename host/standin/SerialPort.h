#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "host/HostApi.h"
#include "host/standin/SerialSettings.h"

namespace host {

// An open serial device in raw mode (a tty or a pseudo-terminal). Owns the descriptor.
class HOST_API SerialPort {
public:
    // Opens and configures settings.port; throws std::runtime_error naming the port and
    // the failing call.
    explicit SerialPort(const SerialSettings& settings);
    // Takes an open descriptor (e.g. one side of openpty) and configures it.
    SerialPort(int fd, const SerialSettings& settings);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int fd() const { return fd_; }
    const SerialSettings& settings() const { return settings_; }

    // Writes all bytes and waits until the driver has sent them (tcdrain, where the
    // device supports it). false on a write error, or when the device takes no output for
    // kOutputStallMs (a pseudo-terminal whose other side stopped reading); then `problem`
    // (if given) says which.
    bool write_all(const std::uint8_t* data, std::size_t length, std::string* problem = nullptr);
    static constexpr int kOutputStallMs = 1000;
    // Discards input that is waiting; returns the number of bytes that were read away.
    std::size_t discard_input();
    // Reads what is available without blocking; 0 when nothing is, -1 on error.
    long read_some(std::uint8_t* buffer, std::size_t capacity);

private:
    void configure();

    int fd_ = -1;
    SerialSettings settings_;
};

// Raw-mode termios for one line: no echo, no line editing, no character translation.
// Applied to fd; throws std::runtime_error when the device refuses.
HOST_API void configure_raw(int fd, const SerialSettings& settings);

}  // namespace host
