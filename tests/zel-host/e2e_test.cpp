// zel-host driving unit-sim over pseudo-terminals: the snapshot against known registers,
// writes that reach the unit, faults, several units on one line, independent lines.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200",
                                  "--timeout-ms", "100", "--interval", "0", "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

Json::Value snapshot_of(test::ChildProcess& host, const std::string& unit = "") {
    const Json::Value answer = test::ask(host, unit.empty() ? "snapshot" : "snapshot " + unit);
    return test::parse_json(answer["text"].asString());
}

std::vector<std::uint8_t> record_values(const std::string& cacheFile) {
    const std::vector<std::uint8_t> file = test::read_file(cacheFile);
    if (file.size() != 413) return {};
    return std::vector<std::uint8_t>(file.begin() + 4, file.begin() + 404);
}

struct EndToEnd : ::testing::Test {
    test::UnitSim sim{{"--baud", "115200", "--freeze", "--seed", "7"}};
    test::TempDir dir;
};

TEST_F(EndToEnd, SnapshotShowsWhatTheRegistersEncode) {
    ASSERT_FALSE(sim.pty().empty());
    ASSERT_TRUE(sim.set(1, "holding", 6, 125));  // 40007, set-point /10
    ASSERT_TRUE(sim.set(1, "input", 2, 253));    // 30003, outdoor temperature /10
    ASSERT_TRUE(sim.set(1, "coil", 0, 1));       // 00001 on
    ASSERT_TRUE(sim.set(1, "coil", 1, 0));       // 00002 manual
    ASSERT_TRUE(sim.set(1, "input-bit", 1, 1));  // 10002 fan 1 fault
    ASSERT_TRUE(sim.set(1, "input-bit", 2, 0));  // 10003 fan 2 fine
    const std::string cache = dir.file("unit.cache");
    test::ChildProcess host(host_at(sim.pty(), {"--cache", cache}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    EXPECT_EQ(record_values(cache), test::expected_values(sim.dump(1)));

    const Json::Value snapshot = snapshot_of(host);
    ASSERT_TRUE(snapshot.isObject());
    EXPECT_EQ(snapshot["制冷出液温度设定值"].asDouble(), 12.5);
    EXPECT_EQ(snapshot["室外温度"].asDouble(), 25.299999237060547);
    EXPECT_EQ(snapshot["开关机"].asString(), "开机");
    EXPECT_EQ(snapshot["模块X-手自动使能"].asString(), "手动");
    EXPECT_EQ(snapshot["模块X-风机1故障"].asString(), "告警");
    EXPECT_EQ(snapshot["模块X-风机2故障"].asString(), "正常");
    EXPECT_TRUE(snapshot["AlertArray"]["模块X-风机1故障"].asBool());
    EXPECT_FALSE(snapshot["AlertArray"]["模块X-风机2故障"].asBool());
    EXPECT_EQ(test::ask(host, "quit")["ok"].asBool(), true);
}

TEST_F(EndToEnd, WritesReachTheUnitAndGatedRelaysNeedManualMode) {
    ASSERT_TRUE(sim.set(1, "coil", 1, 0));   // manual
    ASSERT_TRUE(sim.set(1, "coil", 16, 0));  // fan relay off
    ASSERT_TRUE(sim.set(1, "coil", 17, 0));  // compressor 1 relay off
    test::ChildProcess host(host_at(sim.pty(), {}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());

    Json::Value answer = test::ask(host, R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":25.5})");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer;
    EXPECT_EQ(sim.dump(1)["holding"]["6"].asInt(), 255);
    answer = test::ask(host, "control 320 text ZEL_DO_00017_1");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer;
    EXPECT_EQ(sim.dump(1)["coils"]["16"].asInt(), 1);
    EXPECT_EQ(test::ask(host, "result")["outcome"].asInt(), 1);

    // Automatic mode: the unit's relays are its own.
    ASSERT_TRUE(sim.set(1, "coil", 1, 1));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    answer = test::ask(host, "control 320 text ZEL_DO_00018_1");
    EXPECT_EQ(answer["result"].asInt(), -1) << answer;
    EXPECT_EQ(answer["outcome"].asInt(), 3);
    EXPECT_EQ(sim.dump(1)["coils"]["17"].asInt(), 0);
    EXPECT_EQ(test::ask(host, "result")["outcome"].asInt(), 3);
    // A raw register write goes through in any mode.
    answer = test::ask(host, "control 206 words 262 300");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer;
    EXPECT_EQ(sim.dump(1)["holding"]["262"].asInt(), 300);
}

struct FaultRow {
    const char* kind;
    const char* counter;  // the counter that must move (in "counters", or "otherBad/..." below it)
};

TEST(EndToEndFaults, PollingGoesOnAndCompletedRoundsCarryCorrectDataOnly) {
    const FaultRow rows[] = {
        {"none", "timeouts"},  {"late", "timeouts"},       {"crc", "crcErrors"},
        {"exception", "exceptions"}, {"garbage", "otherBad/garbage"}, {"truncated", "otherBad/truncated"},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.kind);
        test::TempDir dir;
        test::UnitSim sim({"--baud", "115200", "--freeze", "--seed", "11", "--late-ms", "250",
                           "--fault", std::string(row.kind) + "=0.3"});
        const std::vector<std::uint8_t> expected = test::expected_values(sim.dump(1));
        const std::string cache = dir.file("unit.cache");
        test::ChildProcess host(host_at(sim.pty(), {"--cache", cache}));
        int completed = 0;
        for (int round = 0; round < 6; ++round) {
            const Json::Value answer = test::ask(host, "poll");
            ASSERT_TRUE(answer.isObject());
            if (!answer["ok"].asBool()) continue;
            ++completed;
            EXPECT_EQ(record_values(cache), expected) << "round " << round;
        }
        const Json::Value counters = test::ask(host, "stats")["units"][0]["counters"];
        const std::string counter = row.counter;
        const Json::Value moved = counter.rfind("otherBad/", 0) == 0 ? counters["otherBad"][counter.substr(9)]
                                                                      : counters[counter];
        EXPECT_GT(moved.asInt(), 0) << counters;
        EXPECT_EQ(counters["roundsCompleted"].asInt(), completed);

        ASSERT_TRUE(sim.control(std::string("fault ") + row.kind + " 0")["ok"].asBool());
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << "after the faults stopped, round " << round;
            EXPECT_EQ(record_values(cache), expected);
        }
        host.write_line("quit");
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

// Busy (6) and a device failure that passes (4) mean "ask again later": asked again within
// the retries, a transient exception costs no round. Illegal function, address or value
// (1, 2, 3) are the unit's answer and end the exchange at once (bring_up_test).
TEST(EndToEndFaults, TransientExceptionsAreAskedAgainAndLoseNoRound) {
    // 500 rounds for each code, on two units of their own lines (different seeds) at once:
    // all four lines poll side by side, so the rounds take the time of 250 on one line.
    constexpr int kRoundsPerCode = 500;
    constexpr int kUnitsPerCode = 2;
    constexpr int kRoundsPerUnit = kRoundsPerCode / kUnitsPerCode;
    struct Row {
        const char* code;
        const char* seed;
        std::unique_ptr<test::UnitSim> sim;
        std::unique_ptr<test::ChildProcess> host;
        int failed = 0;
    };
    Row rows[] = {{"4", "5", nullptr, nullptr}, {"4", "6", nullptr, nullptr},
                  {"6", "5", nullptr, nullptr}, {"6", "6", nullptr, nullptr}};
    for (Row& row : rows) {
        row.sim = std::make_unique<test::UnitSim>(std::vector<std::string>{
            "--baud", "115200", "--freeze", "--seed", row.seed, "--fault", "exception=0.01", "--exception-code", row.code});
        row.host = std::make_unique<test::ChildProcess>(host_at(row.sim->pty(), {"--retries", "2"}));
        for (int round = 0; round < kRoundsPerUnit; ++round) ASSERT_TRUE(row.host->write_line("poll"));
    }
    for (int round = 0; round < kRoundsPerUnit; ++round) {
        for (Row& row : rows) {
            const Json::Value answer = test::parse_json(row.host->stdout_line(30s).value_or(""));
            ASSERT_TRUE(answer.isObject()) << "code " << row.code << ", seed " << row.seed << ", round " << round;
            if (!answer["ok"].asBool()) ++row.failed;
        }
    }
    for (const char* code : {"4", "6"}) {
        SCOPED_TRACE(std::string("exception code ") + code);
        int exceptions = 0, retried = 0, failed = 0;
        for (Row& row : rows) {
            if (std::string(row.code) != code) continue;
            const Json::Value counters = test::ask(*row.host, "stats")["units"][0]["counters"];
            const int mine = counters["exceptionsByCode"][code].asInt();
            EXPECT_EQ(counters["exceptions"].asInt(), mine) << counters;
            EXPECT_EQ(counters["roundsAbandoned"].asInt(), row.failed) << counters;
            exceptions += mine;
            retried += counters["retriesByExceptionCode"][code].asInt();
            failed += row.failed;
        }
        // About one exchange in a hundred got the exception, and each was asked again
        // unless the retries ran out.
        EXPECT_GT(exceptions, 10);
        EXPECT_GE(retried, exceptions - failed);
        EXPECT_LT(failed, kRoundsPerCode / 100);
        std::cout << "exception code " << code << ": " << exceptions << " exceptions, " << failed << " of "
                  << kRoundsPerCode << " rounds lost" << std::endl;
    }
}

TEST(EndToEndLines, UnitsOnOneLineEachGetTheirOwnData) {
    test::TempDir dir;
    test::UnitSim sim({"--baud", "115200", "--freeze", "--slave", "1", "--slave", "2"});
    ASSERT_TRUE(sim.set(1, "input", 2, 111));
    ASSERT_TRUE(sim.set(2, "input", 2, 222));
    const std::string config = dir.file("host.json");
    std::ofstream(config) << R"({"lines": [{"serial": {"port": ")" << sim.pty()
                          << R"(", "baud": 115200}, "modbus": {"timeoutMs": 100},
        "units": [{"dataId": 101, "slave": 1}, {"dataId": 102, "slave": 2}]}]})";
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config, "--interval", "0", "--quiet"});
    for (const char* unit : {"101", "102"}) {
        const Json::Value answer = test::ask(host, std::string("poll ") + unit);
        EXPECT_TRUE(answer["ok"].asBool()) << answer;
        EXPECT_EQ(answer["unit"].asString(), unit);
    }
    EXPECT_EQ(snapshot_of(host, "101")["室外温度"].asDouble(), 11.100000381469727);
    EXPECT_EQ(snapshot_of(host, "102")["室外温度"].asDouble(), 22.200000762939453);
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());  // which unit?
    const Json::Value stats = test::ask(host, "stats");
    ASSERT_EQ(stats["units"].size(), 2u);
    EXPECT_EQ(stats["units"][0]["slave"].asInt(), 1);
    EXPECT_EQ(stats["units"][1]["slave"].asInt(), 2);
}

