#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <json/value.h>
#include "faults.h"
#include "line.h"
#include "unit.h"

// What the unit is told: its command line and its control channel.
namespace unit_sim {

struct Options {
    std::string port;             // empty: create a pseudo-terminal
    LineSettings line;
    std::vector<int> slaves;      // at least one; 1 when none is given
    std::uint64_t seed = 1;
    FaultRates faults;
    std::vector<FaultTurn> fault_turns;  // the first answers' faults, in turn, before the draws
    std::chrono::milliseconds late{800};
    unsigned exception_code = 4;
    bool pace = false;
    bool prompt = false;               // paced: the answer starts right after the request
    bool echo = false;                 // the master's adapter echoes what it sends
    bool echo_collide = false;         // ... and a collision changes the last byte of each request
    std::chrono::milliseconds chunk{0};  // the master's adapter hands bytes over in chunks
    std::optional<int> outdoor;        // held outdoor temperature, x10 degC
    bool alarms = false;
    bool freeze = false;
    bool dump = false;
    bool no_stdin = false;        // serve until a signal, whatever stdin does
    std::string replay;           // --replay FILE: play the unit's side of a recorded line
    std::size_t replay_line = 0;  // --line N: which of the recording's lines
    bool cut_told = false;        // --cut-told: zel-host said where the recording is cut
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// Throws std::invalid_argument with a message that names the bad argument.
Options parse_options(const std::vector<std::string>& args);

extern const char kUsage[];

struct ControlReply {
    Json::Value json;   // the one line that answers the command
    bool quit = false;
};

// One line of the control channel:
//   dump | stats | set SLAVE TABLE ADDRESS VALUE | fault KIND RATE | alarms on|off
//   | freeze on|off | quit
// Answers {"ok": true} (dump and stats: the data), or {"error": "..."}.
ControlReply execute(Simulation& sim, const std::string& line);

// One-line JSON text, no trailing newline.
std::string to_line(const Json::Value& value);

}  // namespace unit_sim
