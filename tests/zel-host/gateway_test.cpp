// Units behind a Modbus TCP gateway: zel-host over modbus-tcp://127.0.0.1:PORT to a gateway
// made of pymodbus alone (gateway/modbus_gateway.py: Modbus TCP on an ephemeral port, RTU
// to unit-sim's pseudo-terminal behind it). Only the answer of a request's own transaction
// is taken, whatever comes before it; the gateway's exceptions are told with their hints;
// a gateway that goes away is reported once, and the rounds resume when it is back.
#include <gtest/gtest.h>
#include <fstream>
#include <memory>
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;
using test::await_line;
using test::count;

class Gateway {
public:
    // port 0: the kernel picks one.
    explicit Gateway(const std::string& bus, int port = 0, const std::string& routes = "1")
        : process_(test::start_native({ZEL_PYTHON, ZEL_GATEWAY_SCRIPT, "--bus", bus, "--baud", "115200", "--port",
                                       std::to_string(port), "--routes", routes})) {
        const std::optional<std::string> line = process_->stdout_line(10s);
        if (line && line->rfind("listening ", 0) == 0) port_ = std::stoi(line->substr(10));
    }
    int port() const { return port_; }
    std::string address() const { return "modbus-tcp://127.0.0.1:" + std::to_string(port_); }
    // A fault switch: "late MS N", "othertid N".
    bool fault(const std::string& line) {
        process_->write_line(line);
        return process_->stdout_line(10s) == std::optional<std::string>("ok");
    }
    void end() { process_->end(SIGTERM); }

private:
    std::unique_ptr<test::ChildProcess> process_;
    int port_ = 0;
};

// Reads standard error on until `text` has come `times` times; false after `limit`.
bool await_times(test::ChildProcess& host, const std::string& text, std::size_t times,
                 std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count(host.stderr_text(), text) < times && std::chrono::steady_clock::now() < until) host.stderr_line(100ms);
    return count(host.stderr_text(), text) >= times;
}

Json::Value counters_of(test::ChildProcess& host) { return test::ask(host, "stats")["units"][0]["counters"]; }

