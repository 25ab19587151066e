#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <json/value.h>
#include "tools/process/child_process.h"

// One unit-sim process with its control channel. The destructor ends it by its pid.
class SimProcess {
public:
    // Starts unit-sim with args and reads its announcement line; throws when it does not come.
    explicit SimProcess(const std::vector<std::string>& args);

    pid_t pid() const { return process_.pid(); }
    const Json::Value& announcement() const { return hello_; }
    std::string pty() const { return hello_["pty"].asString(); }

    // Sends one control line and returns the JSON line that answers it; throws on timeout.
    Json::Value command(const std::string& line);
    void close_stdin() { process_.close_stdin(); }
    // Waits until the process closes stdout (it does so by exiting), then reaps it.
    // The wait status, or nothing when stdout stays open past the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    tools::ChildProcess process_;
    Json::Value hello_;
};

// Runs unit-sim to completion (for --dump and bad arguments): its stdout and exit status.
struct SimRun {
    std::string out;
    int status;
};
SimRun run_sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout);

Json::Value parse_json(const std::string& text);
