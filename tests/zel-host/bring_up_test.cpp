// Bringing a unit up with zel-host against unit-sim: the line of a failed round names the
// block, what happened and what to check; the status line tells the age of the last good
// round; --trace-frames shows every request of a round and its answer.
#include <gtest/gtest.h>
#include <ctime>
#include <regex>
#include "standin/crc16.h"
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;

// The fixed options come first and a test's own follow. The baud rate matches the one the tests
// give unit-sim, and the 100 ms timeout sets how long an unanswered attempt lasts, which the age
// check of the status line counts on.
std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "100"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Reads standard error on until a line holds the text; that line.
std::string await_line(test::ChildProcess& host, const std::string& text) {
    // What has already been collected is searched first, since a line read while waiting for
    // something else does not come from stderr_line again. The earliest match wins, so callers put
    // the round number or other distinct words into the text.
    for (const std::string& line : test::lines(host.stderr_text()))
        if (line.find(text) != std::string::npos) return line;
    // The 10 s limit holds for each line, not for the whole wait: a host that keeps writing other
    // lines keeps this loop going.
    while (const std::optional<std::string> line = host.stderr_line(10s))
        if (line->find(text) != std::string::npos) return *line;
    // An empty string stands for a text that never came before the output ended or fell silent.
    return {};
}

// Gives whole lines in the order they were written. A line that holds the part twice still counts
// once, so the size of the result is a number of lines.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : test::lines(text))
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// One row of the table below: how unit-sim and zel-host are started, and the two halves of the
// line expected from the failed round. Rows are filled by position, so a row that sets firstBlock
// has to write out host as well, even when it is empty.
struct FailedRoundCase {
    const char* name;
    // Added after the baud rate; empty means a unit that answers normally.
    std::vector<std::string> sim;
    const char* what;  // after the block
    // Follows the separator " | " and has to end the line, so it is compared to its last
    // character.
    const char* hint;
    std::vector<std::string> host = {};  // zel-host's own options
    // Whether the first block is the one that fails. Through an echoing adapter, a slow
    // machine (qemu) can leave a silence between the echo and the answer, and the master
    // then finds the answer behind the echo: the round fails at a later block instead.
    bool firstBlock = true;
};

// The reference 00001 counts from one while the address in brackets counts from zero, so both name
// the same coil.
const char kFirstBlock[] = "read coils (function 1) from 00001 (address 0), count 31";

