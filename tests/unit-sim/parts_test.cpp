// The simulator's pieces in process: framing, CRC, fault draws, options, control commands.
#include <cstring>
#include <gtest/gtest.h>
#include "answers.h"
#include "control.h"
#include "faults.h"
#include "line.h"
#include "server.h"
#include <unistd.h>

using namespace unit_sim;
using Bytes = std::vector<std::uint8_t>;

// Checks the CRC against a known value and against a whole frame, whose last two bytes are the
// CRC, low byte first. One flipped bit in the address must be enough to fail crc_ok.
TEST(RtuFrame, CrcMatchesPublishedVectors) {
    const char* text = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 0x4B37);
    // Read holding registers 0..9 of slave 1, as the protocol's reference shows it.
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    EXPECT_TRUE(crc_ok(frame.data(), frame.size()));
    Bytes bad = frame;
    bad[3] ^= 0x01;
    EXPECT_FALSE(crc_ok(bad.data(), bad.size()));
}

// request_length gives 0 while the bytes so far do not settle the length, -1 for a function it
// cannot frame, else the whole frame with its CRC. Write multiple registers has 7 bytes before its
// data, so 7 + 4 + 2 = 13; read/write has 11, so 11 + 4 + 2 = 17.
TEST(RtuFrame, RequestLengthFromHeader) {
    struct Row {
        const char* name;
        Bytes head;
        long length;
    } rows[] = {
        {"one byte", {0x01}, 0},
        {"read holding", {0x01, 0x03}, 8},
        {"read coils", {0x01, 0x01}, 8},
        {"write coil", {0x01, 0x05}, 8},
        {"write multiple, count not yet", {0x01, 0x10, 0x00, 0x06, 0x00, 0x02}, 0},
        {"write multiple registers", {0x01, 0x10, 0x00, 0x06, 0x00, 0x02, 0x04}, 13},
        {"write multiple coils", {0x01, 0x0F, 0x00, 0x10, 0x00, 0x0A, 0x02}, 11},
        {"read/write", {0x01, 0x17, 0, 0, 0, 1, 0, 6, 0, 2, 0x04}, 17},
        {"report slave id", {0x01, 0x11}, 4},
        {"unframed function", {0x01, 0x2B}, -1},
    };
    for (const Row& r : rows) EXPECT_EQ(request_length(r.head.data(), r.head.size()), r.length) << r.name;
}

namespace {

Bytes with_crc(Bytes b) {
    const std::uint16_t c = crc16(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    return b;
}

// Runs a Framer on a clock the test moves by hand, so 5 ms of silence needs no real waiting. feed
// leaves the time alone; pass moves it on and then tells the framer. The callback holds this, so a
// rig must stay where it was built.
struct FramerRig {
    // Declared before framer, so it exists before the callback can run and is destroyed after it.
    std::vector<Bytes> frames;
    Framer framer{std::chrono::milliseconds(5),
                  [this](const std::uint8_t* f, std::size_t n) { frames.emplace_back(f, f + n); }};
    Clock::time_point t{};
    void feed(const Bytes& b) { framer.feed(b.data(), b.size(), t); }
    void pass(std::chrono::milliseconds d) {
        t += d;
        framer.idle(t);
    }
};

}  // namespace

// Two frames in one feed must come out apart: the read is 8 bytes by its function, the write 7 + 4
// + 2 = 13 by its byte count. The clock stands still in this test, so only the header can end a
// frame.
TEST(Framer, CutsFramesByTheirHeader) {
    const Bytes read = with_crc({0x01, 0x03, 0x00, 0x06, 0x00, 0x04});
    const Bytes write = with_crc({0x02, 0x10, 0x07, 0xD0, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x00, 0x14});
    FramerRig rig;
    Bytes both = read;
    both.insert(both.end(), write.begin(), write.end());
    rig.feed(both);
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[0], read);
    EXPECT_EQ(rig.frames[1], write);

    // Byte by byte, no silence in between: still one frame, as soon as it is complete.
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Checked before each byte goes in, so the count may reach 3 only after the eighth.
        EXPECT_EQ(rig.frames.size(), 2u) << "frame emitted early at byte " << i;
        rig.feed({read[i]});
    }
    EXPECT_EQ(rig.frames.size(), 3u);
    EXPECT_EQ(rig.framer.bad_frames(), 0u);
}

