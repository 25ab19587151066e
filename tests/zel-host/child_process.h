#pragma once
// A program the test starts, with pipes on its standard streams. The test ends it by its
// id: the destructor kills and reaps it if it still runs.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write_line(const std::string& line);
    void close_stdin();
    // The next line of standard output / standard error; nullopt if none came in time or
    // the stream ended. Both streams are drained meanwhile, so the child never blocks.
    std::optional<std::string> stdout_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<std::string> stderr_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Everything the child wrote to standard error so far (lines already taken included).
    const std::string& stderr_text() const { return errAll_; }
    // Sends a signal to the child.
    void signal(int number);
    // Waits for the end; the exit status, or nullopt if it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::optional<std::string> line_from(int which, std::chrono::milliseconds limit);
    bool pump(std::chrono::steady_clock::time_point until);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_, errAll_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace test
