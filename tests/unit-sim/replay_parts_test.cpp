// The replay's pieces in process: a recording read into its header and events, one line's
// events into the exchanges, and the player that answers with them.
#include <algorithm>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include "recording.h"
#include "replay.h"

using namespace unit_sim;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char kRecording[] =
    "zel-line-recording 1\n"
    "start wall=2026-12-21T10:00:00.000000Z monotonic=5.000000\n"
    "run interval=0.500\n"
    "line 0 port=/dev/ttyS1 baud=9600 parity=E dataBits=8 stopBits=1\n"
    "unit 0 dataId=101 slave=3 timeoutMs=200 retries=1 settings={\"appSetting\": {\"b_mode\": 1}}\n"
    "line 1 port=/dev/ttyS2 baud=19200 parity=N dataBits=8 stopBits=2\n"
    "unit 1 dataId=201 slave=9 timeoutMs=500 retries=0\n"
    "0.000500 0 rx 00 ff\n"                         // noise before the first request
    "0.001000 0 tx 03 01 00 00 00 1f 7c 20\n"       // silence: the retry follows
    "0.001100 1 tx 09 03 00 06 00 04 a5 c8\n"       // the other line meanwhile
    "0.202000 0 tx 03 01 00 00 00 1f 7c 20\n"
    "0.230000 0 rx 5e 0b\n"                         // garbage, then the answer
    "0.245500 0 rx 03 01 04 03 00 27 00 e0 65\n"
    "0.250000 0 round dataId=101 n=1 ok\n"
    "0.300000 end\n";

TEST(RecordingReader, ReadsTheHeaderAndTheEvents) {
    const Recording r = parse_recording(kRecording);
    EXPECT_EQ(r.wallStart, "2026-12-21T10:00:00.000000Z");
    EXPECT_DOUBLE_EQ(r.intervalSeconds, 0.5);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].baud, 9600);
    EXPECT_EQ(r.lines[0].parity, 'E');
    EXPECT_EQ(r.lines[1].stopBits, 2);
    ASSERT_EQ(r.lines[0].units.size(), 1u);
    const RecordedUnit& unit = r.lines[0].units[0];
    EXPECT_EQ(unit.dataId, 101u);
    EXPECT_EQ(unit.slave, 3);
    EXPECT_EQ(unit.timeoutMs, 200);
    EXPECT_EQ(unit.retries, 1);
    EXPECT_EQ(unit.settings, "{\"appSetting\": {\"b_mode\": 1}}");  // blanks and all
    EXPECT_EQ(r.lines[1].units.at(0).settings, "");
    ASSERT_EQ(r.events.size(), 7u);
    EXPECT_EQ(r.events[1].us, 1000);
    EXPECT_EQ(r.events[1].bytes, (Bytes{0x03, 0x01, 0x00, 0x00, 0x00, 0x1f, 0x7c, 0x20}));
    EXPECT_EQ(r.events[2].line, 1u);
    EXPECT_EQ(r.events[6].kind, RecordedEvent::Kind::Round);
    EXPECT_EQ(r.events[6].dataId, 101u);
    EXPECT_TRUE(r.events[6].ok);
    EXPECT_EQ(r.end, "end");
}