TEST(Framer, BadCrcDiscardsUntilSilence) {
    const Bytes good = with_crc({0x01, 0x03, 0x00, 0x06, 0x00, 0x04});
    Bytes bad = good;
    bad.back() ^= 0xFF;
    FramerRig rig;
    Bytes burst = bad;
    burst.insert(burst.end(), good.begin(), good.end());
    rig.feed(burst);
    // 2 ms is below the 5 ms limit, so the good frame fed next is still dropped. The 6 ms that
    // follow exceed the limit even when counted from that last feed.
    rig.pass(std::chrono::milliseconds(2));
    rig.feed(good);  // still no silence: thrown away as well
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.framer.bad_frames(), 1u);
    rig.pass(std::chrono::milliseconds(6));
    rig.feed(good);
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(rig.frames[0], good);
}

// Silence has two effects. The header of function 0x2B does not tell its length, so the bytes wait
// for the deadline and then come out whole. A read request of which only 3 of 8 bytes came is
// dropped instead and counted as bad.
TEST(Framer, SilenceEndsUnframedFunctionsAndDropsPartialFrames) {
    const Bytes unframed = with_crc({0x01, 0x2B, 0x0E, 0x01, 0x00});
    FramerRig rig;
    rig.feed(unframed);
    EXPECT_TRUE(rig.frames.empty());
    ASSERT_TRUE(rig.framer.deadline().has_value());
    rig.pass(std::chrono::milliseconds(6));
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(rig.frames[0], unframed);

    rig.feed({0x01, 0x03, 0x00});  // cut short
    rig.pass(std::chrono::milliseconds(6));
    EXPECT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(rig.framer.bad_frames(), 1u);
    EXPECT_FALSE(rig.framer.deadline().has_value());
}

// A refused set leaves the earlier rate as it was: crc is still 0.5 after 1.5 and -0.1. The kind
// none counts in the sum like the others, so late finds room for 0.5 only once crc is back at 0.
TEST(Faults, RatesAreCheckedAndSumAtMostOne) {
    FaultRates r;
    EXPECT_TRUE(r.set(Fault::crc, 0.5));
    EXPECT_TRUE(r.set(Fault::none, 0.5));
    EXPECT_FALSE(r.set(Fault::late, 0.1)) << "sum above 1";
    EXPECT_FALSE(r.set(Fault::crc, 1.5));
    EXPECT_FALSE(r.set(Fault::crc, -0.1));
    EXPECT_FALSE(r.set(Fault::ok, 0.1));
    EXPECT_DOUBLE_EQ(r.get(Fault::crc), 0.5);
    EXPECT_TRUE(r.set(Fault::crc, 0.0));
    EXPECT_TRUE(r.set(Fault::late, 0.5));
}

TEST(Faults, DrawsFollowTheRatesAndTheSeed) {
    // At rate 1.0 a kind must come out of each of the 50 draws, leaving no share for ok.
    for (Fault kind : kFaultKinds) {
        FaultRates only;
        ASSERT_TRUE(only.set(kind, 1.0));
        Draws d(3);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(only.choose(d), kind) << fault_name(kind);
    }
    FaultRates mixed;
    mixed.set(Fault::crc, 0.2);
    mixed.set(Fault::garbage, 0.3);
    // a and b share a seed and must agree draw by draw. c has another and need differ only once,
    // since two streams can well agree on a single draw.
    Draws a(11), b(11), c(12);
    std::map<Fault, int> counts;
    bool differs = false;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const Fault f = mixed.choose(a);
        ASSERT_EQ(f, mixed.choose(b)) << "same seed, draw " << i;
        differs |= f != mixed.choose(c);
        ++counts[f];
    }
    EXPECT_TRUE(differs);
    // Over 20000 draws the standard deviation of a share is at most sqrt(0.25 / 20000), about
    // 0.0035, so 0.02 leaves room for more than five of them. ok has no rate of its own and gets
    // what remains: 1 - 0.2 - 0.3 = 0.5.
    EXPECT_NEAR(counts[Fault::crc] / double(kDraws), 0.2, 0.02);
    EXPECT_NEAR(counts[Fault::garbage] / double(kDraws), 0.3, 0.02);
    EXPECT_NEAR(counts[Fault::ok] / double(kDraws), 0.5, 0.02);
    EXPECT_EQ(counts.count(Fault::late), 0u);
}

