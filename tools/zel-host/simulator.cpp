#include "simulator.h"
#include <stdexcept>
#include <json/reader.h>

namespace zelhost {

namespace {

constexpr int kAnnounceMs = 5000;  // the child may hang

std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

tools::ChildProcess start(const std::string& program, const std::vector<std::string>& args) {
    try {
        return tools::ChildProcess(command(program, args), tools::ChildProcess::Errors::Inherit, SIGTERM);
    } catch (const std::runtime_error& e) {
        // The child's own words name the program's path and the reason ("cannot start
        // /usr/bin/unit-sim: No such file or directory").
        throw std::runtime_error(std::string(e.what()) + " (the unit-sim of --simulate; --sim PATH names another)");
    }
}

}  // namespace

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args)
    : child_(start(program, args)) {
    const std::optional<std::string> line = child_.stdout_line(std::chrono::milliseconds(kAnnounceMs));
    // Both failures leave the line empty; only the ended output tells a child that quit from one
    // that is merely silent. A throw from here on still destroys child_, which is already
    // constructed.
    if (!line && child_.stdout_ended()) throw std::runtime_error("unit-sim ended before it named its pseudo-terminal");
    if (!line) throw std::runtime_error("unit-sim said nothing within " + std::to_string(kAnnounceMs) + " ms");
    Json::Value first;
    Json::Reader reader;
    // The object test must precede the lookup, since JsonCpp refuses a member name on an array or
    // a number.
    if (!reader.parse(*line, first) || !first.isObject() || !first["pty"].isString())
        throw std::runtime_error("unit-sim's first line is not {\"pty\":...}: " + *line);
    pty_ = first["pty"].asString();
}

}  // namespace zelhost