// The dead unit's first exchange takes two attempts of 5 s: the other line completes its
// rounds meanwhile, each far shorter than one such attempt, and before the dead round ends.
// Ordering, not speed: a line held up by the other would show its rounds after the dead one.
TEST(EndToEndLines, ADeadUnitOnOneLineDoesNotDelayAnotherLine) {
    test::TempDir dir;
    test::UnitSim dead({"--baud", "115200", "--freeze", "--fault", "none=1"});
    test::UnitSim alive({"--baud", "115200", "--freeze"});
    constexpr int kDeadTimeoutMs = 5000;
    const std::string config = dir.file("host.json");
    std::ofstream(config) << R"({"interval": 0.02, "lines": [
        {"serial": {"port": ")" << dead.pty() << R"(", "baud": 115200}, "modbus": {"timeoutMs": )" << kDeadTimeoutMs
                          << R"(, "retries": 1}, "units": [{"dataId": 1}]},
        {"serial": {"port": ")" << alive.pty() << R"(", "baud": 115200}, "modbus": {"timeoutMs": 300, "retries": 1},
         "units": [{"dataId": 2}]}]})";
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config});
    // Status lines: "zel-host: unit N round R ok|FAILED D ms | ...".
    const std::regex status(R"(zel-host: unit (\d) round (\d+) (ok|FAILED) ([0-9.]+) ms.*)");
    int aliveRounds = 0;
    while (aliveRounds < 5) {
        const std::optional<std::string> line = host.stderr_line(5s);
        ASSERT_TRUE(line) << host.stderr_text();
        std::smatch m;
        if (!std::regex_match(*line, m, status)) continue;
        ASSERT_EQ(m[1], "2") << "the dead unit's round ended before the other line's fifth: " << host.stderr_text();
        EXPECT_EQ(m[3], "ok") << *line;
        EXPECT_LT(std::stod(m[4]), kDeadTimeoutMs) << *line;
        ++aliveRounds;
    }
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST(EndToEndLines, APacedUnitIsReadAtTheLineRate) {
    // The unit sends byte by byte at 19200 baud: the line must wait for the whole frame,
    // and a round cannot be faster than the 387 bytes of its twelve responses.
    test::UnitSim sim({"--baud", "19200", "--freeze", "--pace"});
    // Three retries: an answer cut by a stall of the simulated unit (below) is asked again.
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", sim.pty(), "--baud", "19200", "--timeout-ms", "200",
                             "--retries", "3", "--interval", "0", "--quiet"});
    const Json::Value answer = test::ask(host, "poll");
    EXPECT_TRUE(answer["ok"].asBool()) << answer;
    EXPECT_GE(answer["durationMs"].asDouble(), 387 * 10 / 19.2);
    // Twelve whole answers. On a loaded machine the simulated unit itself may stall between
    // two bytes for longer than the silence that ends a frame: that answer counts as bad (its
    // two parts may count as two) and is asked again.
    const Json::Value& counters = answer["counters"];
    EXPECT_EQ(counters["good"].asInt(), 12) << counters;
    const int repeated = counters["requests"].asInt() - 12;
    EXPECT_GE(repeated, 0) << counters;
    EXPECT_LE(repeated, 3 * 12) << counters;
    EXPECT_GE(counters["timeouts"].asInt() + counters["crcErrors"].asInt() + counters["otherBadFrames"].asInt(),
              repeated)
        << counters;
}

TEST(EndToEndDemo, SimulateRunsRoundsAndPrintsTheTable) {
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", ZEL_UNIT_SIM_PATH, "--baud", "115200",
                             "--rounds", "2", "--table", "--interval", "0.01", "--quiet"});
    host.close_stdin();
    std::vector<std::string> table;
    while (const std::optional<std::string> line = host.stdout_line()) table.push_back(*line);
    EXPECT_EQ(host.wait_exit(), 0);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0], "-- unit 1");
    const auto row = std::find_if(table.begin(), table.end(),
                                  [](const std::string& line) { return line.find("开关机") != std::string::npos; });
    ASSERT_NE(row, table.end());
    EXPECT_TRUE(row->find("开机") != std::string::npos || row->find("关机") != std::string::npos) << *row;
}

}  // namespace
