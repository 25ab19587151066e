#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include "host/HostApi.h"
#include "standin/LinePort.h"
#include "standin/SerialSettings.h"

namespace standin {

// A UUCP lock file of a device, LCK..<device name> in the folder of serial.lockDir (the
// usual place, /run/lock, by default): the holder's PID as ten ASCII characters and a
// newline, so that other programs (minicom, mbpoll's helpers, a second zel-host) see the
// port is taken. A file whose process is
// gone is taken over. Removed when the last owner lets it go.
class HOST_API PortLockFile {
public:
    static constexpr const char* kFolder = settings::kDefaultLockDir;
    // Throws std::runtime_error naming the port and the holder's PID when a live process
    // holds it. Where the folder takes no file (missing, read-only, no right to write),
    // the port goes on without one: problem() says why.
    explicit PortLockFile(const std::string& port, const std::string& folder = kFolder);
    ~PortLockFile();
    PortLockFile(const PortLockFile&) = delete;
    PortLockFile& operator=(const PortLockFile&) = delete;

    const std::string& path() const { return path_; }  // empty: no lock file made
    const std::string& problem() const { return problem_; }

    // The lock file's name for a device: its path below /dev (links resolved) with every
    // '/' as '_' ("/dev/pts/3" gives "LCK..pts_3"), or its base name outside /dev.
    static std::string name_for(const std::string& port);
    // The PID written in a lock file; 0 when the file holds none.
    static pid_t holder(const std::string& lockPath);

private:
    std::string path_;
    std::string problem_;
};

// An open serial device in raw mode (a tty or a pseudo-terminal). Owns the descriptor.
// A device opened by its path is taken for exclusive use: a lock on the descriptor
// (flock, which holds for root too), TIOCEXCL (refuses other opens of the tty, except
// by root) and a lock file; a second master on the same port is refused with a message
// naming the port and, where known, the process that holds it.
class HOST_API SerialPort : public LinePort {
public:
    // Opens and configures settings.port; throws std::runtime_error naming the port and
    // the failing call. kept: the lock file of an earlier opening of the same port (a
    // line that opens its lost port again keeps it meanwhile); none: one is made.
    explicit SerialPort(const SerialSettings& settings, std::shared_ptr<PortLockFile> kept = nullptr);
    // Takes an open descriptor (e.g. one side of openpty) and configures it; its owner
    // has it, so no lock is taken.
    SerialPort(int fd, const SerialSettings& settings);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int fd() const override { return fd_; }
    const SerialSettings& settings() const override { return settings_; }
    // The lock file to keep while the port is down, for its reopening: none for a
    // pseudo-terminal, whose name goes to the next pair that is opened, not back to it.
    std::shared_ptr<PortLockFile> lock_while_down() const override {
        return pseudoTerminal_ ? nullptr : lockFile_;
    }

    // Writes all bytes and waits until the driver has sent them (tcdrain, where the
    // device supports it). false on a write error, or when the device takes no output for
    // kOutputStallMs (a pseudo-terminal whose other side stopped reading); then `problem`
    // (if given) says which.
    bool write_all(const std::uint8_t* data, std::size_t length, std::string* problem = nullptr) override;
    static constexpr int kOutputStallMs = 1000;
    // Discards input that is waiting; returns the number of bytes that were read away.
    std::size_t discard_input() override;
    // Reads what is available without blocking; 0 when nothing is, -1 on error.
    long read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem = nullptr) override;

private:
    void configure();

    int fd_ = -1;
    bool exclusive_ = false;  // TIOCEXCL was set: cleared before the close
    bool pseudoTerminal_ = false;
    SerialSettings settings_;
    std::shared_ptr<PortLockFile> lockFile_;
};

// Raw-mode termios for one line: no echo, no line editing, no character translation.
// Applied to fd; throws std::runtime_error when the device refuses.
HOST_API void configure_raw(int fd, const SerialSettings& settings);
// The kernel's RS-485 mode as settings.rs485 asks (nothing when it is not enabled);
// throws std::runtime_error naming the port when the device has no such mode.
HOST_API void configure_rs485(int fd, const SerialSettings& settings);

}  // namespace standin