// Each row gets a fresh simulator and a host that runs a single round and exits; the log is then
// searched for the one line that tells of the failure.
TEST(BringUp, AFailedRoundSaysWhichBlockWhatHappenedAndWhatToCheck) {
    // The texts for exception codes 1 to 3 carry no attempt count, unlike those of the other rows:
    // these codes are not worth asking again, so the first answer settles the block.
    const FailedRoundCase cases[] = {
        {"a unit under another slave address", {"--slave", "2"}, "no answer after 2 attempts",
         "no answer: check the slave address, baud rate, wiring and termination"},
        {"bad CRC", {"--fault", "crc=1"}, "CRC error in 2 attempts", "check baud rate and parity"},
        {"answers cut short", {"--fault", "truncated=1"}, "truncated frame in 2 attempts", "check baud rate and parity"},
        // Each exception code says what it means.
        {"exception 1", {"--fault", "exception=1", "--exception-code", "1"}, "exception code 1 (illegal function)",
         "the unit does not take that function code: check the unit model and its firmware"},
        {"exception responses", {"--fault", "exception=1", "--exception-code", "2"},
         "exception code 2 (illegal data address)", "the unit does not hold that register: check the unit model"},
        {"exception 3", {"--fault", "exception=1", "--exception-code", "3"}, "exception code 3 (illegal data value)",
         "the unit refused the count or value asked for: check it against the unit's range and register list"},
        // 4, 5 and 6 mean "ask again later": asked again, like a timeout, within the retries.
        {"exception 4", {"--fault", "exception=1", "--exception-code", "4"},
         "exception code 4 (server device failure) in 2 attempts",
         "the unit failed while handling the request: check the unit itself (its controller and its own alarms)"},
        {"exception 5", {"--fault", "exception=1", "--exception-code", "5"}, "exception code 5 (acknowledge) in 2 attempts",
         "the unit took the request and is still carrying it out: poll it less often"},
        {"exception 6", {"--fault", "exception=1", "--exception-code", "6"},
         "exception code 6 (server device busy) in 2 attempts",
         "the unit is busy with a long task: poll it less often or wait until it is done"},
        // The master's adapter: one that hears itself, and serial.localEcho where none does.
        {"an echoing adapter without serial.localEcho", {"--echo"}, "over-long frame in 2 attempts",
         "the adapter echoes what it sends: set serial.localEcho", {}, false},
        {"an echoing adapter without serial.localEcho, in chunks", {"--echo", "--chunk-ms", "16"},
         "over-long frame in 2 attempts", "the adapter echoes what it sends: set serial.localEcho", {}, false},
        {"serial.localEcho on an adapter that does not echo", {}, "bus collision in 2 attempts",
         "the echo differs from the request: another master on the bus, or an adapter that does not echo (then "
         "leave serial.localEcho off)",
         {"--local-echo"}},
    };
    for (const FailedRoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--baud", "115200"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        test::UnitSim sim(simArgs);
        // An ASSERT leaves the whole test function, so a simulator that does not start ends the
        // remaining rows too.
        ASSERT_FALSE(sim.pty().empty());
        // --quiet: no status lines, but the line of a failed round still comes.
        std::vector<std::string> hostArgs{"--rounds", "1", "--interval", "0.05", "--quiet"};
        hostArgs.insert(hostArgs.end(), c.host.begin(), c.host.end());
        test::ChildProcess host(host_at(sim.pty(), hostArgs));
        host.close_stdin();
        // Only the exit within 20 s is asked for; the exit code is not looked at.
        ASSERT_TRUE(host.wait_exit(20s).has_value());
        const std::string& log = host.stderr_text();
        const std::vector<std::string> failed = lines_with(log, "zel-host: unit 1, round 1 failed: ");
        // Exactly one line: two failed attempts are still one failed round. This has to stop the
        // test before failed[0] is read.
        ASSERT_EQ(failed.size(), 1u) << log;
        const std::string head = "zel-host: unit 1, round 1 failed: ";
        // For the first row this gives ": no answer after 2 attempts | no answer: check the slave
        // address, baud rate, wiring and termination".
        const std::string tail = std::string(": ") + c.what + " | " + c.hint;
        if (c.firstBlock) {
            EXPECT_EQ(failed[0], head + kFirstBlock + tail);
        } else {
            // rfind with position 0 matches at the start only, so this is a test for the prefix;
            // which block is named stays open.
            EXPECT_EQ(failed[0].rfind(head + "read ", 0), 0u) << failed[0];
            // The size is compared first because the subtraction is unsigned: with a line shorter
            // than the tail it would wrap, and compare would throw for a position past the end.
            EXPECT_TRUE(failed[0].size() > tail.size() &&
                        failed[0].compare(failed[0].size() - tail.size(), tail.size(), tail) == 0)
                << failed[0];
        }
        EXPECT_TRUE(lines_with(log, " round 1 FAILED ").empty()) << log;
        // The plug-in's own line stays as it is.
        EXPECT_FALSE(lines_with(log, "SPModbus get error").empty()) << log;
    }
}

