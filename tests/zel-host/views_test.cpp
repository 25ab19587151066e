// What zel-host shows of a unit, as a person or a script sees it: no data is never shown as
// data (a unit that does not answer, one that stopped answering), the table in register
// order with raw beside scaled, the alarm points alone, the watch of changes, and the
// snapshot as a JSON object.
#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include "tests/support/pty_slave.h"
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;

// The whole line as zel-host prints it. The test compares the complete output with it, so a second
// copy or one row of values would fail.
constexpr const char* kNoData = "-- unit 1: no data yet (数据未就绪): no round completed";

std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "50"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Reads until the host gives no further line, so it is meant for runs that end by themselves: each
// caller passes --rounds.
std::vector<std::string> stdout_lines(test::ChildProcess& host) {
    std::vector<std::string> lines;
    while (const std::optional<std::string> line = host.stdout_line()) lines.push_back(*line);
    return lines;
}

// A unit on the line answers only to slave address 2; zel-host asks slave 1.
struct WrongSlave : ::testing::Test {
    // Address 2 is reference 30003, so 253 would show as 25.3 °C if the host took this unit's data
    // for slave 1's.
    WrongSlave() { slave.add_unit(2, [](support::MemoryUnit& u) { u.inputRegisters[2] = 253; }); }
    test::PtySlave slave;
    test::TempDir dir;
};

TEST_F(WrongSlave, RoundsEndWithNoDataAndStatus3NamingTheUnit) {
    const std::vector<std::vector<std::string>> views = {{"--table"}, {"--alarms"}, {"--table", "--alarms"}};
    for (const std::vector<std::string>& view : views) {
        SCOPED_TRACE(view.back());
        std::vector<std::string> argv =
            host_at(slave.path(), {"--retries", "0", "--interval", "0.01", "--rounds", "2", "--quiet"});
        argv.insert(argv.end(), view.begin(), view.end());
        test::ChildProcess host(argv);
        host.close_stdin();
        EXPECT_EQ(stdout_lines(host), std::vector<std::string>{kNoData});
        EXPECT_EQ(host.wait_exit(), 3);
        // Two rounds at least: the line may finish one more before the runner has stopped it
        // (seen on a loaded machine), and the line counts what ran.
        std::smatch rounds;
        const std::string& log = host.stderr_text();
        ASSERT_TRUE(std::regex_search(log, rounds, std::regex(R"(zel-host: unit 1: no round completed in (\d+) rounds)")))
            << log;
        EXPECT_GE(std::stoi(rounds[1]), 2) << log;
    }
    EXPECT_GT(slave.requests(), 0);
}

TEST_F(WrongSlave, OnlyTheUnitWithoutARoundIsNamed) {
    // Slave 2 answers as unit 102; unit 101 (slave 1) gets no answer.
    const std::string config = dir.file("host.json");
    std::ofstream(config) << R"({"interval": 0.01, "lines": [{"serial": {"port": ")" << slave.path()
                          << R"(", "baud": 115200}, "modbus": {"timeoutMs": 300, "retries": 0},
        "units": [{"dataId": 101, "slave": 1}, {"dataId": 102, "slave": 2}]}]})";
    // 300 ms: on a loaded machine the answering unit's replies came later than 50 ms, and its
    // heading then told of a failed round.
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config, "--rounds", "2", "--quiet", "--table"});
    host.close_stdin();
    const std::vector<std::string> lines = stdout_lines(host);
    EXPECT_EQ(host.wait_exit(), 3);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-- unit 101: no data yet (数据未就绪): no round completed");
    EXPECT_EQ(lines[1], "-- unit 102");
    const std::string& log = host.stderr_text();
    // At least 2: the rounds end once every unit has had its 2, and a slow machine may give
    // the dead unit one more meanwhile.
    EXPECT_NE(log.find("zel-host: unit 101: no round completed in "), std::string::npos) << log;
    EXPECT_EQ(log.find("unit 102: no round completed"), std::string::npos) << log;
}

