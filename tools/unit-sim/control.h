#pragma once
#include <string>
#include <json/value.h>
#include "simulation.h"

namespace unit_sim {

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
