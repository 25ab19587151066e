#pragma once
// How our programs take a stop request: SIGINT and SIGTERM call the handler (which only
// sets a flag or writes to a pipe), and SIGPIPE is ignored, so that a reader going away is
// a write error to handle, not the end of the program.
#include <csignal>

namespace tools {

inline void catch_stop_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tools