TEST_F(WrongSlave, SnapshotAndValueSayThereIsNoData) {
    // With --interval 0 the test triggers the round itself through "poll", so it can also ask
    // before any round has been tried.
    test::ChildProcess host(host_at(slave.path(), {"--interval", "0", "--quiet"}));
    // The order matters: false comes first, as the state before any round cannot be reached again
    // once a poll has failed.
    for (bool polled : {false, true}) {
        SCOPED_TRACE(polled ? "after a failed round" : "before any round");
        if (polled) {
            EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
        }
        for (const char* command : {"snapshot", "value 室外温度"}) {
            SCOPED_TRACE(command);
            const Json::Value answer = test::ask(host, command);
            EXPECT_FALSE(answer["ok"].asBool()) << answer;
            EXPECT_TRUE(answer["noData"].asBool()) << answer;
            EXPECT_EQ(answer["error"].asString(), "unit 1: no data yet (数据未就绪): no round completed");
            // Nothing in the answer that a script could take for values.
            EXPECT_FALSE(answer.isMember("text") || answer.isMember("snapshot") || answer.isMember("value")) << answer;
        }
    }
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

// Two hosts share one cache file: the first fills it from a unit that answers, the second reads it
// while its own unit stays silent. Any value the second shows can therefore come only from the
// cache.
TEST_F(WrongSlave, ARestoredCacheIsShownAsSuchAndCountsNoRound) {
    // A cache written by a round of a unit that answered.
    test::PtySlave answering;
    answering.add_unit(1, [](support::MemoryUnit& u) { u.inputRegisters[2] = 253; });
    const std::string cache = dir.file("unit.cache");
    {
        // The block makes the first host quit, and checks its exit, before the second one opens
        // the same cache file.
        test::ChildProcess first(host_at(answering.path(), {"--interval", "0", "--quiet", "--cache", cache}));
        ASSERT_TRUE(test::ask(first, "poll")["ok"].asBool());
        first.write_line("quit");
        ASSERT_EQ(first.wait_exit(), 0);
    }
    test::ChildProcess host(host_at(slave.path(), {"--retries", "0", "--interval", "0.01", "--rounds", "2",
                                                   "--quiet", "--cache", cache, "--table"}));
    host.close_stdin();
    const std::vector<std::string> lines = stdout_lines(host);
    // A heading alone would not do: the restored table has to come with its rows.
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[0], "-- unit 1: restored from the cache, no round completed yet");
    // regex_match must cover the whole row, here with two blanks in front where an alarm has "! ".
    // Raw 253 divided by 10 gives 25.3.
    const std::regex outdoor(R"(  30003 +室外温度 +25\.3 °C +raw 253 /10 signed)");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, outdoor); }), 1);
    // Restored values do not count as a completed round, so the run ends with status 3 just as it
    // does without a cache.
    EXPECT_EQ(host.wait_exit(), 3);

    // No poll is sent here: the snapshot is answered from the cache at once, and fromCache tells a
    // script so.
    test::ChildProcess asked(host_at(slave.path(), {"--interval", "0", "--quiet", "--cache", cache}));
    const Json::Value answer = test::ask(asked, "snapshot");
    EXPECT_TRUE(answer["ok"].asBool()) << answer;
    EXPECT_TRUE(answer["fromCache"].asBool()) << answer;
}

// Of three rounds the first succeeds and the other two fail, which is why the heading must say
// that 2 rounds failed.
TEST(StoppedAnswering, TheHeadingGivesTheAgeOfTheLastGoodRound) {
    test::PtySlave slave;
    slave.add_unit(1);
    // Status lines on: the first round's tells when to silence the unit.
    test::ChildProcess host(host_at(slave.path(), {"--retries", "0", "--interval", "0.5", "--rounds", "3", "--table"}));
    host.close_stdin();
    std::optional<std::string> line;
    // Skips other status lines. It also stops when no line comes, and the assertion after it then
    // fails instead of the loop hanging.
    while ((line = host.stderr_line()) && line->find(" round 1 ok") == std::string::npos) {
    }
    ASSERT_TRUE(line);
    // Done only after round 1 is reported; the 0.5 s interval leaves time to silence the unit
    // before round 2 asks it.
    slave.inject(test::Fault::Silent, 1000000);
    const std::optional<std::string> heading = host.stdout_line();
    ASSERT_TRUE(heading);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*heading, m, std::regex(R"(-- unit 1: last good round ([0-9]+\.[0-9]) s ago, 2 rounds failed since)")))
        << *heading;
    EXPECT_GE(std::stod(m[1]), 0.5);  // two failed rounds 0.5 s apart came after it
    // Takes the rows after the heading off the pipe before the exit status is checked.
    stdout_lines(host);
    EXPECT_EQ(host.wait_exit(), 0);  // a round did complete
}

// The raw values of a table row: "raw 253 /10" gives {253}.
std::vector<unsigned> raw_of(const std::string& row) {
    std::vector<unsigned> raw;
    // Searches from the end, so the same text earlier in the row does no harm. A row without the
    // marker gives an empty list, which the caller checks before it uses raw[0].
    const std::size_t at = row.rfind("  raw ");
    if (at == std::string::npos) return raw;
    // Skips the six characters of the marker. Reading stops at the first word that is not a
    // number, such as "/10" or "signed".
    std::istringstream words(row.substr(at + 6));
    unsigned value;
    while (words >> value) raw.push_back(value);
    return raw;
}

