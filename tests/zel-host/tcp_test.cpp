// A unit behind a serial device server: zel-host over tcp://127.0.0.1:PORT, with socat
// carrying the bytes between a TCP listener (an ephemeral port) and unit-sim's pseudo-
// terminal. The same rounds as on the line; the listener going away is reported once, and
// when it comes back on its port the rounds resume. No lock file is made.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include "standin/SerialPort.h"
#include "standin/TcpPort.h"
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;
using test::await_line;
using test::count;
using Clock = std::chrono::steady_clock;

// socat as the device server: one connection, then it ends (as the listener "going away"
// does once it is ended by its id). port 0: the kernel picks one.
class DeviceServer {
public:
    DeviceServer(const std::string& pty, int port)
        : process_(test::start_native({"socat", "-d", "-d",
                                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                 "FILE:" + pty + ",rawer"})) {
        const std::regex listening("listening on AF=2 127\\.0\\.0\\.1:([0-9]+)");
        while (const std::optional<std::string> line = process_->stderr_line(10s)) {
            std::smatch match;
            if (std::regex_search(*line, match, listening)) {
                port_ = std::stoi(match[1]);
                break;
            }
        }
    }
    int port() const { return port_; }
    void end() { process_->end(SIGTERM); }

private:
    std::unique_ptr<test::ChildProcess> process_;
    int port_ = 0;
};

TEST(TcpAddress, HostAndPortFromTheName) {
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        const char* service;
    } cases[] = {
        {"tcp://127.0.0.1:4001", "127.0.0.1", "4001"},
        {"tcp://gateway.local:502", "gateway.local", "502"},
        {"tcp://[::1]:4001", "::1", "4001"},
        {"tcp://127.0.0.1", nullptr, nullptr},
        {"tcp://:4001", nullptr, nullptr},
        {"tcp://127.0.0.1:", nullptr, nullptr},
        {"tcp://127.0.0.1:0", nullptr, nullptr},
        {"tcp://127.0.0.1:65536", nullptr, nullptr},
        {"tcp://127.0.0.1:40x1", nullptr, nullptr},
        {"tcp://::1:4001", nullptr, nullptr},
        {"tcp://[::1]4001", nullptr, nullptr},
        {"/dev/ttyS1", nullptr, nullptr},
        {"modbus-tcp://10.0.0.9:502", "10.0.0.9", "502"},
        {"modbus-tcp://[fd00::7]:1502", "fd00::7", "1502"},
        {"modbus-tcp://10.0.0.9", nullptr, nullptr},
        {"modbus-tcp:/10.0.0.9:502", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.host == nullptr) {
            EXPECT_THROW(standin::parse_tcp_address(c.text), std::invalid_argument);
            continue;
        }
        const standin::TcpAddress address = standin::parse_tcp_address(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.service, c.service);
    }
    EXPECT_TRUE(standin::is_tcp_port("tcp://h:1"));
    EXPECT_FALSE(standin::is_tcp_port("/dev/tcp"));
    EXPECT_FALSE(standin::is_tcp_port("modbus-tcp://h:1"));
    EXPECT_TRUE(standin::is_modbus_tcp_port("modbus-tcp://h:1"));
}

TEST(TcpPort, ARefusedConnectionNamesThePortAndTheReason) {
    // A port of this machine that nobody listens on: one just let go of.
    int port = 0;
    {
        test::UnitSim sim({"--freeze"});
        DeviceServer server(sim.pty(), 0);
        port = server.port();
        server.end();
    }
    ASSERT_GT(port, 0);
    standin::SerialSettings settings;
    settings.port = "tcp://127.0.0.1:" + std::to_string(port);
    try {
        standin::open_line_port(settings);
        ADD_FAILURE() << "connected to " << settings.port;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), settings.port + ": connect: Connection refused");
    }
    settings.rs485.enabled = true;
    EXPECT_THROW(standin::open_line_port(settings), std::runtime_error);
}

