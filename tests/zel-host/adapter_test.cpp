// zel-host against unit-sim behind the adapters of the field: one that hears itself
// (serial.localEcho), one that hands bytes over in 16 ms chunks (a USB latency timer), and
// both; and a unit that answers at once. Rounds stay exact; a collision is counted and retried; a write's echo is never
// taken for the unit's confirmation.
#include <gtest/gtest.h>
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> host_at(const std::string& port, const std::string& baud, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", baud, "--timeout-ms", "200"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::vector<std::uint8_t> record_values(const std::string& cacheFile) {
    const std::vector<std::uint8_t> file = test::read_file(cacheFile);
    if (file.size() != 413) return {};
    return std::vector<std::uint8_t>(file.begin() + 4, file.begin() + 404);
}

struct ExactCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> host;
};

// Paced at 19200 baud, a long answer spans four chunks with 16 ms between them: the
// silence that ends a frame (20 ms at least) must not cut it.
TEST(Adapters, RoundsStayExactThroughEchoAndChunks) {
    const ExactCase cases[] = {
        {"echo taken off", {"--echo"}, {"--local-echo"}},
        {"16 ms chunks", {"--pace", "--chunk-ms", "16"}, {}},
        {"echo in 16 ms chunks", {"--echo", "--pace", "--chunk-ms", "16"}, {"--local-echo"}},
        // The answer begins right after the request, sooner than the silence: the line
        // watches for its first byte and must not take the request's echo for it.
        {"a unit that answers at once", {"--pace", "--prompt"}, {}},
        {"echo from a unit that answers at once", {"--echo", "--pace", "--prompt"}, {"--local-echo"}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--baud", "19200", "--freeze"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        test::UnitSim sim(simArgs);
        ASSERT_FALSE(sim.pty().empty());
        test::TempDir dir;
        const std::string cache = dir.file("unit.cache");
        // Three retries: on a loaded machine the simulated adapter itself may stall longer
        // than the silence that ends a frame; that answer is cut and asked again.
        std::vector<std::string> extra{"--interval", "0", "--quiet", "--cache", cache, "--retries", "3"};
        extra.insert(extra.end(), c.host.begin(), c.host.end());
        test::ChildProcess host(host_at(sim.pty(), "19200", extra));
        for (int round = 0; round < 3; ++round) {
            const Json::Value answer = test::ask(host, "poll");
            ASSERT_TRUE(answer["ok"].asBool()) << answer << host.stderr_text();
            EXPECT_EQ(record_values(cache), test::expected_values(sim.dump(1)));
        }
        const Json::Value counters = test::ask(host, "stats")["units"][0]["counters"];
        // Twelve good answers a round; a request repeated only after a bad answer (a cut
        // answer may count as two parts), never while the chunks of one were still coming.
        EXPECT_EQ(counters["good"].asInt(), 36) << counters;
        const int repeated = counters["requests"].asInt() - 36;
        EXPECT_GE(repeated, 0) << counters;
        EXPECT_GE(counters["timeouts"].asInt() + counters["crcErrors"].asInt() + counters["otherBadFrames"].asInt(),
                  repeated)
            << counters;
        EXPECT_EQ(counters["collisions"].asInt(), 0) << counters;
        EXPECT_EQ(counters["staleBytes"].asInt(), 0) << counters;
        EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

// The failed-round lines of an echo left unset and of a collision: bring_up_test's table.

// A collision shows in the echo: an answer where the echo should be, or an echo whose last
// byte (the CRC's high byte) came back changed. Either is counted as a collision and
// retried, never awaited as an answer.
TEST(Adapters, ACollisionIsCountedAndTheExchangeRetried) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
    } cases[] = {
        {"no echo: the unit's answer comes first", {}},
        {"the echo's last byte changed", {"--echo-collide"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--baud", "115200", "--freeze"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        test::UnitSim sim(simArgs);
        ASSERT_FALSE(sim.pty().empty());
        test::ChildProcess host(host_at(sim.pty(), "115200", {"--interval", "0", "--quiet", "--local-echo",
                                                              "--retries", "2"}));
        EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
        const Json::Value counters = test::ask(host, "stats")["units"][0]["counters"];
        EXPECT_EQ(counters["requests"].asInt(), 3) << counters;  // the first block, tried three times
        EXPECT_EQ(counters["collisions"].asInt(), 3) << counters;
        EXPECT_EQ(counters["timeouts"].asInt(), 0) << counters;
        EXPECT_EQ(counters["good"].asInt(), 0) << counters;
        EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

// The echo of a single register write is byte for byte what the unit's confirmation would
// be: with serial.localEcho it is taken off, and only the unit's own answer confirms.
TEST(Adapters, AWritesEchoIsNeverTheUnitsConfirmation) {
    test::UnitSim sim({"--baud", "115200", "--freeze", "--echo"});
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_at(sim.pty(), "115200", {"--interval", "0", "--quiet", "--local-echo"}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    const int before = sim.dump(1)["holding"]["262"].asInt();

    ASSERT_TRUE(sim.control("fault none 1")["ok"].asBool());  // the unit hears nothing, the adapter still echoes
    Json::Value answer = test::ask(host, "control 206 words 262 300");
    EXPECT_EQ(answer["outcome"].asInt(), 3) << answer;
    EXPECT_EQ(answer["error"].asString().rfind("the unit did not carry the write out: no answer", 0), 0u) << answer;
    EXPECT_EQ(sim.dump(1)["holding"]["262"].asInt(), before);

    ASSERT_TRUE(sim.control("fault none 0")["ok"].asBool());
    answer = test::ask(host, "control 206 words 262 300");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer;
    EXPECT_EQ(sim.dump(1)["holding"]["262"].asInt(), 300);
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

// The trace shows each echo as a line of its own, between the request and its answer.
TEST(Adapters, TheTraceShowsTheEchoBetweenRequestAndAnswer) {
    test::UnitSim sim({"--baud", "115200", "--freeze", "--echo"});
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_at(sim.pty(), "115200", {"--interval", "0.01", "--rounds", "1", "--quiet",
                                                          "--local-echo", "--trace-frames"}));
    host.close_stdin();
    ASSERT_TRUE(host.wait_exit(20s).has_value());
    std::vector<std::string> kinds;
    std::string firstEcho;
    for (const std::string& line : test::lines(host.stderr_text())) {
        for (const char* kind : {" unit 1 tx ", " unit 1 echo ", " unit 1 rx "})
            if (line.find(kind) != std::string::npos) kinds.push_back(kind);
        if (firstEcho.empty() && line.find(" unit 1 echo ") != std::string::npos) firstEcho = line;
    }
    // The round's twelve exchanges (the next round may have begun before the end).
    ASSERT_GE(kinds.size(), 36u) << host.stderr_text();
    for (std::size_t i = 0; i < 36; i += 3) {
        EXPECT_EQ(kinds[i], " unit 1 tx ");
        EXPECT_EQ(kinds[i + 1], " unit 1 echo ");
        EXPECT_EQ(kinds[i + 2], " unit 1 rx ");
    }
    EXPECT_NE(firstEcho.find(" unit 1 echo 01 01 00 00 00 1f 7d c2 | the adapter's echo of the request"),
              std::string::npos)
        << firstEcho;
}

}  // namespace
