#include "OwnFile.h"
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace standin {

namespace {

// Whether the regular file at path begins with head; false for anything that is no longer
// a regular file when opened (the path may have been replaced meanwhile).
bool begins_with(const std::string& path, const std::string& head) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string bytes(head.size(), '\0');
    std::size_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return got == head.size() && bytes == head;
}

}  // namespace

std::string foreign_file(const std::string& path, const OwnFileRule& rule) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";
    if (!S_ISREG(info.st_mode)) return std::string(file_kind(info.st_mode)) + ", not " + rule.what;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) return "";  // nothing in it to lose
    const bool ours = (rule.exactSize == 0 || size == rule.exactSize) && size <= rule.maxSize &&
                      (rule.head.empty() || begins_with(path, rule.head));
    if (ours) return "";
    return "a file of " + std::to_string(size) + " bytes that is not " + rule.what;
}

}  // namespace standin
