#pragma once
// A program started by another of ours (zel-host its unit-sim, a test its tool, a benchmark
// its runner): pipes on its standard streams, lines read with a deadline, ended and reaped
// by its process id, never by name.
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tools {

class ChildProcess {
public:
    // What becomes of the child's standard error.
    enum class Errors {
        Pipe,     // read by the parent: stderr_line, stderr_text
        Inherit,  // the parent's own
        Discard,  // /dev/null
    };

    // Starts argv[0] (searched in PATH when it has no slash) with argv, behind the emulator
    // named in ZEL_TEST_EMULATOR if there is one. Standard input and output are pipes.
    // `endSignal` is what the destructor ends a still running child with. Throws
    // std::runtime_error "cannot start <argv[0]>: <reason>" when it cannot start.
    // Any signal but SIGKILL is followed by SIGKILL when the child has not ended within
    // kGraceToStop.
    explicit ChildProcess(const std::vector<std::string>& argv, Errors errors = Errors::Pipe,
                          int endSignal = SIGTERM);
    static constexpr std::chrono::milliseconds kGraceToStop{3000};
    ~ChildProcess();  // end(endSignal) if the child still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // One line to the child's standard input; false when it takes no more.
    bool write_line(const std::string& line);
    void close_stdin();

    // The next line of standard output / standard error, without its '\n'; nullopt if none
    // came in time or the stream ended. Both piped streams are drained meanwhile, so the
    // child never blocks on a full pipe.
    std::optional<std::string> stdout_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<std::string> stderr_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the child has closed its standard output (by exiting, as a rule).
    bool stdout_ended() const { return out_ < 0; }
    // Standard output read but not yet taken as lines; taking it empties it.
    std::string take_stdout();
    // Everything the child wrote to standard error so far (lines already taken included).
    const std::string& stderr_text() const { return errAll_; }

    // Sends a signal to the child while it runs.
    void signal(int number);
    // Waits for its end, reading its output meanwhile: its exit code (128 + the signal's
    // number when a signal ended it), or nullopt if it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The wait status as waitpid gave it, once wait_exit has seen the end.
    int wait_status() const { return status_; }
    // Sends `number` if the child still runs, reaps it (waiting as long as it takes) and
    // closes the pipes.
    void end(int number);

private:
    std::optional<std::string> line_from(int& fd, std::string& buffer, std::chrono::milliseconds limit);
    bool pump(std::chrono::steady_clock::time_point until);
    void close_pipes();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_, errAll_;
    bool reaped_ = false;
    int status_ = 0;
    int endSignal_ = SIGTERM;
};

}  // namespace tools
