#pragma once
// /metrics as Prometheus' own parser reads it (prometheus_client, tests/zel-host/http/parse_metrics.py),
// for the tests of the text and of the route.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <json/reader.h>
#include "tools/process/child_process.h"

namespace metrics_support {

// The build machine's Python, never behind the emulator of a cross build's tests.
inline std::unique_ptr<tools::ChildProcess> start_python(const std::vector<std::string>& argv) {
    const char* emulator = std::getenv("ZEL_TEST_EMULATOR");
    const std::string saved = emulator ? emulator : "";
    if (emulator) unsetenv("ZEL_TEST_EMULATOR");
    auto python = std::make_unique<tools::ChildProcess>(argv);
    if (emulator) setenv("ZEL_TEST_EMULATOR", saved.c_str(), 1);
    return python;
}

// The families as JSON: [{"name", "type", "help", "samples": [[name, labels, value], ...]}, ...].
inline Json::Value parsed_metrics(const std::string& text) {
    using namespace std::chrono_literals;
    const auto child = start_python({ZEL_PYTHON, std::string(ZEL_SOURCE_DIR) + "/tests/zel-host/http/parse_metrics.py"});
    tools::ChildProcess& python = *child;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) python.write_line(line);
    python.close_stdin();
    const auto out = python.stdout_line(20s);
    EXPECT_EQ(python.wait_exit(20s), 0) << python.stderr_text();
    Json::Value value;
    if (!out || !Json::Reader().parse(*out, value)) return Json::Value();
    return value;
}

}  // namespace metrics_support