// What unit-sim holds at a reference ("30048.1": bit 1 of 30048).
unsigned sim_value(const Json::Value& dump, const std::string& reference) {
    // The first five characters are the reference; a bit, if there is one, starts at index 6,
    // after the dot.
    const int number = std::stoi(reference.substr(0, 5));
    const auto at = [&](const char* table, int address) { return dump[table][std::to_string(address)].asUInt(); };
    // The leading digit picks the table, and addresses count from zero: 10002 is "inputs" 1, 30003
    // is "input" 2, 40007 is "holding" 6.
    unsigned value = number < 10000   ? at("coils", number - 1)
                     : number < 30000 ? at("inputs", number - 10001)
                     : number < 40000 ? at("input", number - 30001)
                                      : at("holding", number - 40001);
    // With 0x81 in 30048, "30048.1" gives (0x81 >> 1) & 1 = 0 and "30048.7" gives (0x81 >> 7) & 1
    // = 1.
    if (reference.size() > 6) value = (value >> std::stoi(reference.substr(6))) & 1u;
    return value;
}

// A simulated unit with a few registers set to known values. The tests rely on the others holding
// still, since they compare the host's rows with a dump taken later.
struct WithUnitSim : ::testing::Test {
    // The simulator member is already running when this body starts. The checks are EXPECT because
    // the fatal ASSERT macros cannot be used in a constructor.
    WithUnitSim() {
        EXPECT_TRUE(sim.set(1, "input", 2, 253));     // 30003, /10
        EXPECT_TRUE(sim.set(1, "input", 47, 0x81));   // 30048: drive over-current, communication fault
        EXPECT_TRUE(sim.set(1, "holding", 6, 125));   // 40007, /10
        EXPECT_TRUE(sim.set(1, "coil", 0, 1));        // 00001 on
        EXPECT_TRUE(sim.set(1, "input-bit", 1, 1));   // 10002 fan 1 fault
        EXPECT_TRUE(sim.set(1, "input-bit", 2, 0));   // 10003 fan 2 fine
    }
    test::UnitSim sim{{"--baud", "115200", "--freeze", "--seed", "5"}};
};

TEST_F(WithUnitSim, TableInRegisterOrderWithRawBesideScaledThenTheAlarms) {
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0.01", "--rounds", "2", "--quiet", "--table", "--alarms"}));
    host.close_stdin();
    const std::vector<std::string> lines = stdout_lines(host);
    EXPECT_EQ(host.wait_exit(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "-- unit 1");
    // Both views go to the same output, so the second heading is what separates the table from the
    // alarm list.
    const auto alarmsAt = std::find(lines.begin(), lines.end(), "-- unit 1 alarms");
    ASSERT_NE(alarmsAt, lines.end());
    const std::vector<std::string> table(lines.begin() + 1, alarmsAt), alarms(alarmsAt + 1, lines.end());

    // Each pattern must match exactly one row. Register 30048 appears as a whole (0x81 is 129) and
    // again bit by bit, and "!" marks only the rows in alarm.
    const char* known[] = {
        R"(  00001 +开关机 +开机 +raw 1)",
        R"(! 10002 +模块X-风机1故障 +告警 +raw 1)",
        R"(  10003 +模块X-风机2故障 +正常 +raw 0)",
        R"(  30003 +室外温度 +25\.3 °C +raw 253 /10 signed)",
        R"(  30048 +模块X-压缩机1驱动故障编码\(.*\) +129 +raw 129)",
        R"(! 30048\.0 +模块X-压缩机1驱动过流 +告警 +raw 1)",
        R"(  30048\.1 +模块X-压缩机1驱动欠压或者缺相 +正常 +raw 0)",
        R"(  40007 +制冷出液温度设定值 +12\.5 °C +raw 125 /10)",
        R"(  +更新时间 +[0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+)",
    };
    for (const char* pattern : known) {
        SCOPED_TRACE(pattern);
        const std::regex row(pattern);
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const std::string& l) { return std::regex_match(l, row); }), 1);
    }
    // Every row with a register: references rising, raw equal to the unit's register.
    const Json::Value dump = sim.dump(1);
    // A mark, a blank, five digits with an optional one-digit bit, then two blanks. Rows without a
    // reference, such as the update time, are passed over.
    const std::regex withReference(R"([ !] ([0-9]{5}(\.[0-9])?)  .*)");
    // Empty text sorts before any reference, so the first row passes the comparison too.
    std::string previous;
    std::size_t registers = 0;
    for (const std::string& row : table) {
        std::smatch m;
        if (!std::regex_match(row, m, withReference)) continue;
        ++registers;
        const std::string reference = m[1];
        EXPECT_LT(previous, reference) << row;  // five digits and ".b": text order is register order
        previous = reference;
        const std::vector<unsigned> raw = raw_of(row);
        ASSERT_FALSE(raw.empty()) << row;
        EXPECT_EQ(raw[0], sim_value(dump, reference)) << row;
    }
    // Guards the loop above: a row whose form changed would be skipped without a failure there,
    // but it would be missing from this count.
    EXPECT_EQ(registers, 155u);
    EXPECT_TRUE(std::regex_match(table.back(), std::regex(" +更新时间 .*"))) << table.back();  // no register: last

    ASSERT_EQ(alarms.size(), 56u);
    std::set<std::string> raised;
    for (const std::string& row : alarms) {
        // The two alternatives tie the mark to the word: "!" only with "alarm", a blank only with
        // "normal".
        EXPECT_TRUE(std::regex_match(row, std::regex(R"((! [0-9.]+ +\S+ +alarm|  [0-9.]+ +\S+ +normal))"))) << row;
        // Cuts out the reference after the mark: in "! 30048.7 " the next blank is at 9, so seven
        // characters are taken from index 2.
        if (row[0] == '!') raised.insert(row.substr(2, row.find(' ', 2) - 2));
    }
    // 0x81 raises bits 0 and 7 of 30048, and 10002 was set by the fixture; 10003 was set to 0 and
    // must not appear.
    EXPECT_EQ(raised, (std::set<std::string>{"10002", "30048.0", "30048.7"}));
}

