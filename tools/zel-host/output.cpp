#include "output.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>
#include <json/writer.h>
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

void Output::answer(const Json::Value& value) { write_line(answerFd_, compact(value)); }

void Output::answer_text(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(answerFd_, text);
}

void Output::note(const std::string& line) { write_line(2, line); }

// One write per line, so that lines from several threads never mix.
void Output::write_line(int fd, std::string text) {
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(fd, text);
}

// A reader that went away ends the write quietly: the answers have nowhere to go.
void Output::write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace zelhost
