#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace standin {

// What makes a file that is already there one of ours, so that we may write over it. Every
// file the runner and its lines write (the caches, the recording, the log, the history's
// database, the port lock files) is checked by this one rule before it is written; a
// device, a FIFO or somebody else's file named by mistake is never written.
struct OwnFileRule {
    const char* what;  // "a cache file": told in the refusal
    std::uint64_t exactSize = 0;  // not 0: ours only at this size
    std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max();
    std::string head;  // not empty: ours only when the file begins with these bytes
    // Not null: ours only when its first `inspected` bytes (all of a shorter file) may begin
    // one of ours: a format without a head of its own, such as a cache cut short.
    bool (*begins_ours)(const std::string& start) = nullptr;
    std::size_t inspected = 0;
};

// What a file that is no regular file is, as every refusal names it: "a FIFO".
inline const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

// "" when path may be written: nothing is there (or it cannot be looked at, and the write
// then fails with its own reason), an empty regular file, or a regular file (links followed)
// that rule takes. Otherwise what is there: "a character device, not a cache file",
// "a file of 1301 bytes that is not a cache file". Opens nothing but a regular file, and
// that without blocking.
std::string foreign_file(const std::string& path, const OwnFileRule& rule);

}  // namespace standin
