/*
 * Starts a program with its streams on pipes and lets the parent talk to it line by line. The line
 * readers and wait_exit all read through pump, which empties both pipes into separate buffers, so
 * waiting for one stream does not leave the child stuck on the other. A descriptor of -1 means
 * closed throughout. Once the child's status is collected, reaped_ keeps later calls from
 * signalling or waiting for a process id that may belong to another process.
 */
#include "child_process.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// The cross-built suite runs where the kernel cannot start an ARM binary: the emulator
// named in ZEL_TEST_EMULATOR (e.g. "qemu-arm -L /") goes in front of the child's command.
std::vector<std::string> with_emulator(const std::vector<std::string>& argv) {
    // Unset or empty leaves the command as it is. Otherwise the value is split at white space, so
    // "qemu-arm -L /" adds three words in front.
    const char* emulator = std::getenv("ZEL_TEST_EMULATOR");
    if (emulator == nullptr || *emulator == '\0') return argv;
    std::istringstream words(emulator);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Errors errors, int endSignal)
    : endSignal_(endSignal) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    // posix_spawn says so itself when the program cannot be run, but not everywhere (not
    // under qemu-user, where the child just exits with 127): a program named by its path
    // is checked first.
    if (argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), X_OK) != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    // All start at -1, so the clean-up after a failed pipe2 closes only those that were opened.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const bool pipeErrors = errors == Errors::Pipe;
    // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
    // own stdin would never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || (pipeErrors && ::pipe2(err, O_CLOEXEC) != 0)) {
        // Saved first, because closing the descriptors may overwrite errno.
        const int error = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
        throw std::runtime_error("cannot start " + argv[0] + ": pipe: " + std::strerror(error));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (pipeErrors) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (errors == Errors::Discard)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> command = with_emulator(argv);
    std::vector<char*> raw;
    // The array points into the strings of `command`, which must therefore stay unchanged until
    // the spawn call returns.
    for (std::string& word : command) raw.push_back(word.data());
    raw.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept out[1], reading would never reach the end
    // of the stream after the child exits.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // posix_spawnp returns the error number itself. The pipe ends are already in the members, so
    // close_pipes can release them here; the destructor does not run after a throw.
    if (rc != 0) {
        pid_ = -1;
        close_pipes();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() { end(endSignal_); }

bool ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A write may take only part of the text, so it goes on from `done`; an interrupted one is
    // tried again.
    while (done < text.size()) {
        if (in_ < 0) return false;
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::close_stdin() { close_fd(in_); }

void ChildProcess::signal(int number) {
    if (number != 0 && pid_ > 0 && !reaped_) ::kill(pid_, number);
}

// Reads whatever the piped streams have until the time is up or something came; false
// when both have ended.
bool ChildProcess::pump(Clock::time_point until) {
    if (out_ < 0 && err_ < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};  // poll passes over a closed one (-1)
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // A time already past becomes 0, as a negative timeout would make poll wait without limit.
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
    // Time up or an interruption still counts as open; the callers check the clock themselves.
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char chunk[65536];
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, also a hang-up without data: read then gives 0 and the stream
        // is closed below.
        if (fds[i].revents == 0) continue;
        int& fd = i == 0 ? out_ : err_;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close_fd(fd);
            continue;
        }
        (i == 0 ? outBuffer_ : errBuffer_).append(chunk, static_cast<std::size_t>(n));
        if (i == 1) errAll_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> ChildProcess::line_from(int& fd, std::string& buffer, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        // Buffered lines come first, even after the stream has closed or with no time left.
        // "ab\ncd" gives "ab" and keeps "cd", which is not returned until its line end arrives.
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        if (fd < 0 || Clock::now() >= until || !pump(until)) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::stdout_line(std::chrono::milliseconds limit) {
    return line_from(out_, outBuffer_, limit);
}

std::optional<std::string> ChildProcess::stderr_line(std::chrono::milliseconds limit) {
    return line_from(err_, errBuffer_, limit);
}

std::string ChildProcess::take_stdout() {
    std::string text;
    text.swap(outBuffer_);
    return text;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    // Draining the pipes lets the child finish writing; their end tells it has gone.
    while (out_ >= 0 || err_ >= 0) {
        if (Clock::now() >= until) return std::nullopt;
        pump(until);
    }
    if (!reaped_) {
        if (pid_ <= 0) return std::nullopt;
        while (::waitpid(pid_, &status_, 0) < 0)
            if (errno != EINTR) return std::nullopt;
        reaped_ = true;
    }
    // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ChildProcess::end(int number) {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, number);
        // A child asked to stop gets a while to clean up (zel-host removes its ports' lock
        // files); one that does not is killed.
        if (number != SIGKILL) {
            const auto until = std::chrono::steady_clock::now() + kGraceToStop;
            while (!reaped_ && std::chrono::steady_clock::now() < until) {
                const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
                if (done == pid_) reaped_ = true;
                else if (done < 0 && errno != EINTR) break;
                else ::usleep(5000);
            }
            if (!reaped_) ::kill(pid_, SIGKILL);
        }
        // Waits without a limit, as the child has been sent SIGKILL by now unless it was reaped or
        // waitpid failed.
        while (!reaped_ && ::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    // The pipes stay open until here, so a child that is cleaning up does not lose its streams
    // before it ends.
    close_pipes();
}

void ChildProcess::close_pipes() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

}  // namespace tools
