// How a request is answered: libmodbus builds the reply, the faults drawn for it change it.
#include "answers.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace unit_sim {

ReplyBuilder::ReplyBuilder() {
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
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

namespace {

unsigned be16(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

}  // namespace

namespace {

// Quantities that a request may ask for; outside them libmodbus answers "illegal data
// value" itself, which comes before any question of addresses.
bool quantity_ok(unsigned function, unsigned count) {
    switch (function) {
    case 1: case 2: return count >= 1 && count <= 2000;
    case 3: case 4: return count >= 1 && count <= 125;
    case 15: return count >= 1 && count <= 1968;
    case 16: return count >= 1 && count <= 123;
    default: return true;
    }
}

}  // namespace

bool request_in_map(const std::uint8_t* r, std::size_t length) {
    // slave(1) function(1) address(2) count-or-value(2) ...
    if (length < 6) return true;
    const unsigned address = be16(r + 2), count = be16(r + 4);
    if (!quantity_ok(r[1], count)) return true;
    switch (r[1]) {
    case 1: return in_map(Table::coil, address, count);
    case 2: return in_map(Table::input_bit, address, count);
    case 3: return in_map(Table::holding, address, count);
    case 4: return in_map(Table::input, address, count);
    case 5: return in_map(Table::coil, address, 1);
    case 6: case 22: return in_map(Table::holding, address, 1);
    case 15: return in_map(Table::coil, address, count);
    case 16: return in_map(Table::holding, address, count);
    case 23:  // read address(2) count(2) write address(2) count(2)
        if (length < 10 || count < 1 || count > 125 || be16(r + 8) < 1 || be16(r + 8) > 121) return true;
        return in_map(Table::holding, address, count) && in_map(Table::holding, be16(r + 6), be16(r + 8));
    default: return true;
    }
}

Responder::Responder(Simulation& sim, Transmitter& tx, ResponderSettings settings)
    : sim_(sim), tx_(tx), settings_(settings), draws_(settings.seed) {}

void Responder::handle(const std::uint8_t* request, std::size_t length, Clock::time_point now) {
    const int id = request[0];
    if (id == 0) {
        // Broadcast: every unit executes it, none answers.
        ++sim_.stats.broadcasts;
        if (request_in_map(request, length))
            for (auto& [sid, s] : sim_.slaves) builder_.reply(request, length, s->map.mapping());
        return;
    }
    Slave* slave = sim_.find(id);
    if (!slave) {
        ++sim_.stats.foreign;
        return;
    }
    ++sim_.stats.requests[id];
    // The turns given in advance come first, each to one request; then the rates draw.
    const FaultTurn turn = turn_ < settings_.turns.size() ? settings_.turns[turn_++] : FaultTurn{sim_.faults.choose(draws_)};
    const Fault fault = turn.kind;
    ++sim_.stats.outcomes[static_cast<std::size_t>(fault)];
    if (settings_.verbose)
        std::fprintf(stderr, "unit-sim: slave %d function %u: %s\n", id, unsigned{request[1]}, fault_name(fault));
    // A request that is lost on the way is not executed either.
    if (fault == Fault::none) return;

    std::vector<std::uint8_t> answer;
    if (fault == Fault::exception)
        answer = builder_.exception(request, turn.exception_code ? turn.exception_code : settings_.exception_code);
    else if (!request_in_map(request, length))
        answer = builder_.exception(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    else
        answer = builder_.reply(request, length, slave->map.mapping());
    damage(fault, answer, draws_);

    Clock::time_point due = now + settings_.request_char_time * static_cast<long>(length) + settings_.turnaround;
    if (fault == Fault::late) due += settings_.late;
    tx_.schedule(due, std::move(answer));
}

}  // namespace unit_sim
