#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

// The unit's end of the line: the port or pseudo-terminal, RTU frame lengths and CRC,
// the framer that cuts requests out of the bytes, the transmitter that sends answers on time.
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

using Clock = std::chrono::steady_clock;

// The unit's transmitter: answers leave at their due time, one after the other. With
// pacing, each byte leaves one character time after the one before it, so that the master
// sees the timing of a real line even on a pseudo-terminal.
class Transmitter {
public:
    Transmitter(int fd, std::chrono::nanoseconds char_time, bool pace);

    void schedule(Clock::time_point due, std::vector<std::uint8_t> bytes);
    // Writes what is due by now. false on a write error other than a full buffer.
    bool flush(Clock::time_point now);
    // When flush has more to do; nothing while idle or waiting for room (see blocked()).
    std::optional<Clock::time_point> next_wake() const;
    // The last write found the line's buffer full; poll for writability.
    bool blocked() const { return blocked_; }
    // Bytes reach the line in chunks, at most one every `period` (a USB adapter's latency
    // timer): what leaves meanwhile waits for the next tick. Zero: at once.
    void set_chunk(std::chrono::nanoseconds period) { chunk_ = period; }

private:
    // Writes bytes that have left the transmitter: at once, or into the next chunk.
    // false on a write error other than a full buffer.
    bool emit(const std::uint8_t* data, std::size_t length, Clock::time_point now);
    bool release(Clock::time_point now);
    // One write of what the line takes: the bytes written; 0 with blocked_ set when its
    // buffer is full; -1 on another error.
    ssize_t write_some(const std::uint8_t* data, std::size_t length);

    int fd_;
    std::chrono::nanoseconds char_time_;
    bool pace_;
    std::multimap<Clock::time_point, std::vector<std::uint8_t>> scheduled_;
    std::vector<std::uint8_t> current_;
    std::size_t sent_ = 0;
    Clock::time_point next_byte_{};  // paced: when the next byte of current_ may leave
    bool blocked_ = false;
    std::chrono::nanoseconds chunk_{0};
    std::vector<std::uint8_t> held_;  // bytes waiting for the next chunk
    Clock::time_point next_chunk_{};
};

// Length of a whole RTU request as soon as its header tells it:
//   > 0  total frame length in bytes, CRC included
//   0    not enough bytes yet to know
//   -1   a function code this unit does not frame by length; the frame ends at silence
long request_length(const std::uint8_t* frame, std::size_t have);

// Modbus CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF). Computed here rather than
// shared with the master, so that a bug in one cannot hide in the other.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// True when the frame ends in the CRC of the bytes before it (low byte first on the wire).
bool crc_ok(const std::uint8_t* frame, std::size_t length);

// Cuts the bytes of the line into requests. A request ends when its header says it does
// (function code, byte count); a function without a fixed layout ends at silence. A bad
// CRC, or a frame that the silence cuts short, throws away everything up to the next
// silence, as a slave on a real line does to find the start of the next frame.
class Framer {
public:
    using OnFrame = std::function<void(const std::uint8_t*, std::size_t)>;

    Framer(std::chrono::nanoseconds silence, OnFrame on_frame);

    void feed(const std::uint8_t* data, std::size_t length, Clock::time_point now);
    // Call when the deadline has passed without bytes.
    void idle(Clock::time_point now);
    std::optional<Clock::time_point> deadline() const;
    std::uint64_t bad_frames() const { return bad_; }

private:
    void cut();
    void reject();

    std::chrono::nanoseconds silence_;
    OnFrame on_frame_;
    std::vector<std::uint8_t> buffer_;
    Clock::time_point last_byte_{};
    bool discarding_ = false;
    std::uint64_t bad_ = 0;
};

}  // namespace unit_sim