// Each kind of damage leaves part of the 7-byte answer recognisable: crc changes the last byte
// alone, truncated keeps the first 1 to 6 bytes, garbage puts 3 to 12 bytes in front, which makes
// 10 to 19. The damage depends on the random stream, hence 20 rounds.
TEST(Faults, DamageShapesTheAnswer) {
    const Bytes answer = with_crc({0x01, 0x03, 0x02, 0x00, 0xB4});
    Draws d(5);
    for (int i = 0; i < 20; ++i) {
        Bytes crc = answer;
        damage(Fault::crc, crc, d);
        ASSERT_EQ(crc.size(), answer.size());
        EXPECT_TRUE(std::equal(answer.begin(), answer.end() - 1, crc.begin()));
        EXPECT_NE(crc.back(), answer.back());

        Bytes cut = answer;
        damage(Fault::truncated, cut, d);
        ASSERT_GE(cut.size(), 1u);
        ASSERT_LT(cut.size(), answer.size());
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), answer.begin()));

        Bytes noisy = answer;
        damage(Fault::garbage, noisy, d);
        ASSERT_GE(noisy.size(), answer.size() + 3);
        ASSERT_LE(noisy.size(), answer.size() + 12);
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), noisy.end() - static_cast<long>(answer.size())));
    }
}

TEST(Options, ParsesTheCommandLine) {
    // A value may be the next word or follow an equals sign. Repeated --slave options add up and
    // displace the default unit 1, so only 3 and 7 remain.
    const Options o = parse_options({"--port", "/dev/ttyS1", "--baud=19200", "--parity", "E", "--stop-bits", "2",
                                     "--slave", "3", "--slave", "7", "--seed", "42", "--fault", "crc=0.25",
                                     "--fault", "late=0.5", "--late-ms", "300", "--exception-code", "6", "--pace",
                                     "--alarms", "--freeze", "--no-stdin", "--echo", "--chunk-ms", "16",
                                     "--outdoor", "-50", "--prompt", "--echo-collide"});
    EXPECT_EQ(o.port, "/dev/ttyS1");
    EXPECT_EQ(o.line.baud, 19200);
    EXPECT_EQ(o.line.parity, 'E');
    EXPECT_EQ(o.line.stop_bits, 2);
    EXPECT_EQ(o.slaves, (std::vector<int>{3, 7}));
    EXPECT_EQ(o.seed, 42u);
    EXPECT_DOUBLE_EQ(o.faults.get(Fault::crc), 0.25);
    EXPECT_DOUBLE_EQ(o.faults.get(Fault::late), 0.5);
    EXPECT_EQ(o.late.count(), 300);
    EXPECT_EQ(o.exception_code, 6u);
    EXPECT_TRUE(o.pace && o.prompt && o.alarms && o.freeze && o.no_stdin && o.echo && o.echo_collide);
    EXPECT_FALSE(o.dump);
    EXPECT_EQ(o.chunk.count(), 16);
    EXPECT_EQ(o.outdoor, std::optional<int>(-50));
    // The first exception brings its own code. The last has none and is marked by 0, which is
    // unambiguous because exception:0 is rejected as an argument.
    const Options turns = parse_options({"--fault-turns", "exception:5,crc,ok,exception"});
    ASSERT_EQ(turns.fault_turns.size(), 4u);
    EXPECT_EQ(turns.fault_turns[0].kind, Fault::exception);
    EXPECT_EQ(turns.fault_turns[0].exception_code, 5u);
    EXPECT_EQ(turns.fault_turns[1].kind, Fault::crc);
    EXPECT_EQ(turns.fault_turns[2].kind, Fault::ok);
    EXPECT_EQ(turns.fault_turns[3].exception_code, 0u);  // --exception-code's

    // An empty list shows the defaults. The responder's timing rows build on them: 9600 baud
    // without parity is what their 1.0417 ms per character assumes.
    const Options d = parse_options({});
    EXPECT_TRUE(d.port.empty());
    EXPECT_EQ(d.slaves, std::vector<int>{1});
    EXPECT_EQ(d.line.baud, 9600);
    EXPECT_EQ(d.line.parity, 'N');
    EXPECT_FALSE(d.echo);
    EXPECT_FALSE(d.prompt);
    // A collision is heard through the echo: it takes the echo with it.
    EXPECT_TRUE(parse_options({"--echo-collide"}).echo);
    EXPECT_EQ(d.chunk.count(), 0);
    EXPECT_FALSE(d.outdoor.has_value());
}

