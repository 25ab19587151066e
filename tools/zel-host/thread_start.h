// A thread that could not start at the start of a run (no room for its stack, or no more
// threads allowed) is told with what it was for and the limit it met, not as a bare
// "Resource temporarily unavailable".
#pragma once
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelhost {

// "Resource temporarily unavailable: no room for a thread and its N kB of stack in an
// address space limited to M kB (ulimit -v)", or the count of threads allowed.
std::string thread_start_text(const std::system_error& e);

// Runs a step that starts a thread; its thread refused for want of memory or threads is
// thrown again as "WHAT's thread did not start: ...". Other errors pass unchanged.
template <class Step>
void starting(const std::string& what, const Step& step) {
    try {
        step();
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
        throw std::runtime_error(what + "'s thread did not start: " + thread_start_text(e));
    }
}

}  // namespace zelhost
