// unit-sim: a simulated cooling unit, a Modbus RTU slave on libmodbus. See README.md.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include "control.h"
#include "line.h"
#include "replay.h"
#include "server.h"
#include "unit.h"
#include "zel_version.h"

using namespace unit_sim;

// Exit status 2 stands for a bad argument or a recording that cannot be used, 1 for an exception
// while the line is opened or served, and otherwise the status comes from serve. Help, version and
// dump return before any line is opened.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit-sim: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("unit-sim " ZEL_VERSION " commit " ZEL_COMMIT);
        return 0;
    }

    // A recording that cannot be replayed is one line and status 2, like a bad argument.
    std::shared_ptr<Player> player;
    std::vector<RecordedExchange> recorded;
    if (!options.replay.empty()) {
        try {
            ReplaySetup setup = prepare_replay(options.replay, options.replay_line);
            // The recording's line settings replace those of the command line. This must come
            // before the line is opened and before char_time derives the pacing from them.
            options.line = setup.line;
            recorded = std::move(setup.exchanges);
            if (!setup.cutNotice.empty() && !options.cut_told) std::fprintf(stderr, "unit-sim: %s\n", setup.cutNotice.c_str());
        } catch (const RecordingError& e) {
            std::fprintf(stderr, "unit-sim: %s\n", e.what());
            return 2;
        }
    }

    Simulation sim;
    for (int id : options.slaves) sim.slaves.emplace(id, std::make_unique<Slave>(id));
    sim.faults = options.faults;
    sim.set_alarms(options.alarms);
    sim.frozen = options.freeze;
    sim.echo = options.echo;
    sim.chunk = options.chunk;
    if (options.outdoor) sim.hold_outdoor(options.outdoor);
    // The dump comes after the options have been applied to the simulation, so it shows their
    // effect, and it needs no port.
    if (options.dump) {
        std::cout << to_line(sim.dump()) << '\n' << std::flush;
        return 0;
    }

    const sigset_t wait_mask = install_signals();
    try {
        Line line = options.port.empty() ? Line::open_pty(options.line) : Line::open_port(options.port, options.line);
        Json::Value hello(Json::objectValue);
        hello[line.is_pty() ? "pty" : "port"] = line.path();
        // Flushed at once, because a program reading this through a pipe needs the path before it
        // can open the pseudo-terminal. Text for people goes to stderr, which leaves stdout to
        // JSON here.
        std::cout << to_line(hello) << '\n' << std::flush;
        std::fprintf(stderr, "unit-sim: serving %zu slave(s) on %s, %d %c8%d%s%s\n", sim.slaves.size(),
                     line.path().c_str(), options.line.baud, options.line.parity, options.line.stop_bits,
                     options.pace ? ", paced" : "",
                     options.replay.empty() ? "" : (", replaying " + options.replay).c_str());
        if (options.replay.empty()) return serve(sim, line, options, wait_mask);
        // Counted now, because the callback below moves the vector away and the closing message
        // still needs its size.
        const std::size_t exchanges = recorded.size();
        // The player writes through the transmitter, which exists only once serve hands it over,
        // so it is built inside this callback. The handler holds its own shared pointer, and main
        // keeps another to read the counts after serve returns.
        const int status = serve(sim, line, options, wait_mask, [&](Transmitter& tx) {
            player = std::make_shared<Player>(std::move(recorded), tx,
                                              options.pace ? char_time(options.line) : std::chrono::nanoseconds(0));
            return RequestHandler([player = player](const std::uint8_t* f, std::size_t n, Clock::time_point at) {
                player->handle(f, n, at);
            });
        });
        // Still null when serve returned without having called the callback.
        if (player)
            std::fprintf(stderr, "unit-sim: replay: %zu of %zu recorded exchanges played; requests not in the recording: %zu\n",
                         player->played(), exchanges, player->mismatches());
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit-sim: %s\n", e.what());
        return 1;
    }
}
