/*
 * Runs unit-sim as a child process and talks to it line by line: a command goes in on its stdin
 * and one JSON line comes back on its stdout. The announcement is read first, in the constructor,
 * because replies are matched to commands by order alone. run_sim() uses the same command line for
 * a single run without control lines and collects the output.
 */
#include "sim_process.h"
#include <json/reader.h>
#include <memory>
#include <stdexcept>

namespace {

// unit-sim and its args; its standard error stays the test's own.
std::vector<std::string> command_line(const std::vector<std::string>& args) {
    std::vector<std::string> words{UNIT_SIM_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return words;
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

SimProcess::SimProcess(const std::vector<std::string>& args)
    : process_(command_line(args), tools::ChildProcess::Errors::Inherit) {
    // A throw from here on still ends the child, because process_ is already constructed and its
    // destructor runs.
    const auto line = process_.stdout_line(std::chrono::seconds(5));
    if (!line) throw std::runtime_error("unit-sim announced nothing");
    hello_ = parse_json(*line);
}

Json::Value SimProcess::command(const std::string& line) {
    if (!process_.write_line(line)) throw std::runtime_error("control write failed");
    const auto reply = process_.stdout_line(std::chrono::seconds(5));
    if (!reply) throw std::runtime_error("no answer to: " + line);
    return parse_json(*reply);
}

std::optional<int> SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (!process_.wait_exit(timeout)) return std::nullopt;
    return process_.wait_status();
}

SimRun run_sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    tools::ChildProcess process(command_line(args), tools::ChildProcess::Errors::Inherit);
    process.close_stdin();
    const bool ended = process.wait_exit(timeout).has_value();
    // Status -1 marks a run that outlasted the timeout; the output is returned in both cases.
    return {process.take_stdout(), ended ? process.wait_status() : -1};
}
