#pragma once
// The whole text of a regular file of bounded size, read without waiting: the one reader
// behind the plug-in's map files and every file the runner reads. A FIFO's open would wait
// for a writer and a device such as /dev/zero never ends, so the file is opened without
// blocking and refused unless fstat says it is regular; the limit holds for what is read,
// since a file may grow after fstat.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace config {

enum class FileFault { None, CannotOpen, NotRegular, TooLarge, CannotRead };

struct BoundedRead {
    FileFault fault = FileFault::None;
    int error = 0;                 // errno of CannotOpen and CannotRead
    mode_t mode = 0;               // what fstat said the file is
    unsigned long long size = 0;   // and its size
};

// text: the file's bytes, or empty on a fault.
inline BoundedRead read_bounded_file(const std::string& path, std::size_t limit, std::string& text) {
    BoundedRead result;
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {FileFault::CannotOpen, errno};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0) return {FileFault::CannotRead, errno};
    result.mode = status.st_mode;
    result.size = static_cast<unsigned long long>(status.st_size < 0 ? 0 : status.st_size);
    if (!S_ISREG(status.st_mode)) result.fault = FileFault::NotRegular;
    else if (status.st_size < 0 || result.size > limit) result.fault = FileFault::TooLarge;
    if (result.fault != FileFault::None) return result;

    // Read where the text is kept, with room for one byte more than fstat said (the read
    // that finds the end needs it), growing while the file does, up to one byte past limit.
    text.resize(static_cast<std::size_t>(result.size) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (length > limit) {
                result.fault = FileFault::TooLarge;
                break;
            }
            text.resize(std::min(std::max<std::size_t>(2 * length, 4096), limit + 1));
        }
        const ssize_t n = ::read(fd, &text[length], text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.fault = FileFault::CannotRead;
            result.error = errno;
            break;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    text.resize(length);
    if (result.fault != FileFault::None) text.clear();
    return result;
}

}  // namespace config
