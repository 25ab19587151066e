#include "output.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>
#include <json/writer.h>
#include "refusal_tap.h"
#include "text_rules.h"

namespace zelhost {

void Output::take_stdout(const std::string& logPath) {
    std::cout.flush();
    answerFd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (answerFd_ < 0) throw std::runtime_error(std::string("dup of standard output: ") + std::strerror(errno));
    int target = 2;
    if (!logPath.empty()) {
        target = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (target < 0) throw std::runtime_error(logPath + ": " + std::strerror(errno));
    }
    if (::dup2(target, 1) < 0) throw std::runtime_error(std::string("dup2: ") + std::strerror(errno));
    if (target != 2) ::close(target);
    install_refusal_tap();
    route_stdout_lines([this](std::string text) { lines_.push(1, std::move(text)); });
    tapped_ = true;
}

Output::~Output() {
    // The plug-in may still write after the runner (a static destructor): straight on then.
    if (tapped_) route_stdout_lines(nullptr);
}

namespace {

bool all_utf8(const Json::Value& value) {
    if (value.isString()) return is_utf8(value.asString());
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames())
            if (!is_utf8(name) || !all_utf8(value[name])) return false;
    } else if (value.isArray()) {
        for (const Json::Value& element : value)
            if (!all_utf8(element)) return false;
    }
    return true;
}

Json::Value escaped(const Json::Value& value) {
    if (value.isString()) return escape_non_utf8(value.asString());
    if (value.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& name : value.getMemberNames()) out[escape_non_utf8(name)] = escaped(value[name]);
        return out;
    }
    if (value.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& element : value) out.append(escaped(element));
        return out;
    }
    return value;
}

}  // namespace

// Text of every origin reaches these lines (command words, signal names, the plug-in's
// messages); jsoncpp passes non-ASCII bytes through as they are, so any that are no
// UTF-8 are escaped first and every line stays valid UTF-8 JSON.
std::string Output::compact(const Json::Value& value, unsigned precision) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = precision;
    return Json::writeString(builder, all_utf8(value) ? value : escaped(value));
}

void Output::answer(const Json::Value& value) { write_answer(compact(value) + "\n"); }

void Output::answer_text(const std::string& text) { write_answer(text); }

void Output::note(const std::string& line) { lines_.push(2, line + "\n"); }

void Output::write_answer(const std::string& text) {
    lines_.flush_for(kLinesBeforeAnswer);
    std::lock_guard<std::mutex> lock(answerMutex_);
    write_all(answerFd_, text);
}

}  // namespace zelhost
