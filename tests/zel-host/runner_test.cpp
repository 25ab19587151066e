// zel-host as a process, against an in-process slave on a pseudo-terminal: the answer
// channel, the record it hands over, the cache, start-up failures and shutdown.
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>
#include "standin/crc16.h"
#include "standin/Journal.h"
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> host_command(const test::PtySlave& slave, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--baud", "115200",
                                  "--timeout-ms", "100", "--interval", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

struct Runner : ::testing::Test {
    Runner() {
        slave.add_unit(1, [](support::MemoryUnit& u) {
            u.holding[6] = 120;              // 40007
            u.inputRegisters[2] = 253;       // 30003
            u.inputRegisters[206] = 0xBEEF;  // 30207, the last of ir30203
            u.coils[0] = 1;
            u.inputs[52] = 1;                // 10053
        });
    }
    test::PtySlave slave;
    test::TempDir dir;
};

TEST_F(Runner, AnswersEveryCommandWithOneJsonLineAndKeepsThePluginLogApart) {
    test::ChildProcess host(host_command(slave, {}));
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"poll", "poll"},          {"snapshot", "snapshot"}, {"control 0", "control"},
        {"value 室外温度", "value"}, {"stats", "stats"},       {"frobnicate", "frobnicate"},
        {"poll extra", "poll"},    {"result", "result"},
    };
    for (const auto& [command, name] : commands) {
        SCOPED_TRACE(command);
        const Json::Value answer = test::ask(host, command);
        ASSERT_TRUE(answer.isObject());
        EXPECT_EQ(answer["cmd"].asString(), name);
    }
    EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
    EXPECT_EQ(host.wait_exit(), 0);
    // The plug-in's own lines arrive whole, on standard error.
    const std::vector<std::string> log = test::lines(host.stderr_text());
    for (const char* line : {"rvSize is 0", "zel::DeviceIoControl 801", "zel::DeviceIoControl 0"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << host.stderr_text();
}

TEST_F(Runner, ControlOutputIsTextWhereItIsTextElseHex) {
    test::ChildProcess host(host_command(slave, {}));
    // A fresh device reports the outcome -1 (pending) as a 32-bit integer.
    Json::Value answer = test::ask(host, "control 0");
    EXPECT_EQ(answer["outActual"].asInt(), 4);
    EXPECT_EQ(answer["outputHex"].asString(), "ffffffff");
    EXPECT_FALSE(answer.isMember("outcome"));  // not a write
    answer = test::ask(host, "control 801");
    EXPECT_EQ(answer["result"].asInt(), 0);
    EXPECT_EQ(answer["outActual"].asUInt(), answer["output"].asString().size());
    EXPECT_TRUE(test::parse_json(answer["output"].asString()).isObject()) << answer;
}

TEST_F(Runner, LogOptionSendsThePluginsLinesToAFile) {
    const std::string log = dir.file("plugin.log");
    test::ChildProcess host(host_command(slave, {"--log", log}));
    EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool());
    host.write_line("quit");
    ASSERT_EQ(host.wait_exit(), 0);
    const std::vector<std::uint8_t> bytes = test::read_file(log);
    const std::vector<std::string> lines = test::lines(std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rvSize is 0"), lines.end());
    EXPECT_EQ(host.stderr_text().find("rvSize is"), std::string::npos);
    EXPECT_NE(host.stderr_text().find("round 1 ok"), std::string::npos);  // status stays on stderr
}

TEST_F(Runner, BadCommandsAreAnsweredAndRefused) {
    test::ChildProcess host(host_command(slave, {}));
    for (const char* command : {"frobnicate", "poll now", "control", "control 206 bytes 1 2", "control 206 words 70000", "value"}) {
        SCOPED_TRACE(command);
        const Json::Value answer = test::ask(host, command);
        EXPECT_FALSE(answer["ok"].asBool());
        EXPECT_FALSE(answer["error"].asString().empty());
    }
    EXPECT_EQ(slave.requests(), 0);
}

TEST_F(Runner, PollHandsOverTheRecordOfTheRegistersAndSavesIt) {
    const std::string cache = dir.file("unit.cache");
    test::ChildProcess host(host_command(slave, {"--cache", cache, "--data-id", "7"}));
    const Json::Value answer = test::ask(host, "poll");
    ASSERT_TRUE(answer["ok"].asBool()) << answer;
    EXPECT_EQ(answer["round"].asInt(), 1);
    EXPECT_EQ(answer["counters"]["requests"].asInt(), 12);
    EXPECT_EQ(answer["counters"]["good"].asInt(), 12);

    const std::vector<std::uint8_t> file = test::read_file(cache);
    ASSERT_EQ(file.size(), 413u);
    EXPECT_EQ(standin::crc16(file.data(), 411), file[411] | file[412] << 8);
    EXPECT_EQ(file[0], 7);      // data id
    EXPECT_EQ(file[4], 1);      // coil 00001
    EXPECT_EQ(file[87], 1);     // discrete input 10053
    EXPECT_EQ(file[88], 120);   // 40007, little-endian
    EXPECT_EQ(file[89], 0);
    EXPECT_EQ(file[146], 253);  // 30003
    EXPECT_EQ(file[368], 0xEF); // 30207
    EXPECT_EQ(file[369], 0xBE);
    EXPECT_EQ(test::ask(host, "quit")["ok"].asBool(), true);
}

TEST_F(Runner, RestoresAGoodCacheAndRefusesADamagedOne) {
    std::vector<std::uint8_t> record(411, 0);
    record[0] = 7;
    record[5] = 1;  // coil 00002
    record[100] = 0x42;
    std::vector<std::uint8_t> file = record;
    const std::uint16_t crc = standin::crc16(record.data(), record.size());
    file.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    file.push_back(static_cast<std::uint8_t>(crc >> 8));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool restored;
    };
    std::vector<std::uint8_t> flipped = file, short_ = file;
    flipped[100] ^= 1;
    short_.pop_back();
    // A save cut by a crash or a full disk among the coils is still a cache of ours.
    const std::vector<std::uint8_t> cut(file.begin(), file.begin() + 20);
    const Case cases[] = {
        {"good", file, true}, {"damaged", flipped, false}, {"short", short_, false}, {"cut in its coils", cut, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = dir.file(std::string(c.name) + ".cache");
        std::ofstream(cache, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<long>(c.bytes.size()));
        test::ChildProcess host(host_command(slave, {"--cache", cache, "--trace", "--data-id", "7"}));
        // A restored record is handed over once, before any request.
        EXPECT_EQ(test::ask(host, "stats")["units"][0]["counters"]["requests"].asInt(), 0);
        const std::string& log = host.stderr_text();
        const std::size_t handed = log.find("\"op\":\"SendSP\"");
        EXPECT_EQ(handed != std::string::npos, c.restored) << log;
        if (c.restored) {
            EXPECT_NE(log.find(standin::hex(record.data(), 100)), std::string::npos);
        } else {
            EXPECT_NE(log.find("refused"), std::string::npos) << log;
        }
        // Polling goes on either way, and the round replaces the file with a sound one.
        EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool());
        EXPECT_EQ(test::read_file(cache).size(), 413u);
        host.write_line("quit");
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

TEST_F(Runner, BadSettingsEndTheStartWithTheReason) {
    const std::string settings = dir.file("settings.json");
    std::ofstream(settings) << R"({"serial": {"stopBits": 3}})";
    const std::string badMode = dir.file("bad-mode.json");
    std::ofstream(badMode) << R"({"appSetting": {"b_mode": [5]}})";
    std::filesystem::create_directory(dir.file("ini"));
    std::ofstream(dir.file("ini/zel.yaml")) << "alarms: [unclosed\n";
    const std::string notProgram = dir.file("not-a-program");
    std::ofstream(notProgram) << "#!/bin/sh\n";  // not executable
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"no port", {ZEL_HOST_PATH}, 2, "--port"},
        {"unknown option", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--speed", "9600"}, 2, "unknown option --speed"},
        {"baud", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--baud", "1234"}, 2, "--baud must be one of"},
        {"parity", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--parity", "X"}, 2, "--parity must be"},
        {"slave", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--slave", "0"}, 2, "--slave must be an integer from 1 to 247"},
        {"settings file", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--settings", settings}, 2, "serial.stopBits must be 1 or 2"},
        {"missing port", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", dir.file("no-such-tty")}, 1, "open"},
        {"plugin", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--plugin", dir.file("none.so")}, 1, "cannot load the plug-in"},
        {"b_mode of the wrong type", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--settings", badMode}, 1,
         "InitSetting refused the settings"},
        // A map file the plug-in refuses is named as the file it read.
        {"malformed alarm-signal map", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--workdir", dir.path}, 1,
         "zel-host: unit 1: InitSetting refused the alarm-signal map file ./ini/zel.yaml: yaml-cpp: error at line 2, column 1: "
         "end of sequence flow not found\n"},
        // The simulator's path and why it did not start.
        {"no simulator", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", dir.file("no-such-sim")}, 1,
         "cannot start " + dir.file("no-such-sim") + ": No such file or directory"},
        {"simulator not executable", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", notProgram}, 1,
         "cannot start " + notProgram + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChildProcess host(c.argv);
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(), c.status);
        EXPECT_NE(host.stderr_text().find(c.reason), std::string::npos) << host.stderr_text();
    }
}

TEST_F(Runner, StopsCleanlyOnSigtermWhilePolling) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        std::vector<std::string> argv = host_command(slave, {});
        argv.back() = "0.01";  // --interval: poll all the time
        test::ChildProcess host(argv);
        std::optional<std::string> line;
        while ((line = host.stderr_line()) && line->find(" round 2 ok") == std::string::npos) {
        }
        ASSERT_TRUE(line);
        host.signal(number);
        EXPECT_EQ(host.wait_exit(2s), 0);
        EXPECT_NE(host.stderr_text().find("zel-host: stopping on a signal"), std::string::npos);
    }
}

TEST_F(Runner, TraceGivesEveryHostCallOfARoundInOrder) {
    test::ChildProcess host(host_command(slave, {"--trace", "--quiet"}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    host.write_line("quit");
    ASSERT_EQ(host.wait_exit(), 0);
    std::vector<std::string> ops;
    for (const std::string& line : test::lines(host.stderr_text())) {
        const Json::Value call = test::parse_json(line);
        if (call.isObject() && call.isMember("op")) {
            EXPECT_EQ(call["unit"].asInt(), 1);
            ops.push_back(call["op"].asString());
        }
    }
    const std::vector<std::string> reads = {"modbus_read_bits", "modbus_read_input_bits"};
    ASSERT_GE(ops.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 2), reads);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "modbus_read_registers"), 4);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "modbus_read_input_registers"), 6);
    const auto sent = std::find(ops.begin(), ops.end(), "SendSP");
    ASSERT_NE(sent, ops.end());
    EXPECT_EQ(sent - ops.begin(), 12);  // after the twelfth read
    EXPECT_NE(std::find(sent, ops.end(), "SaveDeviceHistory"), ops.end());
}

TEST_F(Runner, WritesTheTableOfTheSnapshotAfterTheRounds) {
    std::vector<std::string> argv = host_command(slave, {"--rounds", "2", "--table"});
    *(std::find(argv.begin(), argv.end(), "--interval") + 1) = "0.01";
    test::ChildProcess host(argv);
    host.close_stdin();
    const std::optional<std::string> heading = host.stdout_line();
    ASSERT_TRUE(heading);
    EXPECT_EQ(*heading, "-- unit 1");
    EXPECT_EQ(host.wait_exit(), 0);
}

// Rounds of a unit per second over a stretch: the counters of two stats answers, and
// the time between their answers.
struct RoundCount {
    std::uint64_t rounds;
    std::chrono::steady_clock::time_point at;
};
RoundCount rounds_now(test::ChildProcess& host) {
    const Json::Value stats = test::ask(host, "stats");
    return {stats["units"][0]["counters"]["roundsCompleted"].asUInt64(), std::chrono::steady_clock::now()};
}
double rate(const RoundCount& from, const RoundCount& to) {
    return static_cast<double>(to.rounds - from.rounds) / std::chrono::duration<double>(to.at - from.at).count();
}

// A reader that stops reading both outputs (a full pipe, a stalled log collector) stops
// answers only: the line goes on polling at its rate, its round lines wait or are dropped.
// The figure over 10 s is bench/'s (stalled_reader); here it must stay well above zero.
TEST_F(Runner, AReaderThatStopsReadingStopsNoRound) {
    // Rounds back to back, a status line after each.
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--baud", "115200", "--timeout-ms", "100",
                             "--interval", "0.001"});
    constexpr auto kStretch = 3s;
    const RoundCount warm = rounds_now(host);
    for (const auto until = warm.at + 20s; rounds_now(host).rounds < warm.rounds + 5;)
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the unit never answered";

    // With a reader.
    const RoundCount read0 = rounds_now(host);
    for (const auto until = read0.at + kStretch; std::chrono::steady_clock::now() < until;) host.stderr_line(100ms);
    const RoundCount read1 = rounds_now(host);

    // Without one: answers that fill standard output, and then nobody reads either stream.
    constexpr int kAnswers = 2000;  // about a megabyte of answers, far beyond a pipe's 64 kB
    const RoundCount stall0 = rounds_now(host);
    for (int i = 0; i < kAnswers; ++i) ASSERT_TRUE(host.write_line("stats"));
    std::this_thread::sleep_for(kStretch);  // the stall itself, not a wait for anything
    for (int i = 0; i < kAnswers; ++i) ASSERT_TRUE(host.stdout_line(30s)) << i;
    const RoundCount stall1 = rounds_now(host);

    const double withReader = rate(read0, read1), stalled = rate(stall0, stall1);
    std::cout << "rounds/s with a reader " << withReader << ", with a stalled reader " << stalled << std::endl;
    EXPECT_GT(withReader, 0);
    EXPECT_GT(stalled, withReader / 2);
}