TEST(RecordingReader, RefusesWhatDoesNotHoldTogether) {
    const std::string head = "zel-line-recording 1\nstart wall=x monotonic=0.000000\n"
                             "line 0 port=p baud=9600 parity=N dataBits=8 stopBits=1\n";
    struct Row {
        const char* name;
        std::string text;
        const char* error;
    } rows[] = {
        {"a byte of one digit", head + "0.000001 0 tx 01 3\n", "line 4: \"3\" is no byte in hex (two digits)"},
        {"an event of a line not named", head + "0.000001 2 rx 01\n",
         "line 4: event of line 2, which the header does not name"},
        {"a time without microseconds", head + "1.5 0 rx 01\n", "line 4: unknown line \"1.5\""},
        {"lines out of order", "zel-line-recording 1\nstart wall=x\nline 1 baud=9600 parity=N dataBits=8 stopBits=1\n",
         "line 3: line 1 out of order: expected line 0"},
        {"no start line", "zel-line-recording 1\nrun interval=1\n", "line 2: expected the start line, not \"run\""},
        {"a header line after the events", head + "0.000001 0 rx 01\nrun interval=1\n",
         "line 5: \"run\" after the events began: expected a time"},
        {"more after the end", head + "0.000001 end\n0.000002 0 rx 01\n", "line 5: more after the recording's end line"},
        {"no line at all", "zel-line-recording 1\nstart wall=x\n", "line 2: the header names no line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            parse_recording(row.text);
            ADD_FAILURE() << "taken";
        } catch (const RecordingError& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
}

TEST(ReplayExchanges, EachRequestWithWhatFollowedItOnItsLine) {
    const Recording r = parse_recording(kRecording);
    const std::vector<RecordedExchange> line0 = exchanges_of(r, 0);
    ASSERT_EQ(line0.size(), 2u);
    // The first try met silence; the retry got garbage, then the answer, each at its delay.
    EXPECT_EQ(line0[0].request, (Bytes{0x03, 0x01, 0x00, 0x00, 0x00, 0x1f, 0x7c, 0x20}));
    EXPECT_TRUE(line0[0].answer.empty());
    EXPECT_EQ(line0[1].request, line0[0].request);
    ASSERT_EQ(line0[1].answer.size(), 2u);
    EXPECT_EQ(line0[1].answer[0].afterUs, 28000);
    EXPECT_EQ(line0[1].answer[0].bytes, (Bytes{0x5e, 0x0b}));
    EXPECT_EQ(line0[1].answer[1].afterUs, 43500);
    EXPECT_EQ(line0[1].answer[1].bytes.size(), 9u);
    const std::vector<RecordedExchange> line1 = exchanges_of(r, 1);
    ASSERT_EQ(line1.size(), 1u);
    EXPECT_EQ(line1[0].request, (Bytes{0x09, 0x03, 0x00, 0x06, 0x00, 0x04, 0xa5, 0xc8}));
    EXPECT_TRUE(line1[0].answer.empty());
}

}  // namespace

namespace {

// The player over a transmitter that writes into a pipe; everything due is sent at once.
struct PlayerRig {
    PlayerRig() {
        EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);  // an empty pipe reads as nothing, at once
    }
    ~PlayerRig() {
        close(fds[0]);
        close(fds[1]);
    }
    Bytes sent(Transmitter& tx) {
        const Clock::time_point later = Clock::now() + std::chrono::hours(1);
        for (int i = 0; i < 1000 && tx.next_wake(); ++i) tx.flush(later);
        Bytes bytes(4096);
        const ssize_t n = read(fds[0], bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    int fds[2];
};

TEST(ReplayPlayer, AnswersTheRecordedRequestInOrderAndNothingElse) {
    const Bytes request{0x01, 0x04, 0x00, 0x41, 0x00, 0x3a, 0x20, 0x0d};
    Bytes answer(121, 0x5a);
    answer[0] = 0x01;
    // Garbage, then a long answer read just after it: paced, the answer would start long
    // before the garbage's time; it must still follow it.
    std::vector<RecordedExchange> exchanges{{request, 0, {{1000, {0xee, 0xef}}, {1100, answer}}}};
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        PlayerRig rig;
        Transmitter tx(rig.fds[1], std::chrono::microseconds(87), paced);
        Player player(exchanges, tx, paced ? std::chrono::microseconds(87) : std::chrono::nanoseconds(0));
        const Bytes other{0x01, 0x03, 0x00, 0x06, 0x00, 0x04, 0xa4, 0x08};
        player.handle(other.data(), other.size(), Clock::now());
        EXPECT_TRUE(rig.sent(tx).empty());
        EXPECT_EQ(player.mismatches(), 1u);
        EXPECT_EQ(player.played(), 0u);
        player.handle(request.data(), request.size(), Clock::now());
        // The garbage, then the answer. Written into a vector of the whole length: an
        // insert behind a two-byte vector trips GCC 12's -Warray-bounds at -O3 for armhf
        // (a false positive in its inlined growth).
        Bytes expected(2 + answer.size());
        expected[0] = 0xee;
        expected[1] = 0xef;
        std::copy(answer.begin(), answer.end(), expected.begin() + 2);
        EXPECT_EQ(rig.sent(tx), expected);
        EXPECT_EQ(player.played(), 1u);
        // Past the end of the recording: nothing, and told.
        player.handle(request.data(), request.size(), Clock::now());
        EXPECT_TRUE(rig.sent(tx).empty());
        EXPECT_EQ(player.mismatches(), 2u);
    }
}

}  // namespace
