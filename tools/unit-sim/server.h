#pragma once
#include "line.h"
#include "options.h"
#include "simulation.h"

namespace unit_sim {

// Serves the line and the control channel until quit, end of stdin or SIGINT/SIGTERM.
// Returns the process's exit status.
int serve(Simulation& sim, Line& line, const Options& options);

}  // namespace unit_sim