TEST(DeviceServer, RoundsOverTcpAndTheListenerGoingAwayAndComingBack) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    auto server = std::make_unique<DeviceServer>(sim.pty(), 0);
    const int port = server->port();
    ASSERT_GT(port, 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    test::TempDir dir;
    const std::string cache = dir.file("unit.cache");
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", address, "--baud", "115200", "--timeout-ms", "200",
                             "--interval", "0", "--quiet", "--cache", cache});
    for (int round = 0; round < 2; ++round) {
        const Json::Value answer = test::ask(host, "poll");
        ASSERT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
        EXPECT_EQ(test::record_values(cache), test::expected_values(sim.dump(1)));
    }
    // No lock file for a connection: the device server decides who may connect.
    EXPECT_FALSE(std::filesystem::exists(std::string(ZEL_TEST_LOCK_DIR) + "/" +
                                         standin::PortLockFile::name_for(address)));

    // The listener goes away: the connection is lost at the next exchange, said once.
    server->end();
    server.reset();
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
    ASSERT_TRUE(await_line(host, "zel-host: port " + address + " lost: ")) << host.stderr_text();
    // Connections tried again at 0.5 s and 1.5 s, refused both times.
    Json::Value stats;
    const Clock::time_point until = Clock::now() + 10s;
    do {
        host.stderr_line(100ms);
        stats = test::ask(host, "stats")["units"][0];
    } while (stats["line"]["reopenAttempts"].asInt() < 2 && Clock::now() < until);
    EXPECT_TRUE(stats["line"]["down"].asBool()) << stats;
    EXPECT_GE(stats["line"]["reopenAttempts"].asInt(), 2) << stats;
    EXPECT_EQ(stats["line"]["problem"].asString(), address + ": connect: Connection refused") << stats;
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());  // no round into a port that is down

    // Back on its port: the line connects again by itself and the rounds resume.
    server = std::make_unique<DeviceServer>(sim.pty(), port);
    ASSERT_EQ(server->port(), port);
    ASSERT_TRUE(await_line(host, "zel-host: port " + address + " open again after ", 15s)) << host.stderr_text();
    ASSERT_TRUE(sim.set(1, "input", 2, 0xFFCE));
    const Json::Value answer = test::ask(host, "poll");
    EXPECT_TRUE(answer["ok"].asBool()) << answer;
    EXPECT_EQ(test::record_values(cache), test::expected_values(sim.dump(1)));
    stats = test::ask(host, "stats")["units"][0];
    EXPECT_FALSE(stats["line"]["down"].asBool()) << stats;
    EXPECT_EQ(stats["line"]["losses"].asInt(), 1) << stats;
    EXPECT_EQ(count(host.stderr_text(), " lost: "), 1u) << host.stderr_text();
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

// Over a device server the network and the server's packing of bytes come on top of the
// unit's timeout: an answer a little after the timeout is taken, one well after the
// timeout and that allowance is not.
TEST(DeviceServer, TheAnswersDeadlineHasTheNetworksAllowanceOnTop) {
    using std::chrono::milliseconds;
    constexpr milliseconds kTimeout{100};
    const milliseconds allowance = standin::TcpPort::kPathAllowance;
    const struct {
        const char* name;
        milliseconds late;  // the unit's every answer after the request
        bool answered;
    } cases[] = {
        {"half the allowance after the timeout", kTimeout + allowance / 2, true},
        {"well after the timeout and the allowance", kTimeout + allowance + milliseconds(200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UnitSim sim({"--baud", "115200", "--freeze", "--fault", "late=1", "--late-ms",
                           std::to_string(c.late.count())});
        ASSERT_FALSE(sim.pty().empty());
        DeviceServer server(sim.pty(), 0);
        ASSERT_GT(server.port(), 0);
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", "tcp://127.0.0.1:" + std::to_string(server.port()), "--baud",
                                 "115200", "--timeout-ms", std::to_string(kTimeout.count()), "--retries", "0",
                                 "--interval", "0", "--quiet"});
        const Json::Value answer = test::ask(host, "poll");
        EXPECT_EQ(answer["ok"].asBool(), c.answered) << answer << host.stderr_text();
        const Json::Value counters = test::ask(host, "stats")["units"][0]["counters"];
        EXPECT_EQ(counters["good"].asInt(), c.answered ? 12 : 0) << counters;
        EXPECT_EQ(counters["timeouts"].asInt(), c.answered ? 0 : 1) << counters;
        EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

// The same port written in the device's settings instead of on the command line.
TEST(DeviceServer, ThePortInTheSettingsFile) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    DeviceServer server(sim.pty(), 0);
    ASSERT_GT(server.port(), 0);
    test::TempDir dir;
    const std::string settings = dir.file("unit.json");
    std::ofstream(settings) << R"({"serial": {"port": "tcp://127.0.0.1:)" << server.port()
                            << R"(", "baud": 115200}, "modbus": {"timeoutMs": 200}})";
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--settings", settings, "--interval", "0", "--quiet"});
    const Json::Value answer = test::ask(host, "poll");
    EXPECT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
    const Json::Value stats = test::ask(host, "stats")["units"][0];
    EXPECT_EQ(stats["port"].asString(), "tcp://127.0.0.1:" + std::to_string(server.port())) << stats;
    EXPECT_EQ(stats["counters"]["good"].asInt(), 12) << stats;
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