// The rows cover values just past a range (slave 0 and 248, outdoor 32768 and -32769), a sum above
// 1 (0.6 + 0.6), a slave given twice, a missing value, a value on a plain switch, a code on a
// fault other than exception, and empty list items.
TEST(Options, RejectsBadArguments) {
    const std::vector<std::vector<std::string>> bad = {
        {"--parity", "X"},   {"--stop-bits", "3"}, {"--baud", "12345"},          {"--slave", "0"},
        {"--slave", "248"},  {"--slave", "2", "--slave", "2"},                  {"--fault", "bogus=0.1"},
        {"--fault", "crc"},  {"--fault", "crc=1.5"}, {"--fault", "crc=0.6", "--fault", "none=0.6"},
        {"--seed", "x"},     {"--port"},           {"--pace=1"},                {"--bogus"},
        {"--chunk-ms", "1001"}, {"--chunk-ms", "-1"}, {"--outdoor", "32768"},   {"--outdoor", "-32769"},
        {"--echo=1"}, {"--prompt=1"}, {"--fault-turns", "bogus"}, {"--fault-turns", "crc:4"},
        {"--fault-turns", "exception:0"}, {"--fault-turns", "ok,,crc"}, {"--fault-turns", "crc,"},
        {"--fault-turns", ""},
    };
    for (const auto& args : bad) EXPECT_THROW(parse_options(args), std::invalid_argument) << args[0];
}

// The rows run in order on one simulation, so each meets what the earlier ones left: fault late
// 0.6 fails because crc already holds 0.5. A refused line must not disturb an accepted value:
// holding 6 is still 250 after the attempt with 65536, and chunk is still 16 after 1001.
TEST(Control, CommandsChangeTheSimulation) {
    Simulation sim;
    sim.slaves.emplace(1, std::make_unique<Slave>(1));
    struct Row {
        const char* line;
        bool ok;
    } rows[] = {
        {"set 1 holding 6 250", true},  {"set 1 input 203 0xBEEF", true}, {"set 1 coil 30 1", true},
        {"set 1 input-bit 52 1", true}, {"set 1 holding 10 1", false},    {"set 1 coil 0 2", false},
        {"set 2 holding 6 1", false},   {"set 1 register 6 1", false},    {"set 1 holding 6 65536", false},
        {"set 1 holding 6", false},     {"fault crc 0.5", true},          {"fault crc 2", false},
        {"fault late 0.6", false},      {"fault bogus 0.1", false},       {"freeze on", true},
        {"freeze maybe", false},        {"alarms on", true},              {"bogus", false},
        // below zero: a register takes -32768..-1 as two's complement, a bit does not
        {"set 1 input 4 -50", true},    {"set 1 input 5 -32768", true},   {"set 1 input 6 -32769", false},
        {"set 1 coil 0 -1", false},     {"set 1 input 7 -", false},       {"outdoor -50", true},
        {"outdoor cold", false},        {"outdoor 32768", false},
        // the master's adapter
        {"echo on", true},              {"echo maybe", false},            {"chunk 16", true},
        {"chunk 1001", false},          {"chunk", false},
    };
    for (const Row& r : rows) {
        const ControlReply reply = execute(sim, r.line);
        EXPECT_EQ(reply.json.isMember("ok"), r.ok) << r.line << " -> " << to_line(reply.json);
        EXPECT_EQ(reply.json.isMember("error"), !r.ok) << r.line;
        EXPECT_FALSE(reply.quit) << r.line;
    }
    Slave& s = *sim.find(1);
    EXPECT_EQ(s.map.get(Table::holding, 6), 250);
    EXPECT_EQ(s.map.get(Table::input, 203), 0xBEEF);
    EXPECT_EQ(s.map.get(Table::coil, 30), 1);
    EXPECT_EQ(s.map.get(Table::input_bit, 52), 1);
    EXPECT_DOUBLE_EQ(sim.faults.get(Fault::crc), 0.5);
    EXPECT_TRUE(sim.frozen);
    EXPECT_TRUE(s.model.alarms());
    // -50 is stored as 65536 - 50 = 65486, which is 0xFFCE; the lowest value, -32768, becomes
    // 0x8000.
    EXPECT_EQ(s.map.get(Table::input, 4), 0xFFCE);
    EXPECT_EQ(s.map.get(Table::input, 5), 0x8000);
    // freeze on came before outdoor -50, so this also shows that a held temperature reaches its
    // register while the model is frozen.
    EXPECT_EQ(s.map.get(Table::input, 2), 0xFFCE) << "the held outdoor temperature";
    EXPECT_TRUE(sim.echo);
    EXPECT_EQ(sim.chunk.count(), 16);

    const Json::Value dump = execute(sim, "dump").json;
    EXPECT_EQ(dump["1"]["holding"]["6"].asInt(), 250);
    EXPECT_EQ(dump["1"]["input"]["203"].asInt(), 0xBEEF);
    EXPECT_TRUE(execute(sim, "quit").quit);
}

