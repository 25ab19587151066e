// zel-host driving unit-sim: every command the plug-in refuses is answered "ok": false
// with the reason, the result and outcome the host sees unchanged; the plug-in's log has
// the same reason in its refusal line.
#include <gtest/gtest.h>
#include <string>
#include "unit_sim_support.h"

namespace {

// One command and what its answer must hold. "ok" and "error" are checked apart, because a command
// can be taken and still carry an error: the last row expects ok true with a reason, as the
// plug-in accepts the write and the unit answers with an exception.
struct RefusalRow {
    const char* name;
    const char* before;   // a zel-host command sent first ("" for none)
    const char* command;  // the control line
    bool ok;
    // Looked for anywhere inside "error", so a row may give just the telling part, such as "got
    // 0".
    const char* reason;   // part of "error" ("" for no error)
    int result;
    int outcome;
};

// Forms a 210 command that writes count registers from address 0, each with the value 1: the first
// word is the address, so registers_210(2) gives "control 210 words 0 1 1".
std::string registers_210(int count) {
    std::string line = "control 210 words 0";
    for (int i = 0; i < count; ++i) line += " 1";
    return line;
}

TEST(Refusal, EveryRefusedCommandSaysWhy) {
    // One register above the limit of 123. The string has to outlive the rows, since its row keeps
    // only the pointer from c_str().
    const std::string tooMany = registers_210(124);
    // The rows run in this order against one host and one unit, and the order matters: the first
    // relay row needs that no round has completed, and the second sends the poll that makes the
    // mode known.
    const RefusalRow rows[] = {
        {"relay before any round", "", "control 320 text ZEL_DO_00017_1", false,
         "ZEL_DO_00017_1 switches a relay, allowed only in manual mode: no round has completed yet, so the mode is unknown", -1, 3},
        {"relay in automatic mode", "poll", "control 320 text ZEL_DO_00017_1", false,
         "allowed only in manual mode: the unit is in automatic mode (coil 00002 reads 1)", -1, 3},
        {"set-point above its range", "", R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":35})", false,
         "ZEL_AO_40007 SetValue 35 out of range 2..30", -1, 3},
        {"set-point below its range, as text", "", R"(control 310 text {"signal_id":"ZEL_AO_40010","SetValue":"0"})", false,
         "ZEL_AO_40010 SetValue 0 out of range 1..254", -1, 3},
        {"set-point off the resolution", "", R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":25.55})", false,
         "ZEL_AO_40007 SetValue 25.55 is not a multiple of 0.1", -1, 3},
        {"set-point off a whole-number resolution", "", R"(control 310 text {"signal_id":"ZEL_AO_42001","SetValue":2.5})", false,
         "ZEL_AO_42001 SetValue 2.5 is not a multiple of 1", -1, 3},
        {"unknown set-point id", "", R"(control 310 text {"signal_id":"ZEL_AO_40011","SetValue":2})", false,
         "unknown signal id \"ZEL_AO_40011\"", -1, 3},
        {"unknown relay id", "", "control 320 text ZEL_DO_00003_0", false, "unknown relay id \"ZEL_DO_00003_0\"", -1, 3},
        {"SetValue not a number", "", R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":"25.5x"})", false,
         "ZEL_AO_40007: SetValue \"25.5x\" is not a number", -1, 3},
        {"SetValue missing", "", R"(control 310 text {"signal_id":"ZEL_AO_40007"})", false, "ZEL_AO_40007: SetValue missing", -1, 3},
        // Nothing was asked for: the outcome stays pending from the command's start.
        {"not JSON", "", R"(control 310 text {"signal_id":)", false, "input is not JSON text", -1, -1},
        {"206 with one word", "", "control 206 words 5", false, "input too short: 206 needs 4 bytes", -1, 3},
        {"206 with nothing", "", "control 206", false, "got 0", -1, 3},
        {"210 with the address only", "", "control 210 words 7", false, "input too short: 210 needs 4 bytes or more", -1, 3},
        {"210 with more than one write carries", "", tooMany.c_str(), false, "at most 123 registers in one request, got 124", -1, 3},
        {"210 past the last address", "", "control 210 words 65535 1 2", false,
         "210 writes 2 registers from address 65535: past the last address, 65535", -1, 3},
        {"accepted set-point", "", R"(control 310 text {"signal_id":"ZEL_AO_40007","SetValue":"23.5"})", true, "", 0, 1},
        // Taken by the plug-in, refused by the unit: register 100 lies between its blocks.
        {"write the unit refuses", "", "control 206 words 100 5", true,
         "the unit did not carry the write out: it answered exception code 2 (illegal data address)", 0, 3},
    };
    test::TempDir dir;
    const std::string log = dir.file("plugin.log");
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    // Address 1 is coil 00002, addresses counting from 0. It is set before the host starts, so
    // that the poll of the second row reads automatic mode.
    ASSERT_TRUE(sim.set(1, "coil", 1, 1));  // automatic mode
    // The unit's state before any command, held against the dump taken after the host has quit.
    const Json::Value before = sim.dump(1);
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", sim.pty(), "--baud", "115200", "--timeout-ms", "100", "--retries",
                             "1", "--interval", "0", "--quiet", "--log", log});
    std::vector<std::string> refusalLines;
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before[0] != '\0') {
            ASSERT_TRUE(test::ask(host, row.before)["ok"].asBool());
        }
        const Json::Value answer = test::ask(host, row.command);
        // Stops the test here if the answer is no JSON object, as the member lookups below need
        // one.
        ASSERT_TRUE(answer.isObject()) << row.command;
        EXPECT_EQ(answer["ok"].asBool(), row.ok) << answer;
        // Compared as JSON values, not through asInt(): a missing member reads as null, which
        // differs from 0, whereas asInt() would turn it into 0 and let it pass.
        EXPECT_EQ(answer["result"], row.result) << answer;
        EXPECT_EQ(answer["outcome"], row.outcome) << answer;
        EXPECT_EQ(answer["outActual"], 0) << answer;
        if (row.reason[0] == '\0') {
            EXPECT_FALSE(answer.isMember("error")) << answer;
        } else {
            EXPECT_NE(answer["error"].asString().find(row.reason), std::string::npos) << answer;
        }
        // Asked again by a command of its own: the outcome must still stand after the answer, also
        // the pending -1 of the row that is not JSON.
        EXPECT_EQ(test::ask(host, "result")["outcome"], row.outcome);
        // Only rows with ok false are expected in the log as refusals. The line is built from the
        // answer's whole error text, so the log is held to the full reason and not just to the
        // row's part of it.
        if (!row.ok) {
            refusalLines.push_back("DeviceIoControl " + std::to_string(answer["command"].asInt()) +
                                   " refused: " + answer["error"].asString());
        }
    }
    EXPECT_EQ(test::ask(host, "quit")["ok"].asBool(), true);
    // The log is read only after the host has exited, when it can add nothing more.
    EXPECT_EQ(host.wait_exit(), 0);

    // The refusals wrote nothing; the accepted set-point did (23.5 x 10).
    const Json::Value after = sim.dump(1);
    // Keys are addresses from 0: coil 16 is 00017, holding 9 is 40010 and holding 2000 is 42001,
    // each named by a refused row.
    EXPECT_EQ(after["coils"]["16"], before["coils"]["16"]);
    EXPECT_EQ(after["holding"]["9"], before["holding"]["9"]);
    EXPECT_EQ(after["holding"]["2000"], before["holding"]["2000"]);
    EXPECT_EQ(after["holding"]["6"].asInt(), 235);

    // The plug-in's log: each refusal line right after its command's own line, with the
    // very reason the answer gave.
    const std::vector<std::uint8_t> bytes = test::read_file(log);
    const std::vector<std::string> logged = test::lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> found;
    // Starts at 1 because each refusal is compared with the line before it.
    for (std::size_t i = 1; i < logged.size(); ++i) {
        // Only a line that begins with this text counts; the command's own line begins with
        // "zel::" and is passed over.
        if (logged[i].rfind("DeviceIoControl ", 0) != 0) continue;
        found.push_back(logged[i]);
        // The prefix is 16 characters long, so the number runs from there to the next space:
        // "DeviceIoControl 320 refused: ..." gives "320".
        const std::string command = logged[i].substr(16, logged[i].find(' ', 16) - 16);
        EXPECT_EQ(logged[i - 1], "zel::DeviceIoControl " + command) << logged[i];
    }
    // Whole lists are compared, so a refusal that is missing, extra, doubled or out of order fails
    // too.
    EXPECT_EQ(found, refusalLines);
}

}  // namespace
