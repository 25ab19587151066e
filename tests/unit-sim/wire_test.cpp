// unit-sim's answers as bytes on the line: injected faults, exceptions, a given device.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include "raw_line.h"
#include "line.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// The frame carries no CRC because send() and with_crc() append it. Slave 1, function 3, start
// address 6, count 4: a good answer is 3 header bytes, 4 × 2 register bytes and 2 CRC bytes, 13 in
// all.
const Bytes kRequest{0x01, 0x03, 0x00, 0x06, 0x00, 0x04};  // holding 40007..40010

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02x ", x);
        s += buf;
    }
    return s;
}

bool ends_with(const Bytes& whole, const Bytes& tail) {
    // The size check has to come first: without it a short input would put the start of the
    // comparison before the beginning of the vector.
    return whole.size() >= tail.size() && std::equal(tail.begin(), tail.end(), whole.end() - static_cast<long>(tail.size()));
}

// Names what the master saw, given the honest answer.
std::string classify(const Bytes& got, const Bytes& honest) {
    // The order of these checks carries meaning: equality is settled here and on the next line, so
    // the later "crc" branch, which compares all but the last byte, can match only a frame whose
    // last byte differs. The caller's honest frame must hold at least two bytes before a five-byte
    // answer is classified, since honest[1] is read then.
    if (got.empty()) return "none";
    if (got == honest) return "ok";
    if (got.size() == 5 && got[1] == (honest[1] | 0x80) && unit_sim::crc_ok(got.data(), got.size())) return "exception";
    if (got.size() == honest.size() && std::equal(honest.begin(), honest.end() - 1, got.begin())) return "crc";
    if (got.size() < honest.size() && std::equal(got.begin(), got.end(), honest.begin())) return "truncated";
    // Garbage is recognised only in front of a complete good answer; extra bytes behind it would
    // come out as "unknown".
    if (got.size() > honest.size() && ends_with(got, honest)) return "garbage";
    return "unknown: " + hex(got);
}

}  // namespace

TEST(UnitSimFaults, EachKindShapesTheAnswer) {
    // Every later answer is compared byte for byte with the first one, so the registers have to
    // hold still. The 400 ms delay is chosen to fall after the 200 ms wait and well within the 2 s
    // wait of the late case below.
    SimProcess sim({"--freeze", "--late-ms", "400", "--exception-code", "6"});
    RawLine line(sim.pty());
    line.send(kRequest);
    const Bytes honest = line.receive(1s);
    ASSERT_EQ(honest.size(), 3u + 8 + 2) << hex(honest);
    ASSERT_TRUE(unit_sim::crc_ok(honest.data(), honest.size()));
    // Bytes 3 and 4 are the first register, high byte first, so its low byte is 180, the
    // temperature in tenths of a degree.
    EXPECT_EQ(honest[4], 180) << "set-point 18.0 degC";

    // A rate of 1 makes the fault certain for each of the three requests, and setting it back to 0
    // keeps one kind from mixing with the next.
    for (const char* kind : {"none", "crc", "exception", "garbage", "truncated"}) {
        ASSERT_TRUE(sim.command(std::string("fault ") + kind + " 1")["ok"].asBool()) << kind;
        for (int i = 0; i < 3; ++i) {
            line.send(kRequest);
            const Bytes got = line.receive(300ms);
            EXPECT_EQ(classify(got, honest), kind) << hex(got);
            // The size is tested again because a failed EXPECT does not stop the loop, and got[2]
            // must exist.
            if (std::string(kind) == "exception" && got.size() == 5) {
                EXPECT_EQ(got[2], 6) << "exception code";
            }
        }
        ASSERT_TRUE(sim.command(std::string("fault ") + kind + " 0")["ok"].asBool());
    }

    // Late: nothing within the master's timeout, then the honest answer.
    ASSERT_TRUE(sim.command("fault late 1")["ok"].asBool());
    line.send(kRequest);
    EXPECT_TRUE(line.receive(200ms).empty());
    // No second request is sent: this picks up the delayed answer to the one above.
    EXPECT_EQ(line.receive(2s), honest);

    const Json::Value stats = sim.command("stats");
    // The single "ok" is the reference answer read before any fault was set.
    EXPECT_EQ(stats["outcomes"]["ok"].asInt(), 1);
    for (const char* kind : {"none", "crc", "exception", "garbage", "truncated"})
        EXPECT_EQ(stats["outcomes"][kind].asInt(), 3) << kind;
    EXPECT_EQ(stats["outcomes"]["late"].asInt(), 1);
}

