// unit-sim: a simulated cooling unit, a Modbus RTU slave on libmodbus. See README.md.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include "control.h"
#include "line.h"
#include "server.h"
#include "unit.h"
#include "zel_version.h"

using namespace unit_sim;

// Reads the options, builds the simulated slaves with their starting state, opens the line and
// hands everything to serve, whose result is the exit code. Bad options exit with 2 and an
// exception while opening or serving with 1. Help, version and dump exit with 0 before a line is
// opened.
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

    Simulation sim;
    for (int id : options.slaves) sim.slaves.emplace(id, std::make_unique<Slave>(id));
    sim.faults = options.faults;
    sim.set_alarms(options.alarms);
    sim.frozen = options.freeze;
    sim.echo = options.echo;
    sim.chunk = options.chunk;
    if (options.outdoor) sim.hold_outdoor(options.outdoor);
    if (options.dump) {
        std::cout << to_line(sim.dump()) << '\n' << std::flush;
        return 0;
    }

    const sigset_t wait_mask = install_signals();
    try {
        Line line = options.port.empty() ? Line::open_pty(options.line) : Line::open_port(options.port, options.line);
        Json::Value hello(Json::objectValue);
        // The key tells a reader which kind of line it got. A pseudo-terminal's path is known only
        // now that it has been created.
        hello[line.is_pty() ? "pty" : "port"] = line.path();
        // Flushed at once, since serve runs next and a reader on a pipe would otherwise wait for
        // the path.
        std::cout << to_line(hello) << '\n' << std::flush;
        std::fprintf(stderr, "unit-sim: serving %zu slave(s) on %s, %d %c8%d%s\n", sim.slaves.size(),
                     line.path().c_str(), options.line.baud, options.line.parity, options.line.stop_bits,
                     options.pace ? ", paced" : "");
        return serve(sim, line, options, wait_mask);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit-sim: %s\n", e.what());
        return 1;
    }
}
