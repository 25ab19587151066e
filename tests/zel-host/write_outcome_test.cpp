// zel-host driving unit-sim: the outcome the host reads after a write the unit does not
// carry out, beside one it does.
#include <gtest/gtest.h>
#include "unit_sim_support.h"

namespace {

std::vector<std::string> host_at(const std::string& port) {
    return {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "100",
            "--retries", "1", "--interval", "0", "--quiet"};
}

struct WriteRow {
    const char* name;
    const char* fault;    // unit-sim fault switched on for the write ("" for none)
    const char* command;  // zel-host control line
    int outcome;
    const char* error;    // what the answer says the line saw ("" for a confirmed write)
};

// Holding register address 100 lies between the unit's blocks: it answers "illegal data
// address". A unit that answers nothing at all times every attempt out.
TEST(WriteOutcome, AWriteTheUnitRefusesIsFailedNotPending) {
    const WriteRow rows[] = {
        {"raw write to a register the unit does not hold", "", "control 206 words 100 5", 3,
         "the unit did not carry the write out: it answered exception code 2 (illegal data address), it does not hold that register"},
        {"raw multiple write to registers the unit does not hold", "", "control 210 words 100 5 6", 3,
         "the unit did not carry the write out: it answered exception code 2 (illegal data address)"},
        {"set-point write answered with an exception", "exception", R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":25.5})", 3,
         "the unit did not carry the write out: it answered exception code 4 (server device failure)"},
        {"relay write that every attempt times out", "none", "control 320 text 140800280010", 3,
         "the unit did not carry the write out: no answer (2 timeouts)"},
        {"raw write to a register the unit holds", "", "control 206 words 262 300", 1, ""},
    };
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    ASSERT_TRUE(sim.set(1, "coil", 0, 0));  // off: the lost relay write would turn it on
    test::ChildProcess host(host_at(sim.pty()));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    const Json::Value before = sim.dump(1);
    for (const WriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string fault = row.fault;
        if (!fault.empty()) {
            ASSERT_TRUE(sim.control("fault " + fault + " 1")["ok"].asBool());
        }
        const Json::Value answer = test::ask(host, row.command);
        if (!fault.empty()) {
            ASSERT_TRUE(sim.control("fault " + fault + " 0")["ok"].asBool());
        }
        ASSERT_TRUE(answer["ok"].asBool()) << answer;
        EXPECT_EQ(answer["outcome"].asInt(), row.outcome) << answer;
        EXPECT_EQ(answer["error"].asString().rfind(row.error, 0), 0u) << answer;
        EXPECT_EQ(answer.isMember("error"), row.error[0] != '\0') << answer;
        EXPECT_EQ(test::ask(host, "result")["outcome"].asInt(), row.outcome);
    }
    // The refusals changed nothing in the unit; the accepted write did.
    const Json::Value holding = sim.dump(1)["holding"];
    EXPECT_FALSE(holding.isMember("100"));
    EXPECT_EQ(holding["6"], before["holding"]["6"]);
    EXPECT_EQ(sim.dump(1)["coils"]["0"], before["coils"]["0"]);
    EXPECT_EQ(holding["262"].asInt(), 300);
    // Polling goes on after them.
    EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool());
    EXPECT_EQ(test::ask(host, "quit")["ok"].asBool(), true);
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