// The turns given in advance answer the first requests, each its own, then the rates draw.
TEST(UnitSimFaults, TurnsComeFirstThenTheDraws) {
    // The crc rate of 1 would spoil every answer if the turns did not take precedence. The turn
    // with ":5" brings its own code, while the bare one falls back to the 6 of --exception-code.
    SimProcess sim({"--freeze", "--exception-code", "6", "--fault", "crc=1", "--fault-turns", "exception:5,ok,exception"});
    RawLine line(sim.pty());
    const struct {
        const char* kind;
        int code;  // of an exception
    } expected[] = {{"exception", 5}, {"ok", 0}, {"exception", 6}, {"crc", 0}};
    // Filled by the "ok" turn, which therefore has to precede the crc row that is compared against
    // it.
    Bytes honest;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.kind);
        line.send(kRequest);
        const Bytes got = line.receive(300ms);
        if (std::string(e.kind) == "ok") {
            ASSERT_EQ(got.size(), 3u + 8 + 2) << hex(got);
            ASSERT_TRUE(unit_sim::crc_ok(got.data(), got.size()));
            honest = got;
            continue;
        }
        if (e.code) {
            ASSERT_EQ(got.size(), 5u) << hex(got);
            EXPECT_EQ(got[1], 0x83);
            EXPECT_EQ(got[2], e.code);
        } else {
            EXPECT_EQ(classify(got, honest), e.kind) << hex(got);
        }
    }
}

TEST(UnitSimFaults, SameSeedSameFaults) {
    const auto run = [](const std::string& seed) {
        SimProcess sim({"--freeze", "--seed", seed, "--fault", "none=0.15", "--fault", "crc=0.15", "--fault",
                        "exception=0.15", "--fault", "garbage=0.15", "--fault", "truncated=0.15"});
        RawLine line(sim.pty());
        // The honest answer, known without a draw of its own: the registers as dumped.
        const Json::Value h = sim.command("dump")["1"]["holding"];
        // Slave, function and a byte count of 8 for four registers.
        Bytes honest{0x01, 0x03, 0x08};
        for (int a = 6; a <= 9; ++a) {
            // Registers travel high byte first: 180 becomes 00 b4.
            honest.push_back(static_cast<std::uint8_t>(h[std::to_string(a)].asInt() >> 8));
            honest.push_back(static_cast<std::uint8_t>(h[std::to_string(a)].asInt() & 0xFF));
        }
        honest = with_crc(std::vector<std::uint8_t>(honest.begin(), honest.end()));
        std::vector<std::string> seen;
        std::map<std::string, int> counts;
        for (int i = 0; i < 16; ++i) {
            line.send(kRequest);
            seen.push_back(classify(line.receive(150ms), honest));
            ++counts[seen.back()];
        }
        // The unit's own account agrees with what the line carried.
        const Json::Value outcomes = sim.command("stats")["outcomes"];
        // Looking up a kind that never occurred creates a zero count, so its absence is compared
        // too.
        for (const char* kind : {"ok", "none", "crc", "exception", "garbage", "truncated"})
            EXPECT_EQ(outcomes[kind].asInt(), counts[kind]) << kind;
        return seen;
    };
    const auto first = run("42");
    EXPECT_EQ(run("42"), first);
    EXPECT_NE(run("43"), first);
    // Without some variety, two equal runs would prove little: sixteen plain answers would match
    // under any seed.
    EXPECT_GE(std::set<std::string>(first.begin(), first.end()).size(), 3u);
    for (const auto& s : first) EXPECT_EQ(s.rfind("unknown", 0), std::string::npos) << s;
}

TEST(UnitSimWire, RefusalsNameTheirReason) {
    SimProcess sim({"--freeze"});
    RawLine line(sim.pty());
    struct Row {
        Bytes request;
        std::uint8_t code;
    } rows[] = {
        {{0x01, 0x03, 0x00, 0x06, 0x00, 0x00}, 3},  // count 0: illegal data value
        {{0x01, 0x03, 0x00, 0x0A, 0x00, 0x01}, 2},  // in the gap: illegal data address
        {{0x01, 0x2B, 0x0E, 0x01, 0x00}, 1},        // function not served: illegal function
    };
    for (const Row& r : rows) {
        line.send(r.request);
        const Bytes got = line.receive(1s);
        // An exception frame is slave, function with the top bit set, code and two CRC bytes; the
        // assertion guards the indexing below. For function 0x03 the second byte is 0x83, for 0x2B
        // it is 0xab.
        ASSERT_EQ(got.size(), 5u) << hex(got);
        EXPECT_EQ(got[1], r.request[1] | 0x80) << hex(got);
        EXPECT_EQ(got[2], r.code) << hex(got);
        EXPECT_TRUE(unit_sim::crc_ok(got.data(), got.size())) << hex(got);
    }
}

