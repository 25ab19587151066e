#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <json/value.h>
#include "line_writer.h"

namespace zelhost {

// The runner's two outputs. Answers go to the standard output the runner was started
// with, one JSON line each, written by the event loop. Everything for a person (status,
// errors, trace) goes to standard error, and the plug-in's own lines, written through
// std::cout, are sent away from the answers (to standard error or a log file) by
// take_stdout(); both pass the LineWriter, so that no line thread ever waits for a reader.
class Output {
public:
    ~Output();

    // Keeps the original standard output for the answers and points descriptor 1 at
    // logPath, or at standard error when it is empty; from then on the plug-in's lines go
    // through the line writer. Throws std::runtime_error.
    void take_stdout(const std::string& logPath);

    // On the event loop. Every line handed over before an answer is written before it, so
    // that a reader of both streams sees a command's lines by the time its answer comes;
    // but an answer waits at most kLinesBeforeAnswer for them, so that a stalled standard
    // error or log does not stop the answers.
    void answer(const Json::Value& value);
    void answer_text(const std::string& text);  // e.g. the --table output
    // One line on standard error, from any thread; never waits for the reader.
    void note(const std::string& line);
    // Waits until every line handed over so far is written.
    void flush_lines() { lines_.flush(); }
    // Lines of the runner and of the plug-in dropped as nobody read them.
    std::uint64_t lines_dropped() const { return lines_.dropped(); }

    // Numbers to 10 significant digits; an answer that carries the plug-in's numbers as they
    // are (the snapshot object) asks for kExactDigits, which give every double back unchanged.
    static constexpr unsigned kExactDigits = 17;
    static std::string compact(const Json::Value& value, unsigned precision = 10);

    static constexpr std::chrono::milliseconds kLinesBeforeAnswer{200};

private:
    void write_answer(const std::string& text);

    int answerFd_ = 1;
    std::mutex answerMutex_;
    LineWriter lines_;
    bool tapped_ = false;  // std::cout's lines come through lines_
};

}  // namespace zelhost
