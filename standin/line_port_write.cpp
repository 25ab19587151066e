// The write loop both ports share: all of a frame, or the reason it did not go out.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include "standin/LinePort.h"

namespace standin {

bool LinePort::write_frame(int fd, Put put, const WriteTexts& texts, int stallMs, const std::uint8_t* data,
                           std::size_t length, std::string* problem) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = put(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Output queue full: wait for room. A device that never makes room must not
            // hold the line.
            pollfd out{fd, POLLOUT, 0};
            const int ready = ::poll(&out, 1, stallMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                if (tap_ != nullptr && done > 0) tap_->written(data, done);
                if (problem != nullptr)
                    *problem = ready == 0 ? std::string(texts.what) + " takes no output for " + std::to_string(stallMs) + " ms"
                                          : texts.hungUp;
                return false;
            }
        } else if (n < 0 && errno != EINTR) {
            const int error = errno;
            if (tap_ != nullptr && done > 0) tap_->written(data, done);
            if (problem != nullptr) *problem = std::strerror(error);
            errno = error;
            return false;
        }
    }
    // The frame as one chunk, whatever parts the driver took it in: a recording keeps
    // each request apart from the next.
    if (tap_ != nullptr) tap_->written(data, length);
    return true;
}

}  // namespace standin
