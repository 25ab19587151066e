#include "simulator.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <json/reader.h>

#include "tools/emulator.h"

namespace zelhost {

namespace {

// Reads one line from fd, giving up after the time limit (the child may hang).
std::string read_line(int fd, int limitMs) {
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, limitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw std::runtime_error("unit-sim said nothing within " + std::to_string(limitMs) + " ms");
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("unit-sim ended before it named its pseudo-terminal");
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv = tools::with_emulator(argv);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execvp(raw[0], raw.data());
        const char message[] = "zel-host: cannot start unit-sim\n";
        if (::write(2, message, sizeof message - 1) < 0) {}
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    try {
        const std::string line = read_line(fromChild_, 5000);
        Json::Value first;
        Json::Reader reader;
        if (!reader.parse(line, first) || !first.isObject() || !first["pty"].isString())
            throw std::runtime_error("unit-sim's first line is not {\"pty\":...}: " + line);
        pty_ = first["pty"].asString();
    } catch (...) {
        end();
        throw;
    }
}

Simulator::~Simulator() { end(); }

void Simulator::end() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    toChild_ = fromChild_ = -1;
}

}  // namespace zelhost