// Three rounds, each started by a poll: one fails before any has succeeded, one succeeds, one
// fails after it. The simulator's fault is switched between polls, so the round numbers 1, 2 and 3
// in the awaited lines follow the order of the polls.
TEST(BringUp, TheStatusLineOfAFailedRoundTellsTheAgeOfTheLastGoodOne) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0"}));
    // A rate of 1 leaves requests unanswered, and 0 further down ends that. The control call
    // returns with its answer before the poll is sent, so the round already meets the new setting.
    ASSERT_TRUE(sim.control("fault none 1")["ok"].asBool());
    const Json::Value failed = test::ask(host, "poll");
    EXPECT_FALSE(failed["ok"].asBool());
    // The answer says it as the failed-round line does.
    EXPECT_EQ(failed["failure"].asString(), std::string(kFirstBlock) +
                                                ": no answer after 2 attempts | no answer: check the slave address, "
                                                "baud rate, wiring and termination");
    // Capitals tell the status line from the failed-round line, which says "round 1 failed: " in
    // small letters.
    const std::string first = await_line(host, " round 1 FAILED ");
    EXPECT_NE(first.find(" | no round completed yet"), std::string::npos) << host.stderr_text();

    ASSERT_TRUE(sim.control("fault none 0")["ok"].asBool());
    const Json::Value answered = test::ask(host, "poll");
    EXPECT_TRUE(answered["ok"].asBool());
    EXPECT_FALSE(answered.isMember("failure")) << answered;
    const std::string good = await_line(host, " round 2 ok ");
    EXPECT_EQ(good.find("last good round"), std::string::npos) << good;  // the line of a good round keeps its form

    ASSERT_TRUE(sim.control("fault none 1")["ok"].asBool());
    EXPECT_FALSE(test::ask(host, "poll")["ok"].asBool());
    const std::string later = await_line(host, " round 3 FAILED ");
    std::smatch age;
    // The age has one decimal and must close the line. The match keeps iterators into the searched
    // string, so that string has to be a named variable that outlives the match.
    const std::regex pattern(R"( \| last good round ([0-9]+\.[0-9]) s ago$)");
    ASSERT_TRUE(std::regex_search(later, age, pattern)) << later;
    // Two attempts of 100 ms each lie between the good round and this line.
    EXPECT_GE(std::stod(age[1]), 0.2) << later;
    // A generous upper bound, so that a slow machine does not fail the test while an age counted
    // from the wrong moment, such as the epoch, still does.
    EXPECT_LT(std::stod(age[1]), 30.0) << later;
    EXPECT_NE(await_line(host, "zel-host: unit 1, round 3 failed: "), "");
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

