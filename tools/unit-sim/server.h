#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include "answers.h"
#include "control.h"
#include "line.h"
#include "unit.h"

namespace unit_sim {

// Makes SIGINT and SIGTERM end serve() cleanly; call before the line is announced, so that
// a signal sent right after the announcement is not lost. Returns the mask to wait with.
sigset_t install_signals();

// What answers each complete request, given the line's transmitter: the simulated slaves
// (none given), or a recording played back (--replay).
using RequestHandler = std::function<void(const std::uint8_t*, std::size_t, Clock::time_point)>;
using MakeHandler = std::function<RequestHandler(Transmitter&)>;

// How the unit answers, from its options: with --pace after the request's own time on the
// line and the 3.5-character silence, or with --prompt right after the request.
ResponderSettings responder_settings(const Options& options);

// Serves the line and the control channel until quit, end of stdin or SIGINT/SIGTERM.
// Returns the process's exit status.
int serve(Simulation& sim, Line& line, const Options& options, const sigset_t& wait_mask,
          const MakeHandler& make_handler = {});

}  // namespace unit_sim
