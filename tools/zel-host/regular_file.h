#pragma once
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zelhost {

// Why a file was not read; the text names the reason, not the file (the caller does).
struct FileRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace regular_file_detail {

inline const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

inline std::string not_regular(mode_t mode) { return std::string("not a regular file but ") + kind_of(mode); }

inline std::string too_large(std::size_t limit) { return "too large, at most " + std::to_string(limit) + " bytes"; }

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace regular_file_detail

// The whole content of a regular file (links followed) of at most limit bytes, for every
// file the runner reads. Anything else is refused before a byte is read: a folder, a FIFO
// (its open would wait for a writer), a device such as /dev/zero (it never ends), a file
// larger than limit. Throws FileRefused. Header only, so that every program built from
// the runner's parts has it without one more source file.
inline std::string read_regular_file(const std::string& path, std::size_t limit) {
    using namespace regular_file_detail;
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw FileRefused(not_regular(info.st_mode));
    if (static_cast<unsigned long long>(info.st_size) > limit)
        throw FileRefused(std::to_string(info.st_size) + " bytes: " + too_large(limit));

    // Without blocking, and checked again: the path may have been replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
    const Descriptor file{fd};
    if (::fstat(fd, &info) != 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw FileRefused(not_regular(info.st_mode));

    // The size is read, not trusted: a file may grow, and some report none at all.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    std::string bytes(std::min(size, limit) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > limit) break;
            bytes.resize(std::min(limit + 1, 2 * bytes.size() + 4096));
        }
        const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) throw FileRefused(too_large(limit));
    bytes.resize(done);
    return bytes;
}

}  // namespace zelhost
