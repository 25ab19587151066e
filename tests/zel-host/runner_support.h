#pragma once
// Helpers of the runner's end-to-end tests.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>
#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>
#include "tools/process/child_process.h"

namespace test {

using tools::ChildProcess;

inline Json::Value parse_json(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}

// Sends one command and takes its answer, which must be one JSON object.
inline Json::Value ask(ChildProcess& host, const std::string& command) {
    host.write_line(command);
    const std::optional<std::string> line = host.stdout_line();
    if (!line) return Json::Value();
    return parse_json(*line);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The traced host calls (--trace) of one operation, in order.
inline std::vector<Json::Value> traced(const ChildProcess& host, const std::string& op) {
    std::vector<Json::Value> calls;
    for (const std::string& line : lines(host.stderr_text())) {
        const Json::Value call = parse_json(line);
        if (call.isObject() && call["op"].asString() == op) calls.push_back(call["args"]);
    }
    return calls;
}

// Reads standard error on until the trace holds `count` calls of the operation.
inline std::vector<Json::Value> traced_at_least(ChildProcess& host, const std::string& op, std::size_t count) {
    std::vector<Json::Value> calls = traced(host, op);
    while (calls.size() < count && host.stderr_line(std::chrono::seconds(5))) calls = traced(host, op);
    return calls;
}

// CPU time (user + system) of a process so far, in seconds.
inline double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A program of the build machine (socat, python3), never behind the emulator of a cross
// build's tests.
inline std::unique_ptr<ChildProcess> start_native(const std::vector<std::string>& argv) {
    const char* emulator = std::getenv("ZEL_TEST_EMULATOR");
    const std::string saved = emulator ? emulator : "";
    if (emulator) unsetenv("ZEL_TEST_EMULATOR");
    auto process = std::make_unique<ChildProcess>(argv);
    if (emulator) setenv("ZEL_TEST_EMULATOR", saved.c_str(), 1);
    return process;
}

// Reads standard error on until a line holds `text` (or one already did); false after `limit`.
inline bool await_line(ChildProcess& host, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (host.stderr_text().find(text) != std::string::npos) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto line = host.stderr_line(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
}

// How often `part` occurs in `text`.
inline std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder of its own under the build tree's temporary space, removed at the end.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/zel-host-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

}  // namespace test
