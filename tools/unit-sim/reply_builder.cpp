/*
 * Produces answer frames by letting libmodbus write into a private pipe and draining it straight
 * afterwards. reply and exception share one context and one pipe, so each must finish with take
 * before the next begins.
 */
#include "reply_builder.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace unit_sim {

ReplyBuilder::ReplyBuilder() {
    // Without O_NONBLOCK, the read in take would wait forever once the pipe is empty.
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    // The device name is never opened: the context only formats and writes to the pipe.
    ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (!ctx_) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_socket(ctx_, pipe_[1]);
}

ReplyBuilder::~ReplyBuilder() {
    modbus_free(ctx_);  // not modbus_close: that would restore termios on the pipe
    close(pipe_[0]);
    close(pipe_[1]);
}

std::vector<std::uint8_t> ReplyBuilder::reply(const std::uint8_t* request, std::size_t length,
                                               modbus_mapping_t* map) {
    modbus_set_slave(ctx_, request[0]);
    modbus_reply(ctx_, request, static_cast<int>(length), map);
    return take();
}

// By the Modbus rule the answer repeats the function with its high bit set: function 3 comes back
// as 0x83, followed by the code.
std::vector<std::uint8_t> ReplyBuilder::exception(const std::uint8_t* request, unsigned code) {
    modbus_set_slave(ctx_, request[0]);
    modbus_reply_exception(ctx_, request, code);
    return take();
}

std::vector<std::uint8_t> ReplyBuilder::take() {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(pipe_[0], buf, sizeof buf);
        // An empty pipe makes read return -1, which ends the answer.
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

}  // namespace unit_sim
