#pragma once
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include "config/bounded_file.h"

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

}  // namespace regular_file_detail

// The whole content of a regular file (links followed) of at most limit bytes, for every
// file the runner reads. Anything else is refused before a byte is read: a folder, a FIFO
// (its open would wait for a writer), a device such as /dev/zero (it never ends), a file
// larger than limit. Throws FileRefused. The reading itself is the plug-in's bounded reader,
// header only, so every program built from the runner's parts has it without plug-in objects.
inline std::string read_regular_file(const std::string& path, std::size_t limit) {
    using namespace regular_file_detail;
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw FileRefused(not_regular(info.st_mode));
    if (static_cast<unsigned long long>(info.st_size) > limit)
        throw FileRefused(std::to_string(info.st_size) + " bytes: " + too_large(limit));

    // Without blocking, and checked again: the path may have been replaced meanwhile.
    std::string bytes;
    const config::BoundedRead read = config::read_bounded_file(path, limit, bytes);
    switch (read.fault) {
        case config::FileFault::None: return bytes;
        case config::FileFault::NotRegular: throw FileRefused(not_regular(read.mode));
        case config::FileFault::TooLarge:
            if (read.size > limit) throw FileRefused(std::to_string(read.size) + " bytes: " + too_large(limit));
            throw FileRefused(too_large(limit));
        case config::FileFault::CannotOpen:
        case config::FileFault::CannotRead: break;
    }
    throw FileRefused(std::string("cannot be read: ") + std::strerror(read.error));
}

}  // namespace zelhost