// The gateway first sends, under the transaction id before the request's, an answer of
// the same function and size with other data: what the late answer of an earlier request
// looks like. Then the answer comes late, after the master's timeout: the retry's own
// answer is taken, never the first attempt's. The port is given in the settings file.
TEST(Gateway, OnlyTheAnswerOfTheRequestsOwnTransactionIsTaken) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    Gateway gateway(sim.pty());
    ASSERT_GT(gateway.port(), 0);
    test::TempDir dir;
    const std::string settings = dir.file("unit.json");
    std::ofstream(settings) << R"({"serial": {"port": ")" << gateway.address()
                            << R"(", "baud": 115200}, "modbus": {"timeoutMs": 200, "retries": 1}})";
    const std::string cache = dir.file("unit.cache");
    const std::string recording = dir.file("line.rec");
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--settings", settings, "--interval",
                             "0", "--quiet", "--cache", cache, "--trace-frames", "--record", recording});
    Json::Value answer = test::ask(host, "poll");
    ASSERT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
    const std::vector<std::uint8_t> expected = test::expected_values(sim.dump(1));
    EXPECT_EQ(test::record_values(cache), expected);
    // The frames on the network, MBAP header first and no CRC: the first request of the run.
    EXPECT_NE(host.stderr_text().find(" tx 00 01 00 00 00 06 01 01 00 00 00 1f | transaction 1, slave 1, function 1 "
                                      "(read coils), address 0 (00001), count 31 | attempt 1 of 2"),
              std::string::npos)
        << host.stderr_text();

    ASSERT_TRUE(gateway.fault("othertid 12"));
    answer = test::ask(host, "poll");
    ASSERT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
    EXPECT_EQ(test::record_values(cache), expected);  // none of the changed answers
    Json::Value counters = counters_of(host);
    EXPECT_EQ(counters["otherBad"]["otherTransaction"].asInt(), 12) << counters;
    EXPECT_EQ(counters["timeouts"].asInt(), 0) << counters;
    EXPECT_EQ(count(host.stderr_text(), "| answer of another transaction, dropped"), 12u) << host.stderr_text();

    // 600 ms: past the 200 ms timeout and the network's allowance on top of it.
    ASSERT_TRUE(gateway.fault("late 600 1"));
    answer = test::ask(host, "poll");
    ASSERT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
    EXPECT_EQ(test::record_values(cache), expected);
    counters = counters_of(host);
    EXPECT_EQ(counters["timeouts"].asInt(), 1) << counters;
    EXPECT_EQ(counters["otherBad"]["otherTransaction"].asInt(), 13) << counters;
    EXPECT_EQ(counters["good"].asInt(), 36) << counters;
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);

    // The recording holds the bytes as they went over the network; a replay, which plays
    // RTU lines, refuses it instead of playing frames it cannot answer.
    const std::vector<std::uint8_t> recorded = test::read_file(recording);
    const std::string text(recorded.begin(), recorded.end());
    EXPECT_NE(text.find(" 0 tx 00 01 00 00 00 06 01 01 00 00 00 1f\n"), std::string::npos) << text.substr(0, 600);
    test::ChildProcess replay({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", recording});
    EXPECT_EQ(replay.wait_exit(), 2);
    EXPECT_NE(replay.stderr_text().find("line 0 was recorded over a Modbus TCP gateway (" + gateway.address() +
                                        "): only lines of RTU frames are replayed"),
              std::string::npos)
        << replay.stderr_text();
}

// Exception 10: the gateway routes no slave of that address; 11: it routes it, but the
// unit is silent on its bus (asked again, as a timeout is).
TEST(Gateway, TheGatewaysExceptionsAreToldWithTheirOwnHints) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    Gateway gateway(sim.pty(), 0, "1,3");
    ASSERT_GT(gateway.port(), 0);
    const struct {
        const char* slave;
        const char* failure;
    } cases[] = {
        {"2", "exception code 10 (gateway path unavailable) | the gateway has no path to that slave: check the "
              "gateway's routing settings"},
        {"3", "exception code 11 (gateway target device failed to respond) in 2 attempts | the gateway got no answer "
              "from the unit: check the slave address, baud rate and wiring behind the gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slave);
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", gateway.address(), "--baud", "115200", "--slave", c.slave,
                                 "--rounds", "1"});
        EXPECT_EQ(host.wait_exit(), 3);  // no round completed
        EXPECT_NE(host.stderr_text().find("round 1 failed: read coils (function 1) from 00001 (address 0), count 31: " +
                                          std::string(c.failure)),
                  std::string::npos)
            << host.stderr_text();
    }
}

// Bytes that are no Modbus TCP (an RTU answer, as a serial device server passes it on)
// put the stream out of step: the connection is made anew, and the next round has its data.
// Then the gateway goes away and comes back on its port.
TEST(Gateway, AStreamOutOfStepAndAGatewayThatGoesAwayAndComesBack) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    auto gateway = std::make_unique<Gateway>(sim.pty());
    const int port = gateway->port();
    ASSERT_GT(port, 0);
    const std::string address = gateway->address();
    test::TempDir dir;
    const std::string cache = dir.file("unit.cache");
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", address, "--baud", "115200", "--timeout-ms", "200",
                             "--interval", "0", "--quiet", "--cache", cache});
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();

    // The coils' answer 01 01 04 ..: protocol id 0x0403, length 0x0027.
    ASSERT_TRUE(gateway->fault("rtu 1"));
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
    ASSERT_TRUE(await_line(host, "zel-host: port " + address +
                                     " lost: the gateway sent no Modbus TCP frame (protocol id 1027, length 39); "))
        << host.stderr_text();
    ASSERT_TRUE(await_line(host, "zel-host: port " + address + " open again after 1 attempt")) << host.stderr_text();
    EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    EXPECT_EQ(test::record_values(cache), test::expected_values(sim.dump(1)));

    gateway->end();
    gateway.reset();
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
    ASSERT_TRUE(await_times(host, "zel-host: port " + address + " lost: ", 2)) << host.stderr_text();

    gateway = std::make_unique<Gateway>(sim.pty(), port);
    ASSERT_EQ(gateway->port(), port);
    ASSERT_TRUE(await_times(host, "zel-host: port " + address + " open again after ", 2)) << host.stderr_text();
    ASSERT_TRUE(sim.set(1, "input", 2, 0xFFCE));
    EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
    EXPECT_EQ(test::record_values(cache), test::expected_values(sim.dump(1)));
    EXPECT_EQ(count(host.stderr_text(), " lost: "), 2u) << host.stderr_text();
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
