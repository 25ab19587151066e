/*
 * Runs a program on three pipes and exchanges lines of text with it. Both output streams are read
 * by one pump into separate buffers, so waiting for a line of one also stores what arrives on the
 * other. Standard error is kept twice: in a buffer that line reads use up, and in a log that only
 * grows. A descriptor of -1 marks a closed stream, and waiting for the exit first reads both
 * outputs to their end.
 */
#include "child_process.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/emulator.h"

namespace test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the spare pipe ends out of the new program, while the dup2 copies stay
    // open. Otherwise the child would hold the write end of its own input and never see it end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> args = tools::with_emulator(argv);
    std::vector<char*> raw;
    // These pointers reach into args, which must stay unchanged until execvp.
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvp(raw[0], raw.data());
        // Reached only if execvp fails; wait_exit then reports 127.
        _exit(127);
    }
    // While the parent held the write ends of the outputs, its reads would never see their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text at once.
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void ChildProcess::signal(int number) {
    if (number != 0 && pid_ > 0 && !exited_) kill(pid_, number);
}

// Reads whatever both streams have until the time is up or something came; false when
// both streams have ended.
bool ChildProcess::pump(std::chrono::steady_clock::time_point until) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (out_ < 0 && err_ < 0) return false;
    // Clamped to 0, because poll takes a negative time as no limit.
    const int ready = poll(fds, 2, static_cast<int>(std::max<long>(0, left.count())));
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // poll skips a descriptor of -1 and leaves its revents at 0.
        if (!fds[i].revents) continue;
        int& fd = i == 0 ? out_ : err_;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fd);
            fd = -1;
            continue;
        }
        (i == 0 ? outBuffer_ : errBuffer_).append(buffer, static_cast<std::size_t>(n));
        if (i == 1) errAll_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> ChildProcess::line_from(int which, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string& buffer = which == 1 ? outBuffer_ : errBuffer_;
    for (;;) {
        // Looked up before the clock, so a line already buffered is returned even when the time is
        // up.
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        if ((which == 1 ? out_ : err_) < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        if (!pump(until)) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::stdout_line(std::chrono::milliseconds limit) { return line_from(1, limit); }
std::optional<std::string> ChildProcess::stderr_line(std::chrono::milliseconds limit) { return line_from(2, limit); }

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Draining the pipes lets the child finish writing; their end tells it has gone.
        while (out_ >= 0 || err_ >= 0) {
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            pump(until);
        }
        const pid_t done = waitpid(pid_, &status_, 0);
        if (done == pid_) {
            exited_ = true;
            // A child ended by a signal gives 128 plus its number: 137 for SIGKILL (9).
            return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        }
        if (errno != EINTR) return std::nullopt;
    }
}

}  // namespace test
