#include "OwnFile.h"
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace standin {

namespace {

// The first `count` bytes of the regular file at path (fewer if it is shorter); empty for
// anything that is no longer a regular file when opened (the path may have been replaced
// meanwhile).
std::string first_bytes(const std::string& path, std::size_t count) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info {};
    std::size_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(count);
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

// Whether the bytes at the file's start are those of one of ours, by the rule's head and
// its test of the start.
bool begins_as_ours(const std::string& path, const OwnFileRule& rule) {
    if (rule.head.empty() && rule.begins_ours == nullptr) return true;
    const std::string start = first_bytes(path, std::max(rule.head.size(), rule.inspected));
    if (start.empty()) return false;
    if (start.compare(0, rule.head.size(), rule.head) != 0) return false;
    return rule.begins_ours == nullptr || rule.begins_ours(start.substr(0, rule.inspected));
}

}  // namespace

std::string foreign_file(const std::string& path, const OwnFileRule& rule) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";
    if (!S_ISREG(info.st_mode)) return std::string(file_kind(info.st_mode)) + ", not " + rule.what;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) return "";  // nothing in it to lose
    const bool ours =
        (rule.exactSize == 0 || size == rule.exactSize) && size <= rule.maxSize && begins_as_ours(path, rule);
    if (ours) return "";
    return "a file of " + std::to_string(size) + " bytes that is not " + rule.what;
}

}  // namespace standin
