// The example systemd unit's command line, as systemd runs it: its options and its
// configuration file accepted, standard input at its end from the start, stopped by
// SIGTERM with exit status 0 (so that Restart=on-failure leaves a stop alone).
#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <json/reader.h>
#include <json/writer.h>
#include "runner_config.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;

const std::string kService = ZEL_SOURCE_DIR "/tools/zel-host/service/";

// The words of the unit's ExecStart= line.
std::vector<std::string> exec_start() {
    std::ifstream unit(kService + "zel-host.service");
    std::vector<std::string> words;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::istringstream in(line.substr(10));
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

TEST(ServiceUnit, RunsTheExampleConfigurationUntilSigterm) {
    std::vector<std::string> argv = exec_start();
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(argv[0], "/usr/bin/zel-host");

    // The shipped configuration with its serial port replaced by a simulated unit, and
    // its cache in the test's folder.
    test::TempDir dir;
    Json::Value config = zelhost::read_json_file(kService + "host-config.json");
    for (Json::Value& line : config["lines"]) {
        line["simulate"] = true;
        line["serial"].removeMember("port");
        for (Json::Value& unit : line["units"])
            if (unit.isMember("cache")) unit["cache"] = dir.file("unit.cache");
    }
    std::ofstream(dir.file("host-config.json")) << Json::writeString(Json::StreamWriterBuilder(), config);

    argv[0] = ZEL_HOST_PATH;
    int replaced = 0;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--config") argv[i + 1] = dir.file("host-config.json"), ++replaced;
        if (argv[i] == "--workdir") argv[i + 1] = dir.path, ++replaced;
    }
    ASSERT_EQ(replaced, 2) << "ExecStart names --config and --workdir";
    argv.insert(argv.end(), {"--lock-dir", ZEL_TEST_LOCK_DIR});  // the suite's, not the machine's

    test::ChildProcess host(argv);
    host.close_stdin();  // StandardInput=null
    std::optional<std::string> line;
    while ((line = host.stderr_line()) && line->find("unit-sim: serving") == std::string::npos) {
    }
    ASSERT_TRUE(line) << host.stderr_text();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(5s), 0) << host.stderr_text();
    EXPECT_NE(host.stderr_text().find("zel-host: stopping on a signal"), std::string::npos) << host.stderr_text();
}

}  // namespace