// A retry that ends otherwise than the attempt before it: the line and the poll's answer
// tell each attempt by how it ended, an exception with its own code, and the hint of the
// first exception; the counters count each attempt once, under its own code.
TEST(BringUp, AFailedRoundOfMixedAttemptsTellsEachAttemptsOwnEnd) {
    // Both hints are needed by more than one check of the order: when two exceptions follow each
    // other, the hint belongs to the one that came first.
    const char kHint4[] =
        "the unit failed while handling the request: check the unit itself (its controller and its own alarms)";
    const char kHint6[] = "the unit is busy with a long task: poll it less often or wait until it is done";
    const struct {
        const char* turns;  // unit-sim's answers to the block's attempts, in turn
        const char* what;
        const char* hint;
        unsigned timeouts, crcErrors;
        // Both columns are JSON objects from exception code to count, written as text and parsed
        // before the comparison.
        const char* exceptionsByCode;
        // Counts only an exception that was followed by another attempt. With "crc,exception:6"
        // the exception ends the last attempt and the object stays empty; with
        // "exception:6,exception:4" only code 6 is in it.
        const char* retriesByExceptionCode;
    } cases[] = {
        {"exception:4,crc", "2 attempts: exception code 4 (server device failure), CRC error", kHint4, 0, 1,
         R"({"4":1})", R"({"4":1})"},
        {"crc,exception:6", "2 attempts: CRC error, exception code 6 (server device busy)", kHint6, 0, 1, R"({"6":1})",
         "{}"},
        {"exception:6,exception:4",
         "2 attempts: exception code 6 (server device busy), exception code 4 (server device failure)", kHint6, 0, 0,
         R"({"4":1,"6":1})", R"({"6":1})"},
        {"none,exception:2", "2 attempts: no answer, exception code 2 (illegal data address)",
         "the unit does not hold that register: check the unit model", 1, 0, R"({"2":1})", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        test::UnitSim sim({"--baud", "115200", "--freeze", "--fault-turns", c.turns});
        ASSERT_FALSE(sim.pty().empty());
        test::ChildProcess host(host_at(sim.pty(), {"--interval", "0"}));
        const std::string told = std::string(kFirstBlock) + ": " + c.what + " | " + c.hint;
        const Json::Value failed = test::ask(host, "poll");
        EXPECT_FALSE(failed["ok"].asBool()) << failed;
        EXPECT_EQ(failed["failure"].asString(), told);
        EXPECT_EQ(await_line(host, "zel-host: unit 1, round 1 failed: "), "zel-host: unit 1, round 1 failed: " + told);
        const Json::Value& counters = failed["counters"];
        // The two failed attempts of the block are the whole difference between requests sent and
        // good answers, however many other blocks were read.
        EXPECT_EQ(counters["requests"].asUInt(), counters["good"].asUInt() + 2) << counters;
        EXPECT_EQ(counters["timeouts"].asUInt(), c.timeouts) << counters;
        EXPECT_EQ(counters["crcErrors"].asUInt(), c.crcErrors) << counters;
        const Json::Value byCode = test::parse_json(c.exceptionsByCode);
        const Json::Value retries = test::parse_json(c.retriesByExceptionCode);
        ASSERT_TRUE(byCode.isObject() && retries.isObject());
        EXPECT_EQ(counters["exceptionsByCode"], byCode) << counters;
        EXPECT_EQ(counters["retriesByExceptionCode"], retries) << counters;
        // The size is the number of different codes. It equals the number of exceptions because no
        // row repeats a code: 4 and 6 once each give 2. A row with the same code twice would need
        // the sum of the counts instead.
        EXPECT_EQ(counters["exceptions"].asUInt(), byCode.size()) << counters;
        host.write_line("quit");
        EXPECT_EQ(host.wait_exit(), 0);
    }
}

// Takes pairs of hex digits parted by spaces, as the trace prints them: "01 1f" gives 1 and 31. An
// empty text gives no bytes, and a pair that does not start as a number makes stoul throw.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

// Pads with zeros on the left, so 1 becomes "00001". The reference may have at most five digits,
// since the unsigned subtraction would wrap for a longer one.
std::string five_digits(int reference) {
    std::string text = std::to_string(reference);
    return std::string(5 - text.size(), '0') + text;
}

// The CRC is the last two bytes, low byte first, over everything before them. The size test comes
// first and keeps the subtraction and the indexing within the frame.
bool crc_good(const std::vector<std::uint8_t>& frame) {
    return frame.size() >= 4 && standin::crc16(frame.data(), frame.size() - 2) == (frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
}

// Reads the trace back as pairs of request and answer and rebuilds each pair from the table of
// record blocks, both as bytes and as the text printed beside them.
TEST(BringUp, AFrameTraceOfOneRoundShowsEveryRequestAndItsAnswer) {
    test::UnitSim sim({"--baud", "115200", "--freeze"});
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_at(sim.pty(), {"--rounds", "1", "--interval", "0.05", "--quiet", "--trace-frames"}));
    host.close_stdin();
    ASSERT_TRUE(host.wait_exit(20s).has_value());
    // Groups 1 to 3 are the time, 4 the direction, 5 the bytes and 6 the description. Milliseconds
    // are required but not captured.
    const std::regex traced(R"(^zel-host: (\d\d):(\d\d):(\d\d)\.\d{3} unit 1 (tx|rx) ([0-9a-f ]+) \| (.*)$)");
    std::vector<std::smatch> frames;
    // The matches in frames point into these strings, so the log must stay unchanged while they
    // are used, and the loop must take each line by reference, not as a copy.
    const std::vector<std::string> log = test::lines(host.stderr_text());
    for (const std::string& line : log) {
        std::smatch m;
        if (std::regex_match(line, m, traced)) frames.push_back(m);
    }
    const std::size_t blocks = std::size(test::kRecordBlocks);
    // At least one request and one answer for each block; the indexing below relies on it. Further
    // frames are allowed and not looked at.
    ASSERT_GE(frames.size(), 2 * blocks) << host.stderr_text();

    // The base plus the address plus one is the printed reference: address 2 among the input
    // registers is 30003.
    struct Table {
        const char* key;
        int function;
        const char* name;
        int base;
    };
    const Table tables[] = {{"coils", 1, "read coils", 0},
                            {"inputs", 2, "read discrete inputs", 10000},
                            {"holding", 3, "read holding registers", 40000},
                            {"input", 4, "read input registers", 30000}};
    for (std::size_t i = 0; i < blocks; ++i) {
        const test::RecordBlock& block = test::kRecordBlocks[i];
        SCOPED_TRACE(std::string(block.table) + " " + std::to_string(block.address));
        // Stays null when a block names a table without a row here, and the check after the search
        // stops the test before it is used.
        const Table* table = nullptr;
        for (const Table& t : tables)
            if (std::string(t.key) == block.table) table = &t;
        ASSERT_NE(table, nullptr);
        const std::smatch& tx = frames[2 * i];
        const std::smatch& rx = frames[2 * i + 1];
        ASSERT_EQ(tx[4], "tx");
        ASSERT_EQ(rx[4], "rx");

        const std::vector<std::uint8_t> request = bytes_of(tx[5]);
        // Slave, function, then address and count with the high byte first. The count's high byte
        // is written as 0, so a block may hold at most 255 items. The first block, 31 coils from
        // address 0, gives 1, 1, 0, 0, 0, 31.
        const std::vector<std::uint8_t> head{1, static_cast<std::uint8_t>(table->function),
                                             static_cast<std::uint8_t>(block.address >> 8),
                                             static_cast<std::uint8_t>(block.address & 0xFF), 0,
                                             static_cast<std::uint8_t>(block.count)};
        // The six bytes above and two of CRC; checked first because the slice in the next check
        // needs them.
        ASSERT_EQ(request.size(), 8u);
        EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.begin() + 6), head);
        EXPECT_TRUE(crc_good(request));
        const std::string fn = "slave 1, function " + std::to_string(table->function) + " (" + table->name + ")";
        EXPECT_EQ(tx[6], fn + ", address " + std::to_string(block.address) + " (" +
                             five_digits(table->base + block.address + 1) + "), count " + std::to_string(block.count) +
                             ", CRC good | attempt 1 of 2");

        // Bits are packed eight to a byte and rounded up, so 31 coils take (31 + 7) / 8 = 4 bytes;
        // a register takes two.
        const int byteCount = block.bits ? (block.count + 7) / 8 : 2 * block.count;
        const std::vector<std::uint8_t> answer = bytes_of(rx[5]);
        // Five bytes surround the data: slave, function, byte count and the two of the CRC. The 31
        // coils thus come in 9 bytes.
        EXPECT_EQ(answer.size(), 5u + static_cast<std::size_t>(byteCount));
        EXPECT_TRUE(crc_good(answer));
        EXPECT_EQ(rx[6], fn + ", byte count " + std::to_string(byteCount) + ", CRC good");
    }
    // The time stamp is the wall clock's.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds since local midnight, from the first frame of the round.
    const int stamped = std::stoi(frames[0][1]) * 3600 + std::stoi(frames[0][2]) * 60 + std::stoi(frames[0][3]);
    const int clock = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A day is added before the remainder so that a run across midnight works: stamped at 23:59:50
    // (86390) and read at 00:00:05 (5), this gives 15 and not a negative number.
    const int apart = (clock - stamped + 86400) % 86400;
    EXPECT_LT(apart, 120) << frames[0][0];
}

}  // namespace
