#pragma once
#include <string>
#include <vector>
#include "tools/process/child_process.h"

namespace zelhost {

// A unit-sim child on a pseudo-terminal of its own, for --simulate.
class Simulator {
public:
    // Starts `program args...`; waits for its first line {"pty":"/dev/pts/N"}. Throws
    // std::runtime_error when it cannot start or says nothing usable.
    Simulator(const std::string& program, const std::vector<std::string>& args);

    const std::string& pty() const { return pty_; }

private:
    // Ended by its id with SIGTERM and reaped when the Simulator goes. Its standard input
    // stays open until then: unit-sim ends when it closes.
    tools::ChildProcess child_;
    std::string pty_;
};

}  // namespace zelhost
