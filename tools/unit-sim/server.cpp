#include "server.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <unistd.h>
#include "answers.h"
#include "control.h"
#include "line.h"
#include "../process/stop_signals.h"  // only this: unit-sim shares no Modbus code with us

namespace unit_sim {

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The slow changes of the unit's values happen once a second.
constexpr auto kTick = std::chrono::seconds(1);
// What --echo-collide flips in the last byte of each request on the bus.
constexpr std::uint8_t kCollidedBits = 0x5A;

}  // namespace

// SIGINT and SIGTERM are blocked except while waiting in ppoll, so that a signal cannot
// slip in between the check of g_stop and the wait.
sigset_t install_signals() {
    tools::catch_stop_signals(on_signal);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    sigdelset(&old, SIGINT);
    sigdelset(&old, SIGTERM);
    return old;
}

namespace {

timespec until(Clock::time_point now, Clock::time_point when) {
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Reads whole lines of the control channel and answers each on stdout.
class ControlChannel {
public:
    explicit ControlChannel(Simulation& sim) : sim_(sim) {}
    // false once stdin has ended or quit was asked for.
    bool read_and_answer() {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const ControlReply reply = execute(sim_, line);
            std::cout << to_line(reply.json) << '\n' << std::flush;
            if (reply.quit) return false;
        }
        return true;
    }

private:
    Simulation& sim_;
    std::string pending_;
};

}  // namespace

ResponderSettings responder_settings(const Options& options) {
    ResponderSettings rs;
    rs.seed = options.seed;
    rs.late = options.late;
    rs.exception_code = options.exception_code;
    rs.turns = options.fault_turns;
    if (options.pace) {
        rs.request_char_time = char_time(options.line);
        // Many controllers answer as soon as the request is in, sooner than the silence
        // that the protocol asks of them.
        rs.turnaround = options.prompt ? std::chrono::nanoseconds(0) : frame_gap(options.line);
    }
    rs.verbose = options.verbose;
    return rs;
}

int serve(Simulation& sim, Line& line, const Options& options, const sigset_t& wait_mask,
          const MakeHandler& make_handler) {
    Transmitter tx(line.fd(), char_time(options.line), options.pace);
    Responder responder(sim, tx, responder_settings(options));
    // A pseudo-terminal delivers a request in one piece or nearly so; a silence of a few
    // milliseconds still ends a frame there when no real gap exists.
    const auto silence = std::max<std::chrono::nanoseconds>(frame_gap(options.line), std::chrono::milliseconds(5));
    const RequestHandler handler =
        make_handler ? make_handler(tx)
                     : RequestHandler([&](const std::uint8_t* f, std::size_t n, Clock::time_point at) {
                           responder.handle(f, n, at);
                       });
    Framer framer(silence, [&](const std::uint8_t* f, std::size_t n) { handler(f, n, Clock::now()); });
    ControlChannel control(sim);

    bool stdin_open = !options.no_stdin;
    Clock::time_point next_tick = Clock::now() + kTick;
    int status = 0;
    while (!g_stop) {
        tx.set_chunk(sim.chunk);  // the control channel may change it
        Clock::time_point now = Clock::now();
        Clock::time_point wake = next_tick;
        if (auto t = tx.next_wake()) wake = std::min(wake, *t);
        if (auto t = framer.deadline()) wake = std::min(wake, *t);

        pollfd fds[2] = {{line.fd(), static_cast<short>(POLLIN | (tx.blocked() ? POLLOUT : 0)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const timespec timeout = until(now, wake);
        const int rc = ppoll(fds, stdin_open ? 2 : 1, &timeout, &wait_mask);
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "unit-sim: ppoll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        now = Clock::now();
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            std::uint8_t buf[512];
            const ssize_t n = read(line.fd(), buf, sizeof buf);
            if (n > 0) {
                // A collision changes a byte on the bus: the echo and the unit both get it
                // changed, and the unit's CRC check throws the request away.
                if (options.echo_collide) buf[n - 1] ^= kCollidedBits;
                // An echoing adapter hands the master's bytes back as they pass, ahead of
                // any answer to them.
                if (sim.echo) tx.schedule(now, std::vector<std::uint8_t>(buf, buf + n));
                framer.feed(buf, static_cast<std::size_t>(n), now);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A device that went away (a USB adapter pulled): nothing more to serve.
                std::fprintf(stderr, "unit-sim: read %s: %s\n", line.path().c_str(),
                             n == 0 ? "end of file" : std::strerror(errno));
                status = 1;
                break;
            }
        }
        if (rc > 0 && stdin_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!control.read_and_answer()) break;
        }
        framer.idle(now);
        sim.stats.bad_frames = framer.bad_frames();
        if (!tx.flush(now)) {
            std::fprintf(stderr, "unit-sim: write %s: %s\n", line.path().c_str(), std::strerror(errno));
            status = 1;
            break;
        }
        if (now >= next_tick) {
            sim.advance(std::chrono::duration<double>(kTick).count());
            next_tick += kTick;
            if (next_tick < now) next_tick = now + kTick;
        }
    }
    return status;
}

}  // namespace unit_sim