TEST(UnitSimWire, ServesAGivenDevice) {
    // The test's own pseudo-terminal stands in for a serial device: unit-sim opens its slave
    // side as --port, the test speaks on the master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave side can be opened only after grantpt and unlockpt, so both precede the start of
    // unit-sim.
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    {
        // The enclosing block ends the process before the master side is closed.
        SimProcess sim({"--port", device, "--baud", "19200", "--parity", "E", "--stop-bits", "2", "--freeze"});
        EXPECT_EQ(sim.announcement()["port"].asString(), device);
        const Bytes request = with_crc(kRequest);
        ASSERT_EQ(write(master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        Bytes got;
        // Waits up to a second for the first bytes, then treats 30 ms of silence as the end of the
        // answer, since one read may return only part of it.
        for (pollfd p{master, POLLIN, 0}; poll(&p, 1, got.empty() ? 1000 : 30) == 1;) {
            std::uint8_t buf[64];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        ASSERT_EQ(got.size(), 13u) << hex(got);
        EXPECT_TRUE(unit_sim::crc_ok(got.data(), got.size()));
        EXPECT_EQ(got[4], 180);
    }
    close(master);
}

TEST(UnitSimWire, BroadcastWritesReachEverySlaveUnanswered) {
    SimProcess sim({"--freeze", "--slave", "1", "--slave", "5"});
    RawLine line(sim.pty());
    // Slave address 0 is the Modbus broadcast; the value 33 is in tenths.
    line.send({0x00, 0x06, 0x00, 0x07, 0x00, 33});  // dead band 3.3 to everyone
    EXPECT_TRUE(line.receive(200ms).empty());
    const Json::Value d = sim.command("dump");
    EXPECT_EQ(d["1"]["holding"]["7"].asInt(), 33);
    EXPECT_EQ(d["5"]["holding"]["7"].asInt(), 33);
    // Counted once per request, not once per slave reached.
    EXPECT_EQ(sim.command("stats")["broadcasts"].asInt(), 1);
}

// The master's adapter: with echo on, the request comes back first, then the answer;
// with chunks, the bytes of a paced answer arrive in a few bunches instead of one by one.
TEST(UnitSimWire, AnEchoingAdapterHandsTheRequestBackBeforeTheAnswer) {
    SimProcess sim({"--freeze", "--echo"});
    RawLine line(sim.pty());
    line.send(kRequest);
    const Bytes got = line.receive(1s);
    const Bytes request = with_crc(kRequest);
    // Strictly longer than the 8-byte request, which also keeps the comparison and the split below
    // in range: 8 bytes of echo and 13 of answer make 21.
    ASSERT_GT(got.size(), request.size()) << hex(got);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), got.begin())) << hex(got);
    const Bytes answer(got.begin() + static_cast<long>(request.size()), got.end());
    ASSERT_EQ(answer.size(), 3u + 8 + 2) << hex(got);
    EXPECT_TRUE(unit_sim::crc_ok(answer.data(), answer.size()));

    // Switched off, the answer comes alone.
    ASSERT_TRUE(sim.command("echo off")["ok"].asBool());
    line.send(kRequest);
    EXPECT_EQ(line.receive(1s), answer);
}

TEST(UnitSimWire, AUsbAdapterHandsBytesOverInChunks) {
    const Bytes longRead{0x01, 0x04, 0x00, 65, 0x00, 58};  // 121 bytes of answer
    struct Row {
        const char* name;
        std::vector<std::string> args;
        // The bounds are loose because scheduling can merge bytes or chunks into one read;
        // unpaced, the whole answer must come in exactly one.
        int fewestReads, mostReads;
    } rows[] = {
        // 121 bytes at 19200 baud take 63 ms: one by one, or in about four 16 ms chunks
        {"paced", {"--freeze", "--pace", "--baud", "19200"}, 20, 121},
        {"paced, 16 ms chunks", {"--freeze", "--pace", "--baud", "19200", "--chunk-ms", "16"}, 2, 6},
        {"16 ms chunks", {"--freeze", "--chunk-ms", "16"}, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SimProcess sim(r.args);
        RawLine line(sim.pty());
        line.send(longRead);
        // The silence must outlast the 16 ms between chunks, or receive() would return a part of
        // the answer.
        const Bytes got = line.receive(1s, 40ms);
        ASSERT_EQ(got.size(), 5u + 2 * 58);
        EXPECT_TRUE(unit_sim::crc_ok(got.data(), got.size()));
        // last_reads() refers to the latest receive(), so it is checked before another one is
        // made.
        EXPECT_GE(line.last_reads(), r.fewestReads);
        EXPECT_LE(line.last_reads(), r.mostReads);
    }
}
