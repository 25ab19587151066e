#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include "host/HostApi.h"
#include "standin/FrameLength.h"
#include "standin/ModbusCounters.h"
#include "standin/PortScheme.h"
#include "standin/PortTap.h"
#include "standin/SerialSettings.h"

namespace standin {

class PortLockFile;

// A frame the port itself turned away before the master saw it: an answer of a Modbus TCP
// gateway under another transaction id (the late answer of an earlier request, a second
// answer). Its bytes in the master's form (unit, PDU, CRC); its transaction id as it came.
struct RejectedFrame {
    ModbusError why = ModbusError::None;
    std::uint16_t transaction = 0;
    std::vector<std::uint8_t> bytes;
};

// The byte stream of a line, behind one small interface: a serial port (or a
// pseudo-terminal) of our own, a TCP connection to a serial device server that carries
// the RTU frames unchanged, or one to a Modbus TCP gateway, which the port reframes. The
// master sees RTU frames on each. The line thread alone uses it; nothing blocks it for long.
class HOST_API LinePort {
public:
    virtual ~LinePort() = default;

    // For poll: readable, hung up, failed.
    virtual int fd() const = 0;
    virtual const SerialSettings& settings() const = 0;
    // Writes all bytes; false when the port fails or takes no output for a while, with
    // `problem` (if given) saying which.
    virtual bool write_all(const std::uint8_t* data, std::size_t length, std::string* problem = nullptr) = 0;
    // Discards input that is waiting; returns the number of bytes that were read away.
    virtual std::size_t discard_input() = 0;
    // Reads what is available without blocking; 0 when nothing is, -1 when the port failed
    // or its other end closed it, with `problem` (if given) saying which.
    virtual long read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem = nullptr) = 0;
    // The lock file to keep while the port is down, for its reopening; none by default.
    virtual std::shared_ptr<PortLockFile> lock_while_down() const { return nullptr; }
    // Time the path to the line adds to every answer, on top of the response timeout and
    // the line's own timing: nothing for a port of our own; the network and the device
    // server's packing of bytes for a TCP connection.
    virtual std::chrono::milliseconds path_allowance() const { return std::chrono::milliseconds(0); }
    // The frames turned away since the last call, one per call: false when there is none.
    // Only a port that reframes the master's frames turns any away.
    virtual bool take_rejected(RejectedFrame&) { return false; }
    // The transaction id the request on the line went out with; -1 where frames carry none.
    virtual int transaction() const { return -1; }
    // Every chunk written and read from now on goes to the tap too (nullptr: none).
    void set_tap(PortTap* tap) { tap_ = tap; }

protected:
    // Reads what is waiting until nothing is; the bytes read away. A failed or closed port
    // shows at the line's next read.
    std::size_t read_away() {
        std::size_t discarded = 0;
        std::uint8_t buffer[frame::kMaxLength];
        for (long n; (n = read_some(buffer, sizeof buffer)) > 0;) discarded += static_cast<std::size_t>(n);
        return discarded;
    }

    // Writes all bytes through `put` (a write or send that does not block), waiting for room
    // up to stallMs at a time; a recording gets the frame as one chunk, or the part that went
    // out before a failure. `what` names the port in the stall text ("the device").
    using Put = ssize_t (*)(int fd, const std::uint8_t* data, std::size_t length);
    struct WriteTexts {
        const char* what;    // "the device takes no output for N ms"
        const char* hungUp;  // the other end went away while writing
    };
    bool write_frame(int fd, Put put, const WriteTexts& texts, int stallMs, const std::uint8_t* data,
                     std::size_t length, std::string* problem);

    PortTap* tap_ = nullptr;
};

// Opens settings.port: a TCP connection for "tcp://HOST:PORT" or "modbus-tcp://HOST:PORT", else the serial device
// (kept: see SerialPort). Throws std::runtime_error naming the port and what failed.
HOST_API std::unique_ptr<LinePort> open_line_port(const SerialSettings& settings,
                                                  std::shared_ptr<PortLockFile> kept = nullptr);

}  // namespace standin
