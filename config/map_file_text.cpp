/*
 * Classifies a path by stat, and reads a map file whole into a string, reporting failure as a
 * fault code that can be turned into text. The reader opens first and checks type and size on the
 * open descriptor, so checks and read concern the same file even if the path is replaced
 * meanwhile.
 */
#include "config/map_file_text.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace config {

namespace {

// Owns one descriptor and closes it on every way out of the reader. Copying is deleted because two
// owners would close the same number twice; the negative result of a failed open is held but not
// closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

MapFileFault read_all(int fd, std::string& text) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that arrives before any byte was read is no failure: the same read is tried
            // again.
            if (errno == EINTR) continue;
            return MapFileFault::CannotRead;
        }
        if (n == 0) return MapFileFault::None;
        // The file may grow after fstat: the limit holds for what is read.
        if (text.size() + static_cast<std::size_t>(n) > kMaxMapFileBytes) return MapFileFault::TooLarge;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

MapFileKind map_file_kind(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return MapFileKind::Missing;
    return S_ISREG(status.st_mode) ? MapFileKind::Regular : MapFileKind::Other;
}

MapFileFault read_map_file_text(const std::string& name, std::string& text) {
    text.clear();
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return MapFileFault::CannotOpen;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return MapFileFault::CannotRead;
    if (!S_ISREG(status.st_mode)) return MapFileFault::NotRegular;
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > kMaxMapFileBytes)
        return MapFileFault::TooLarge;
    text.reserve(static_cast<std::size_t>(status.st_size));
    const MapFileFault fault = read_all(file.get(), text);
    // Blocks may have been appended before the fault came; they are dropped so that no caller sees
    // half a file.
    if (fault != MapFileFault::None) text.clear();
    return fault;
}

const char* map_file_fault_text(MapFileFault fault) {
    switch (fault) {
        case MapFileFault::None: return "";
        case MapFileFault::CannotOpen: return "cannot open file";
        case MapFileFault::NotRegular: return "not a regular file";
        case MapFileFault::TooLarge: return "file is larger than 4 MiB";
        case MapFileFault::CannotRead: return "cannot read file";
    }
    return "";
}

}  // namespace config