// A control command that makes no exchange (the outcome query, the snapshots, a number
// handed on to the host) is answered beside the round in progress, not at its end; the
// answers keep the order of the commands.
TEST_F(Runner, ControlsWithoutAnExchangeAreAnsweredDuringARound) {
    slave.set_delay(100ms);  // each answer: a round of a dozen exchanges takes over a second
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path(), "--baud", "115200", "--timeout-ms", "500",
                             "--interval", "0.001", "--quiet"});
    const auto completed = [&] { return test::ask(host, "stats")["units"][0]["counters"]["roundsCompleted"].asUInt64(); };
    for (const auto until = std::chrono::steady_clock::now() + 30s; completed() == 0;)
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no round completed";
    // A round may end between two commands by chance; behind the round, every try would
    // see one end.
    bool withinOneRound = false;
    for (int attempt = 0; attempt < 3 && !withinOneRound; ++attempt) {
        const std::uint64_t before = completed();
        for (const int command : {0, 801, 803, 4321}) host.write_line("control " + std::to_string(command));
        for (const int command : {0, 801, 803, 4321}) {
            const Json::Value answer = test::parse_json(host.stdout_line().value_or(""));
            EXPECT_EQ(answer["command"].asInt(), command) << answer;
        }
        withinOneRound = completed() == before;
    }
    EXPECT_TRUE(withinOneRound) << "every control waited for the end of the round";
}

}  // namespace
