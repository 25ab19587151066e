#pragma once
#include <mutex>
#include <string>
#include <json/value.h>

namespace zelhost {

// The runner's two outputs. Answers go to the standard output the runner was started
// with, one JSON line each; everything for a person (status, errors, trace) goes to
// standard error. The plug-in's own lines, written through std::cout, are sent away from
// the answers (to standard error or a log file) by take_stdout().
class Output {
public:
    // Keeps the original standard output for the answers and points descriptor 1 at
    // logPath, or at standard error when it is empty. Throws std::runtime_error.
    void take_stdout(const std::string& logPath);

    void answer(const Json::Value& value);
    void answer_text(const std::string& text);  // e.g. the --table output
    void note(const std::string& line);         // one line on standard error

    // Numbers to 10 significant digits; an answer that carries the plug-in's numbers as they
    // are (the snapshot object) asks for kExactDigits, which give every double back unchanged.
    static constexpr unsigned kExactDigits = 17;
    static std::string compact(const Json::Value& value, unsigned precision = 10);

private:
    void write_line(int fd, std::string text);
    static void write_all(int fd, const std::string& text);  // callers hold mutex_

    int answerFd_ = 1;
    std::mutex mutex_;
};

}  // namespace zelhost