// The check judges addresses, not counts: a count of 0 or 126 passes, even at address 10 in the
// gap, and is left to libmodbus. A function without an address passes too, and read/write needs
// both of its ranges inside.
TEST(Responder, RequestsAreCheckedAgainstTheMap) {
    // The ranges probe the ends of blocks: two registers from 0x07DC (2012) end on 2013 and fit,
    // two from 0x07DD (2013) run one past it.
    struct Row {
        const char* name;
        Bytes request;  // without CRC; the check does not look at it
        bool in;
    } rows[] = {
        {"read holding 40007..40010", {1, 3, 0x00, 6, 0, 4}, true},
        {"read holding into the gap", {1, 3, 0x00, 10, 0, 1}, false},
        {"read input 30086..30102", {1, 4, 0x00, 85, 0, 17}, true},
        {"read input across two blocks", {1, 4, 0x00, 19, 0, 12}, false},
        {"count 0 goes to libmodbus", {1, 3, 0x00, 10, 0, 0}, true},
        {"count 126 goes to libmodbus", {1, 4, 0x00, 65, 0, 126}, true},
        {"write coil 31", {1, 5, 0x00, 31, 0xFF, 0}, false},
        {"write register 42014", {1, 6, 0x07, 0xDD, 0, 5}, true},
        {"write registers 42014..42015", {1, 16, 0x07, 0xDD, 0, 2, 4, 0, 1, 0, 2}, false},
        {"write registers 42013..42014", {1, 16, 0x07, 0xDC, 0, 2, 4, 0, 1, 0, 2}, true},
        {"write coils 17..19", {1, 15, 0x00, 16, 0, 3, 1, 0x05}, true},
        {"read/write inside", {1, 23, 0, 6, 0, 4, 0x07, 0xD0, 0, 1, 2, 0, 9}, true},
        {"read/write, write outside", {1, 23, 0, 6, 0, 4, 0, 100, 0, 1, 2, 0, 9}, false},
        {"report slave id", {1, 17}, true},
    };
    for (const Row& r : rows) EXPECT_EQ(request_in_map(r.request.data(), r.request.size()), r.in) << r.name;
}

// When the first byte of an answer leaves: after the request's own time on the line and
// the 3.5-character silence; with --prompt right after the request; unpaced at once.
TEST(Responder, AnswersAfterTheRequestAndTheSilenceOrPromptly) {
    using std::chrono::microseconds;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        microseconds after;  // from the request's arrival on the pty
    } rows[] = {
        // 8 bytes of request at 1.0417 ms, then 3.5 characters (3.6458 ms)
        {"paced, 9600", {"--pace"}, microseconds(8333 + 3645)},
        {"prompt, 9600", {"--pace", "--prompt"}, microseconds(8333)},
        // above 19200 baud the silence is a fixed 1.75 ms
        {"paced, 115200", {"--pace", "--baud", "115200"}, microseconds(694 + 1750)},
        {"prompt, 115200", {"--pace", "--prompt", "--baud", "115200"}, microseconds(694)},
        {"unpaced", {}, microseconds(0)},
    };
    const Bytes request = with_crc({1, 3, 0x00, 6, 0x00, 4});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Options options = parse_options(r.args);
        // A pipe takes the place of the line. The test asks the transmitter when it would next act
        // instead of waiting for bytes to come out.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Simulation sim;
        sim.slaves.emplace(1, std::make_unique<Slave>(1));
        Transmitter tx(fds[1], char_time(options.line), options.pace);
        Responder responder(sim, tx, responder_settings(options));
        // Passed in as the arrival and used again as the zero point below, so the time handle
        // itself takes does not enter the result.
        const Clock::time_point at = Clock::now();
        responder.handle(request.data(), request.size(), at);
        const std::optional<Clock::time_point> due = tx.next_wake();
        ASSERT_TRUE(due.has_value());
        // At 9600 baud, 8333.3 + 3645.8 is 11979.1 microseconds, while the row adds the cut values
        // to 11978; the tolerance of 1 takes up such rounding.
        EXPECT_NEAR(std::chrono::duration_cast<microseconds>(*due - at).count(), r.after.count(), 1);
        close(fds[0]);
        close(fds[1]);
    }
}
