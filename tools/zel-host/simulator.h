#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelhost {

// A unit-sim child on a pseudo-terminal of its own, for --simulate.
class Simulator {
public:
    // Starts `program args...`; waits for its first line {"pty":"/dev/pts/N"}. Throws
    // std::runtime_error when it cannot start or says nothing usable.
    Simulator(const std::string& program, const std::vector<std::string>& args);
    ~Simulator();  // ends the child by its id and reaps it
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& pty() const { return pty_; }

private:
    void end();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pty_;
};

}  // namespace zelhost
