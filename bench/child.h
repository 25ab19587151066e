/*
 * Runs a helper program per Child object and talks to it in lines of text. The constructor starts
 * it, send writes to its input, and both reading methods go through next_line with a buffer for
 * each stream. wait_exit and end each reap the process and set pid_ to -1, so a later end, the
 * destructor's included, signals nothing.
 */
#pragma once
// Child processes of the line measurements: started with pipes to their standard streams,
// read line by line with a deadline, ended by their process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class Child {
public:
    // Starts argv[0] with argv; stdin and stdout are pipes, stderr a pipe too when asked,
    // otherwise /dev/null.
    Child(const std::vector<std::string>& argv, bool readStderr) {
        int in[2], out[2], err[2] = {-1, -1};
        // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write
        // end of its own input would never see that input end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
            (readStderr && pipe2(err, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry close-on-exec, so they stay open in the new
        // program.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (readStderr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program.
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends; while it held the write end of the output, reading
        // would never report the end of the stream.
        close(in[0]);
        close(out[1]);
        if (readStderr) close(err[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        errChild_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        name_ = argv[0];
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error(name_ + ": cannot write its input");
    }

    // The next line of stdout (or stderr); throws when none comes before the deadline or
    // the stream ends.
    std::string line(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        return next_line(fromChild_, outBuffer_, within);
    }
    std::string error_line(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        return next_line(errChild_, errBuffer_, within);
    }

    // Waits for the child to end by itself; returns its resource use.
    rusage wait_exit() {
        rusage usage{};
        int status = 0;
        // The pipes are still open here, so a child that runs until its input ends must be told to
        // quit first.
        if (pid_ > 0) wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        close_pipes();
        return usage;
    }

    // Ends the child by its id (SIGTERM) and reaps it.
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        close_pipes();
    }

private:
    std::string next_line(int fd, std::string& buffer, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            // The buffer is searched before polling because one read may bring several lines.
            // After "a\nb\n" the first call returns "a" and the next returns "b" without touching
            // the pipe.
            const std::size_t eol = buffer.find('\n');
            if (eol != std::string::npos) {
                std::string text = buffer.substr(0, eol);
                buffer.erase(0, eol + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error(name_ + ": no answer in time");
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            // A timeout goes back to the deadline check, which throws; the deadline is fixed, so
            // retries do not extend it.
            if (ready <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            // Text after the last newline is not returned when the stream ends.
            if (n <= 0) throw std::runtime_error(name_ + ": its output ended");
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void close_pipes() {
        for (int* fd : {&toChild_, &fromChild_, &errChild_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    // Stays -1 when stderr is not piped; poll ignores a negative descriptor, so error_line then
    // runs into its deadline.
    int errChild_ = -1;
    std::string outBuffer_, errBuffer_;
    std::string name_;
};

}  // namespace bench
