#include "sim_process.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json/reader.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include "tools/emulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The command line: unit-sim and its args, behind the test emulator if there is one.
std::vector<std::string> command_line(const std::vector<std::string>& args) {
    std::vector<std::string> words{UNIT_SIM_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return tools::with_emulator(std::move(words));
}

pid_t spawn(const std::vector<std::string>& args, int& in, int& out) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> argv_s = command_line(args);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) {
        close(to_child[1]);
        close(from_child[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    in = to_child[1];
    out = from_child[0];
    return pid;
}

// Reads from fd into buffer until a newline or the deadline; false at EOF or timeout.
bool read_until_newline(int fd, std::string& buffer, Clock::time_point deadline) {
    while (buffer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        buffer.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Json::Value parse_json(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        throw std::runtime_error("not JSON: " + text + " (" + errors + ")");
    return v;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    pid_ = spawn(args, in_, out_);
    const auto line = read_line(std::chrono::seconds(5));
    if (!line) throw std::runtime_error("unit-sim announced nothing");
    hello_ = parse_json(*line);
}

SimProcess::~SimProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::optional<std::string> SimProcess::read_line(std::chrono::milliseconds timeout) {
    if (!read_until_newline(out_, buffered_, Clock::now() + timeout)) return std::nullopt;
    const auto eol = buffered_.find('\n');
    std::string line = buffered_.substr(0, eol);
    buffered_.erase(0, eol + 1);
    return line;
}

Json::Value SimProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("control write failed");
    const auto reply = read_line(std::chrono::seconds(5));
    if (!reply) throw std::runtime_error("no answer to: " + line);
    return parse_json(*reply);
}

void SimProcess::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

std::optional<int> SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        if (read(out_, buf, sizeof buf) <= 0) break;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

SimRun run_sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    int in = -1, out = -1;
    const pid_t pid = spawn(args, in, out);
    close(in);
    std::string text;
    const auto deadline = Clock::now() + timeout;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) ended = true;
        else text.append(buf, static_cast<std::size_t>(n));
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    return {text, ended ? status : -1};
}
