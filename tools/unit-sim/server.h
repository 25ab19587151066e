#pragma once
#include <csignal>
#include "control.h"
#include "line.h"
#include "unit.h"

namespace unit_sim {

// Makes SIGINT and SIGTERM end serve() cleanly; call before the line is announced, so that
// a signal sent right after the announcement is not lost. Returns the mask to wait with.
sigset_t install_signals();

// Serves the line and the control channel until quit, end of stdin or SIGINT/SIGTERM.
// Returns the process's exit status.
int serve(Simulation& sim, Line& line, const Options& options, const sigset_t& wait_mask);

}  // namespace unit_sim
