#pragma once
#include <chrono>
#include <string>

namespace unit_sim {

// How the unit's line is set up; 8 data bits always.
struct LineSettings {
    int baud = 9600;
    char parity = 'N';  // N, E, O
    int stop_bits = 1;
};

bool supported_baud(int baud);

// One character on the wire: start bit, 8 data bits, parity bit if any, stop bits.
std::chrono::nanoseconds char_time(const LineSettings& line);
// The silence that ends a frame: 3.5 characters, 1750 us at rates above 19200 baud.
std::chrono::nanoseconds frame_gap(const LineSettings& line);

// The unit's end of the line, non-blocking, raw. Either a pseudo-terminal that it creates
// (masters open path()) or a serial device.
class Line {
public:
    // Throws std::runtime_error naming the failing call.
    static Line open_pty(const LineSettings& settings);
    static Line open_port(const std::string& device, const LineSettings& settings);

    Line(Line&& other) noexcept;
    Line& operator=(Line&&) = delete;
    ~Line();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool is_pty() const { return is_pty_; }

private:
    Line(int fd, int keep_open, std::string path, bool is_pty);

    int fd_;
    // Our own descriptor of the pty's slave side: it keeps the raw settings in force between
    // masters and keeps reads from failing (EIO) while no master has the path open.
    int keep_open_;
    std::string path_;
    bool is_pty_;
};

}  // namespace unit_sim