TEST_F(WithUnitSim, WatchShowsEachChangeOnce) {
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0.05", "--quiet", "--watch"}));
    const std::string clock = R"(zel-host: [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} unit 1 )";
    const std::regex watchLine(clock + "(.*)");
    std::vector<std::string> seen;
    // Passes over other stderr lines and returns what follows the clock and unit. After 5 s
    // without a line it returns "(none)", which equals no expected text.
    auto next_watch_line = [&]() -> std::string {
        while (const std::optional<std::string> line = host.stderr_line(5s)) {
            std::smatch m;
            if (std::regex_match(*line, m, watchLine)) return m[1];
        }
        return "(none)";
    };
    // Waiting for this line first makes sure the watch has started from the old values before any
    // of them is changed.
    EXPECT_EQ(next_watch_line(), "watching 155 signals");
    ASSERT_TRUE(sim.set(1, "input", 2, 300));
    ASSERT_TRUE(sim.set(1, "input-bit", 1, 0));
    ASSERT_TRUE(sim.set(1, "input-bit", 2, 1));
    std::set<std::string> changes;
    const std::set<std::string> expected = {"30003 室外温度 25.3 °C → 30.0 °C", "10002 模块X-风机1故障 告警 → 正常 cleared",
                                            "10003 模块X-风机2故障 正常 → 告警 raised"};
    // The three may come over two rounds; nothing else changed meanwhile.
    while (changes.size() < expected.size()) {
        const std::string change = next_watch_line();
        // Fatal on purpose: an unexpected line or "(none)" does not let the set grow, so the loop
        // would otherwise go on.
        ASSERT_EQ(expected.count(change), 1u) << change;
        // insert reports false for a change already seen, which is how a repeated line is caught.
        EXPECT_TRUE(changes.insert(change).second) << "twice: " << change;
    }
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(WithUnitSim, SnapshotAnswersTheObjectBesideTheTextKeptAsItIs) {
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0", "--quiet"}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    const Json::Value answer = test::ask(host, "snapshot");
    ASSERT_TRUE(answer["ok"].asBool()) << answer;
    EXPECT_FALSE(answer.isMember("noData"));
    ASSERT_TRUE(answer["snapshot"].isObject());
    // The answer carries the same data twice, as an object and as text; parsing the text must give
    // the object back.
    EXPECT_EQ(answer["snapshot"], test::parse_json(answer["text"].asString()));
    // 25.3 held as a float and widened to double. Rounding anywhere on the way would change the
    // last digits.
    EXPECT_EQ(answer["snapshot"]["室外温度"].asDouble(), 25.299999237060547);  // to the last digit
    EXPECT_EQ(answer["snapshot"]["AlertArray"]["模块X-风机1故障"].asBool(), true);
    // The text is command 801's output, byte for byte.
    EXPECT_EQ(answer["text"].asString(), test::ask(host, "control 801")["output"].asString());
    // A good answer leaves noData out altogether instead of setting it to false.
    const Json::Value value = test::ask(host, "value 室外温度");
    EXPECT_FALSE(value.isMember("noData")) << value;
    EXPECT_TRUE(value["ok"].asBool()) << value;
}

}  // namespace
