// zel-host driving unit-sim, the host calls traced: every round checks and publishes its
// own values, also two rounds within one second, and a map file entry naming a text
// signal stops neither the other checks nor the hand-over and history.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include "unit_sim_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& file) {
    const std::vector<std::uint8_t> bytes = test::read_file(file);
    return test::lines(std::string(bytes.begin(), bytes.end()));
}

struct RoundChecks : ::testing::Test {
    RoundChecks() {
        std::filesystem::create_directories(dir.file("ini"));
        // 开关机 and 更新时间 are texts in the snapshot, 室外温度 and 总出液温度 numbers.
        std::ofstream(dir.file("ini/zel.ini")) << "[AI]\n"
                                                  "开关机 = 140800300001,开关机\n"
                                                  "室外温度 = 140800300003,室外温度\n"
                                                  "更新时间 = 140800300009,更新时间\n"
                                                  "总出液温度 = 140800300007,总出液温度\n"
                                                  "[ALARM]\n"
                                                  "模块X-风机1故障 = 140810100002\n";
    }
    std::vector<std::string> host_argv() const {
        return {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", sim.pty(), "--baud", "115200", "--timeout-ms", "100",
                "--interval", "0", "--quiet", "--trace", "--workdir", dir.path, "--log", log};
    }
    Json::Value snapshot(test::ChildProcess& host) {
        return test::parse_json(test::ask(host, "snapshot")["text"].asString());
    }

    test::TempDir dir;
    std::string log = dir.file("plugin.log");
    test::UnitSim sim{{"--baud", "115200", "--freeze"}};
};

TEST_F(RoundChecks, ATextSignalInTheMapFileStopsNoRound) {
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_argv());
    for (int round = 0; round < 3; ++round) {
        const Json::Value answer = test::ask(host, "poll");
        EXPECT_TRUE(answer["ok"].asBool()) << answer;
        EXPECT_FALSE(answer.isMember("error")) << answer;
    }
    ASSERT_TRUE(test::ask(host, "quit")["ok"].asBool());
    ASSERT_EQ(host.wait_exit(), 0);

    // Three hand-overs of one alarm and the two numbers, three history stores.
    const std::vector<Json::Value> batches = test::traced(host, "DoBatchCheckThreshold");
    ASSERT_EQ(batches.size(), 3u);
    for (const Json::Value& batch : batches) EXPECT_EQ(batch[0].asUInt(), 3u) << batch;
    EXPECT_EQ(test::traced(host, "SaveDeviceHistory").size(), 3u);
    std::vector<std::string> checked;
    for (const Json::Value& check : test::traced(host, "CheckThreshold")) checked.push_back(check[1].asString());
    EXPECT_EQ(checked, (std::vector<std::string>{"室外温度", "总出液温度", "室外温度", "总出液温度",
                                                 "室外温度", "总出液温度"}));

    // Said once, when the map file was read; each round's batch is the same size.
    const std::vector<std::string> said = lines_of(log);
    EXPECT_EQ(std::count(said.begin(), said.end(), "AI text signal not checked:开关机"), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), "AI text signal not checked:更新时间"), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), "rvSize is 3"), 3);
}

// Rounds of a few milliseconds: most pairs fall within one second, which is the case that
// matters; a pair that straddles a second is tried again.
TEST_F(RoundChecks, TwoRoundsInOneSecondEachPublishTheirOwnValues) {
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_argv());
    int sameSecond = 0;
    for (int attempt = 0; attempt < 10 && sameSecond < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::size_t before = test::traced(host, "CheckThreshold").size();
        ASSERT_TRUE(sim.set(1, "input", 2, 100 + 2 * attempt));  // 30003, outdoor temperature /10
        ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
        const Json::Value first = snapshot(host);
        ASSERT_TRUE(sim.set(1, "input", 2, 101 + 2 * attempt));
        ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
        const Json::Value second = snapshot(host);
        // 101, 103, ... 119 tenths, each the double image of its single-precision quotient.
        static const double kSecondValues[] = {10.100000381469727, 10.300000190734863, 10.5, 10.699999809265137,
                                               10.899999618530273, 11.100000381469727, 11.300000190734863, 11.5,
                                               11.699999809265137, 11.899999618530273};
        const double expected = kSecondValues[attempt];
        EXPECT_EQ(second["室外温度"].asDouble(), expected) << second["更新时间"];
        const std::vector<Json::Value> checks = test::traced_at_least(host, "CheckThreshold", before + 4);
        ASSERT_EQ(checks.size(), before + 4);
        EXPECT_EQ(checks[before + 2][2].asFloat(), static_cast<float>(expected));  // the second round's 室外温度
        if (first["更新时间"] == second["更新时间"]) ++sameSecond;
    }
    EXPECT_EQ(sameSecond, 2) << "no two rounds fell within one second";
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
