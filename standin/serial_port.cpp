// The serial device: open, raw termios, and byte I/O without blocking the line thread.
#include "standin/SerialPort.h"
#include "standin/OwnFile.h"
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace standin {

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

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process holding a flock on the file of fd, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF"); 0 when none is found.
pid_t flock_holder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    char inode[64];
    std::snprintf(inode, sizeof inode, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string id, kind, mode, access, file;
    long pid = 0;
    std::string rest;
    while (locks >> id >> kind) {
        if (kind == "->") locks >> kind;  // a waiter: "1: -> FLOCK ..."
        if (!(locks >> mode >> access >> pid >> file)) break;
        std::getline(locks, rest);
        if (kind == "FLOCK" && file == inode && pid != ::getpid()) return static_cast<pid_t>(pid);
    }
    return 0;
}

// Room for any program's lock file: the UUCP one of ten digits and a newline, the binary one.
const OwnFileRule kLockFileRule{"a lock file", 0, 64, ""};

std::string held_by(pid_t pid) { return pid > 0 ? " by process " + std::to_string(pid) : " by another process"; }

// Said once a process: a lock folder that takes no file is the same for every port.
std::atomic<bool> toldNoLockFile{false};

}  // namespace

std::string PortLockFile::name_for(const std::string& port) {
    char resolved[PATH_MAX];
    std::string path = ::realpath(port.c_str(), resolved) != nullptr ? resolved : port;
    if (path.rfind("/dev/", 0) == 0) {
        path = path.substr(5);
    } else if (path.find('/') != std::string::npos) {
        path = path.substr(path.rfind('/') + 1);
    }
    for (char& c : path)
        if (c == '/') c = '_';
    return "LCK.." + path;
}

pid_t PortLockFile::holder(const std::string& lockPath) {
    std::ifstream file(lockPath);
    long pid = 0;
    if (!(file >> pid) || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

PortLockFile::PortLockFile(const std::string& port, const std::string& folder) {
    const std::string path = folder + "/" + name_for(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                break;
            }
            path_ = path;
            return;
        }
        if (errno != EEXIST) break;
        // A lock file holds a process id (ten digits and a newline, or four bytes): anything
        // else there (a FIFO would hold the read below, a folder or a long file is nobody's
        // lock) is left as it is, and the port goes with its descriptor lock alone.
        const std::string foreign = foreign_file(path, kLockFileRule);
        if (!foreign.empty()) {
            problem_ = "no lock file " + path + ": " + foreign + ", left as it is";
            return;
        }
        const pid_t pid = holder(path);
        if (pid == ::getpid()) throw std::runtime_error("port " + port + " is open already (lock file " + path + ")");
        if (alive(pid))
            throw std::runtime_error("port " + port + " is in use" + held_by(pid) + " (lock file " + path + ")");
        // Gone, or no PID at all: stale. Another master may take it over
        // at the same moment; then one of the two creates it anew and the other sees it.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) break;
    }
    problem_ = "no lock file " + path + ": " + std::strerror(errno);
}

PortLockFile::~PortLockFile() {
    // Only a file that still names this process: never one another master took over.
    if (!path_.empty() && holder(path_) == ::getpid()) ::unlink(path_.c_str());
}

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

void configure_rs485(int fd, const SerialSettings& settings) {
    const Rs485Settings& mode = settings.rs485;
    if (!mode.enabled) return;
    // The driver's own flags (a board's bus termination, receiving while sending) stay as
    // they are: only ours are set. A port that cannot tell starts from none and is refused
    // by the setting request below.
    serial_rs485 rs485{};
    if (::ioctl(fd, TIOCGRS485, &rs485) != 0) rs485 = serial_rs485{};
    rs485.flags &= ~static_cast<__u32>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND);
    rs485.flags |= SER_RS485_ENABLED | (mode.rtsOnSend ? SER_RS485_RTS_ON_SEND : 0u) |
                   (mode.rtsAfterSend ? SER_RS485_RTS_AFTER_SEND : 0u);
    rs485.delay_rts_before_send = static_cast<__u32>(mode.delayBeforeSendMs);
    rs485.delay_rts_after_send = static_cast<__u32>(mode.delayAfterSendMs);
    if (::ioctl(fd, TIOCSRS485, &rs485) == 0) return;
    // A driver without the mode (a pseudo-terminal, most USB adapters, which switch by
    // themselves) answers ENOTTY or EINVAL; a kernel or emulator (qemu-arm) that does not
    // know the request, ENOSYS.
    if (errno == ENOTTY || errno == EINVAL || errno == ENOSYS)
        throw std::runtime_error("port " + settings.port + " has no RS-485 mode (TIOCSRS485: " + std::strerror(errno) +
                                 "): leave serial.rs485 off for a port that switches by itself");
    fail(settings.port, "TIOCSRS485");
}

SerialPort::SerialPort(const SerialSettings& settings, std::shared_ptr<PortLockFile> kept)
    : settings_(settings), lockFile_(std::move(kept)) {
    if (!lockFile_) {
        lockFile_ = std::make_shared<PortLockFile>(settings.port, settings.lockDir);
        if (!lockFile_->problem().empty() && !toldNoLockFile.exchange(true))
            std::fprintf(stderr, "port %s: %s; locked by its descriptor alone\n", settings.port.c_str(),
                         lockFile_->problem().c_str());
    }
    fd_ = ::open(settings.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == EBUSY)
            throw std::runtime_error("port " + settings.port + " is in use" + held_by(0) + " (opened for exclusive use)");
        fail(settings.port, "open");
    }
    try {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                throw std::runtime_error("port " + settings.port + " is in use" + held_by(flock_holder(fd_)) +
                                         " (locked)");
            fail(settings.port, "flock");
        }
        // Not for root, which TIOCEXCL does not stop; a device that is no tty fails later.
        exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
        struct stat st {};
        // Unix98 pseudo-terminal slaves: majors 136 to 143.
        pseudoTerminal_ = ::fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                          major(st.st_rdev) <= 143;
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
    if (fd_ < 0) return;
    // TIOCEXCL stays with the tty while anyone else still has it open: the next opening
    // (this line's own, after a lost port) must not find it set.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

void SerialPort::configure() {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) fail(settings_.port, "fcntl");
    configure_raw(fd_, settings_);
    configure_rs485(fd_, settings_);
    tcflush(fd_, TCIOFLUSH);
}

bool SerialPort::write_all(const std::uint8_t* data, std::size_t length, std::string* problem) {
    // tcdrain would not wait for room (a pseudo-terminal returns at once); nor is one needed
    // after: the line times the response from the frame's own transmission time at the baud
    // rate, which a drain would only wait out once more.
    const Put put = [](int fd, const std::uint8_t* bytes, std::size_t n) { return ::write(fd, bytes, n); };
    return write_frame(fd_, put, {"the device", "hang-up while writing"}, kOutputStallMs, data, length, problem);
}

// Read away first, so that the bytes can be counted; the flush then drops what the
// driver still holds.
std::size_t SerialPort::discard_input() {
    const std::size_t discarded = read_away();
    tcflush(fd_, TCIFLUSH);
    return discarded;
}

long SerialPort::read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0 && tap_ != nullptr) tap_->read(buffer, static_cast<std::size_t>(n));
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        if (problem != nullptr) *problem = std::strerror(errno);
        return -1;
    }
}

}  // namespace standin
