// A relay write to a unit in configuration mode 5 through the real runner and the
// simulated unit: the command line the page's server forms for such a unit (the relay id
// in a JSON object; the server's own tests pin that line) switches the unit's coil, and the
// mode-1 form, the id's bytes alone, is refused without a write.
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "unit_sim_support.h"

namespace {

TEST(Mode5Relay, TheJsonFormSwitchesTheCoilAndTheBareIdIsRefused) {
    test::UnitSim sim{{"--baud", "115200", "--freeze", "--seed", "5"}};
    ASSERT_FALSE(sim.pty().empty());
    ASSERT_TRUE(sim.set(1, "coil", 1, 0));   // 00002: manual, the relays are ours
    ASSERT_TRUE(sim.set(1, "coil", 16, 0));  // 00017: fan relay off
    test::TempDir dir;
    const std::string settings = dir.file("mode5.json");
    std::ofstream(settings) << R"({"appSetting": {"b_mode": 5}})";
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", sim.pty(), "--baud", "115200", "--timeout-ms", "200",
                             "--interval", "0", "--quiet", "--settings", settings});
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();

    Json::Value answer = test::ask(host, R"(control 320 text {"signal_id":"ZEL_DO_00017_1"})");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer << host.stderr_text();
    EXPECT_EQ(sim.dump(1)["coils"]["16"].asInt(), 1);
    answer = test::ask(host, R"(control 320 text {"signal_id":"ZEL_DO_00017_0"})");
    EXPECT_EQ(answer["outcome"].asInt(), 1) << answer;
    EXPECT_EQ(sim.dump(1)["coils"]["16"].asInt(), 0);

    // The id alone is mode 1's input: here it names no relay, and nothing is written.
    answer = test::ask(host, "control 320 text ZEL_DO_00017_1");
    EXPECT_EQ(answer["result"].asInt(), -1) << answer;
    EXPECT_EQ(sim.dump(1)["coils"]["16"].asInt(), 0);
    EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
