// unit-sim as a program: its pty, its map as a libmodbus master reads and writes it, several
// slaves on one line, pacing, the control channel and the ways it ends.
#include <cerrno>
#include <csignal>
#include <memory>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/wait.h>
#include "raw_line.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// Frees the context on the throwing path too: when modbus_connect fails in connect, the unique_ptr
// is already holding it. Closing comes first because modbus_free only releases memory and would
// leave the descriptor open.
struct ModbusDeleter {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Master = std::unique_ptr<modbus_t, ModbusDeleter>;

// The timeout goes in as zero seconds plus microseconds, so 500ms becomes 500000. libmodbus takes
// at most 999999 there, hence a timeout has to stay above zero and below one second.
Master connect(const std::string& pty, int slave, std::chrono::milliseconds timeout = 500ms) {
    Master m(modbus_new_rtu(pty.c_str(), 9600, 'N', 8, 1));
    if (!m) throw std::runtime_error("modbus_new_rtu");
    modbus_set_slave(m.get(), slave);
    modbus_set_response_timeout(m.get(), 0, static_cast<uint32_t>(timeout.count() * 1000));
    if (modbus_connect(m.get()) != 0) throw std::runtime_error(std::string("modbus_connect: ") + modbus_strerror(errno));
    return m;
}

enum class Fn { coils, inputs, holding, input };

// The reads of one poll cycle, in its order: zero-based start, count.
struct Read {
    Fn fn;
    int start, count;
};
// The last entry, input 85..101, lies inside 65..122, so those registers are read twice in a
// cycle. The distinct input registers are therefore 18 + 27 + 58 + 4 + 5 = 112, the number the
// dump holds.
constexpr Read kPollCycle[] = {
    {Fn::coils, 0, 31},      {Fn::inputs, 0, 53},    {Fn::holding, 6, 4},   {Fn::holding, 262, 2},
    {Fn::holding, 1000, 9},  {Fn::holding, 2000, 14}, {Fn::input, 2, 18},   {Fn::input, 30, 27},
    {Fn::input, 65, 58},     {Fn::input, 154, 4},    {Fn::input, 202, 5},   {Fn::input, 85, 17},
};

// Gives the table names as the dump spells them. The set command has its own words for the same
// tables, such as "coil" and "input-bit", so the two must not be mixed.
const char* dump_key(Fn fn) {
    switch (fn) {
    case Fn::coils: return "coils";
    case Fn::inputs: return "inputs";
    case Fn::holding: return "holding";
    case Fn::input: return "input";
    }
    return "?";
}

// Values as the master reads them; empty with errno set on failure.
std::vector<int> read_block(modbus_t* m, Fn fn, int start, int count) {
    // libmodbus fills bytes for the bit tables and 16-bit words for the register tables. Both
    // buffers are made and fn decides which one is used and copied out.
    std::vector<uint8_t> bits(static_cast<std::size_t>(count));
    std::vector<uint16_t> regs(static_cast<std::size_t>(count));
    int rc = -1;
    switch (fn) {
    case Fn::coils: rc = modbus_read_bits(m, start, count, bits.data()); break;
    case Fn::inputs: rc = modbus_read_input_bits(m, start, count, bits.data()); break;
    case Fn::holding: rc = modbus_read_registers(m, start, count, regs.data()); break;
    case Fn::input: rc = modbus_read_input_registers(m, start, count, regs.data()); break;
    }
    // An exception answer or a timeout gives -1 here. Callers look at errno right after the call,
    // before another libmodbus call can change it.
    if (rc != count) return {};
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(fn == Fn::coils || fn == Fn::inputs ? bits[i] : regs[i]);
    return out;
}

// For reads that have to succeed: a failure throws and fails the test, so it can't be mistaken for
// a register value. Tests that expect a refusal use read_block.
int read_one(modbus_t* m, Fn fn, int address) {
    const auto v = read_block(m, fn, address, 1);
    if (v.empty()) throw std::runtime_error(std::string("read failed: ") + modbus_strerror(errno));
    return v[0];
}

}  // namespace

// The dump is taken once, before the reads, and can only be compared with them because --freeze
// keeps the model from moving in between.
TEST(UnitSim, EveryPollReadReturnsWhatDumpSays) {
    SimProcess sim({"--freeze", "--alarms"});
    // rfind from position 0 is a prefix test: it yields 0 only when the path starts with
    // "/dev/pts/".
    ASSERT_EQ(sim.pty().rfind("/dev/pts/", 0), 0u) << sim.announcement().toStyledString();
    const Json::Value dump = sim.command("dump");
    const Master m = connect(sim.pty(), 1);
    for (const Read& r : kPollCycle) {
        const std::vector<int> got = read_block(m.get(), r.fn, r.start, r.count);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(r.count))
            << dump_key(r.fn) << " " << r.start << ": " << modbus_strerror(errno);
        for (int i = 0; i < r.count; ++i) {
            // The dump is nested by slave, table and decimal address. For the read {holding, 262,
            // 2} this looks up dump["1"]["holding"]["262"] and then "263".
            const Json::Value& want = dump["1"][dump_key(r.fn)][std::to_string(r.start + i)];
            // A key that is absent yields a null value, and asInt would turn that into 0. Without
            // this check a missing register would pass whenever the master reads 0.
            ASSERT_TRUE(want.isIntegral()) << dump_key(r.fn) << " " << r.start + i << " missing from the dump";
            EXPECT_EQ(got[static_cast<std::size_t>(i)], want.asInt()) << dump_key(r.fn) << " " << r.start + i;
        }
    }
    // A running unit: its values are not all zero, and the alarms asked for are there.
    EXPECT_EQ(dump["1"]["coils"]["0"].asInt(), 1);
    EXPECT_GT(dump["1"]["input"]["2"].asInt(), 0);
    EXPECT_EQ(dump["1"]["inputs"]["0"].asInt(), 1);
    EXPECT_EQ(dump["1"]["input"]["47"].asInt(), 0x81);
    EXPECT_EQ(dump["1"]["holding"]["9"].asInt(), 1);
}

// Most rows sit on the last address of a block, where an extent that is one short would show: coil
// 30, input bit 52, holding 263 and 2013, input 101 and 206. Each value goes in over the control
// channel and is then checked over Modbus and in a new dump.
TEST(UnitSim, SetValuesAreReadBackInEveryTable) {
    SimProcess sim({"--freeze"});
    const Master m = connect(sim.pty(), 1);
    struct Row {
        const char* table;
        Fn fn;
        int address, value;
    } rows[] = {
        {"coil", Fn::coils, 1, 0},         {"coil", Fn::coils, 30, 1},       {"input-bit", Fn::inputs, 52, 1},
        {"holding", Fn::holding, 2013, 77}, {"holding", Fn::holding, 263, 55}, {"input", Fn::input, 206, 0xBEEF},
        {"input", Fn::input, 101, 65535},
    };
    for (const Row& r : rows) {
        const std::string cmd = std::string("set 1 ") + r.table + " " + std::to_string(r.address) + " " + std::to_string(r.value);
        ASSERT_TRUE(sim.command(cmd)["ok"].asBool()) << cmd;
        EXPECT_EQ(read_one(m.get(), r.fn, r.address), r.value) << cmd;
        EXPECT_EQ(sim.command("dump")["1"][dump_key(r.fn)][std::to_string(r.address)].asInt(), r.value) << cmd;
    }
    // Holding 10 is the first address after the block 6..9.
    EXPECT_TRUE(sim.command("set 1 holding 10 1").isMember("error"));
}

TEST(UnitSim, WritesAreHonoured) {
    SimProcess sim({"--freeze"});
    const Master m = connect(sim.pty(), 1);
    ASSERT_EQ(modbus_write_register(m.get(), 6, 255), 1) << modbus_strerror(errno);
    const uint16_t outputs[] = {10, 20, 30};
    ASSERT_EQ(modbus_write_registers(m.get(), 2000, 3, outputs), 3) << modbus_strerror(errno);
    // Cleared before the relays are written. In manual mode the model leaves relay coils as
    // written, in automatic mode it drives them itself.
    ASSERT_EQ(modbus_write_bit(m.get(), 1, 0), 1) << modbus_strerror(errno);  // manual mode
    const uint8_t relays[] = {0, 1, 0};
    ASSERT_EQ(modbus_write_bits(m.get(), 16, 3, relays), 3) << modbus_strerror(errno);

    const Json::Value d = sim.command("dump")["1"];
    EXPECT_EQ(d["holding"]["6"].asInt(), 255);
    EXPECT_EQ(d["holding"]["2000"].asInt(), 10);
    EXPECT_EQ(d["holding"]["2002"].asInt(), 30);
    EXPECT_EQ(d["coils"]["1"].asInt(), 0);
    EXPECT_EQ(d["coils"]["16"].asInt(), 0);
    EXPECT_EQ(d["coils"]["17"].asInt(), 1);
    EXPECT_EQ(read_block(m.get(), Fn::holding, 2000, 3), (std::vector<int>{10, 20, 30}));

    // Writes outside the map are refused like reads there: illegal data address.
    EXPECT_EQ(modbus_write_register(m.get(), 100, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Covers 2012..2014 while the block ends at 2013: a write that starts inside but runs over the
    // end is refused as well.
    EXPECT_EQ(modbus_write_registers(m.get(), 2012, 3, outputs), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

// The ranges probe block edges from both sides: holding 5..6 starts one too early, 6..10 ends one
// too late, input 20 and 57 come right after the blocks 2..19 and 30..56, and inputs 0..53 ask for
// one bit too many.
TEST(UnitSim, AddressesOutsideTheBlocksAreIllegal) {
    SimProcess sim({"--freeze"});
    const Master m = connect(sim.pty(), 1);
    const Read outside[] = {{Fn::holding, 10, 1}, {Fn::holding, 5, 2},  {Fn::holding, 6, 5}, {Fn::input, 0, 1},
                            {Fn::input, 20, 1},   {Fn::input, 57, 1},   {Fn::coils, 31, 1},  {Fn::inputs, 0, 54}};
    for (const Read& r : outside) {
        EXPECT_TRUE(read_block(m.get(), r.fn, r.start, r.count).empty()) << dump_key(r.fn) << " " << r.start;
        EXPECT_EQ(errno, EMBXILADD) << dump_key(r.fn) << " " << r.start;
    }
}

// One context speaks to both slaves, since modbus_set_slave only changes the address put into
// later requests. The request counts checked near the end depend on each call made here, so an
// added read or write changes them.
TEST(UnitSim, SlavesOnOneLineKeepTheirOwnMaps) {
    SimProcess sim({"--slave", "1", "--slave", "2", "--freeze"});
    const Master one = connect(sim.pty(), 1);
    EXPECT_EQ(read_one(one.get(), Fn::holding, 9), 1);
    modbus_set_slave(one.get(), 2);
    EXPECT_EQ(read_one(one.get(), Fn::holding, 9), 2);

    // Register 6 of slave 2 is changed over the control channel and register 7 over Modbus, so
    // both ways in are checked for leaks into slave 1, which must still show 180 and 20.
    ASSERT_TRUE(sim.command("set 2 holding 6 300")["ok"].asBool());
    EXPECT_EQ(read_one(one.get(), Fn::holding, 6), 300);
    ASSERT_EQ(modbus_write_register(one.get(), 7, 44), 1);
    modbus_set_slave(one.get(), 1);
    EXPECT_EQ(read_one(one.get(), Fn::holding, 6), 180);
    EXPECT_EQ(read_one(one.get(), Fn::holding, 7), 20);

    // Nobody answers for slave 3.
    modbus_set_response_timeout(one.get(), 0, 200000);
    modbus_set_slave(one.get(), 3);
    EXPECT_TRUE(read_block(one.get(), Fn::holding, 6, 1).empty());
    EXPECT_EQ(errno, ETIMEDOUT);

    const Json::Value stats = sim.command("stats");
    // Slave 1 was asked for registers 9, 6 and 7. Slave 2 got reads of 9 and 6 and the write to 7.
    // The unanswered request to slave 3 is the one counted as foreign.
    EXPECT_EQ(stats["requests"]["1"].asInt(), 3);
    EXPECT_EQ(stats["requests"]["2"].asInt(), 3);
    EXPECT_EQ(stats["foreign"].asInt(), 1);
    const Json::Value d = sim.command("dump");
    EXPECT_EQ(d["2"]["holding"]["7"].asInt(), 44);
    EXPECT_EQ(d["1"]["holding"]["7"].asInt(), 20);
}

TEST(UnitSim, AlarmsSwitchOnAndOff) {
    SimProcess sim({"--freeze"});
    const Master m = connect(sim.pty(), 1);
    const std::vector<int> quiet = read_block(m.get(), Fn::inputs, 0, 53);
    // Comparing with 53 zeros also catches a failed read, which would be an empty vector.
    ASSERT_EQ(quiet, std::vector<int>(53, 0));
    ASSERT_TRUE(sim.command("alarms on")["ok"].asBool());
    const std::vector<int> raised = read_block(m.get(), Fn::inputs, 0, 53);
    ASSERT_EQ(raised.size(), 53u);
    for (int di : {0, 1, 10, 40, 50}) EXPECT_EQ(raised[static_cast<std::size_t>(di)], 1) << di;
    EXPECT_EQ(read_one(m.get(), Fn::input, 47), 0x81);
    ASSERT_TRUE(sim.command("alarms off")["ok"].asBool());
    EXPECT_EQ(read_block(m.get(), Fn::inputs, 0, 53), quiet);
    EXPECT_EQ(read_one(m.get(), Fn::input, 47), 0);
}

// Characters have 10 bits without parity (start, 8 data, stop) and 11 with it. The 129 bytes take
// 1290 / 9600 = 134.4 ms in the first row and 1419 / 19200 = 73.9 ms in the second.
TEST(UnitSim, PacingTakesTheTimeOfTheLine) {
    struct Row {
        std::vector<std::string> args;
        int bits;  // per character
        int baud;
    } rows[] = {
        {{"--pace", "--freeze"}, 10, 9600},
        {{"--pace", "--freeze", "--baud", "19200", "--parity", "E"}, 11, 19200},
    };
    for (const Row& r : rows) {
        SimProcess sim(r.args);
        RawLine line(sim.pty());
        const auto start = std::chrono::steady_clock::now();
        // Six bytes are given and send adds the two of the CRC, which makes the 8 counted below.
        line.send({0x01, 0x04, 0x00, 65, 0x00, 58});
        const Bytes answer = line.receive(1s, 50ms);
        // The last byte is in when it arrives, not when the silence after it ends.
        const auto took = std::chrono::steady_clock::now() - start - 50ms;
        // Address, function, byte count and CRC make 5 bytes, the 58 registers another 116.
        ASSERT_EQ(answer.size(), 5u + 2 * 58);
        // Request (8 bytes) and answer (121 bytes) as on a real line.
        const auto line_time = std::chrono::microseconds(1'000'000LL * r.bits * (8 + 121) / r.baud);
        // Only a lower bound, with a tenth of slack: a busy machine may make the answer slower,
        // but it must not come faster than the line allows.
        EXPECT_GE(took, line_time * 9 / 10) << r.baud;
        EXPECT_GT(line.last_reads(), 5) << "bytes arrive one after the other";
    }
}

TEST(UnitSim, DumpOptionPrintsTheMapsAndExits) {
    const SimRun run = run_sim({"--dump", "--slave", "4", "--slave", "9", "--alarms"}, 5s);
    // WEXITSTATUS means something only after WIFEXITED, so a death by signal fails the first half.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const Json::Value d = parse_json(run.out);
    ASSERT_EQ(d.getMemberNames(), (std::vector<std::string>{"4", "9"}));
    for (const char* id : {"4", "9"}) {
        EXPECT_EQ(d[id]["coils"].size(), 31u);
        EXPECT_EQ(d[id]["inputs"].size(), 53u);
        EXPECT_EQ(d[id]["holding"].size(), 29u);
        EXPECT_EQ(d[id]["input"].size(), 112u);
        // Register 9 holds the slave's own number, and asString makes "4" of it for the comparison
        // with the key.
        EXPECT_EQ(d[id]["holding"]["9"].asString(), id);
        EXPECT_EQ(d[id]["inputs"]["0"].asInt(), 1);
    }
}

// Status 2 sets a refused command line apart from a normal end with 0. Empty output shows that
// nothing was announced before the arguments were checked.
TEST(UnitSim, BadArgumentsExitWithUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--parity", "X"}, {"--fault", "crc=2"}, {"--slave", "0"}, {"--bogus"}}) {
        const SimRun run = run_sim(args, 5s);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << args[0] << " " << run.status;
        EXPECT_TRUE(run.out.empty()) << args[0];
    }
}

TEST(UnitSim, EndsCleanlyAndClosesThePty) {
    enum class How { quit, end_of_stdin, sigterm, sigint };
    for (How how : {How::quit, How::end_of_stdin, How::sigterm, How::sigint}) {
        SimProcess sim({});
        // Opened while the simulator still runs: the hangup checked at the end can only be seen on
        // a descriptor that outlives the process.
        RawLine line(sim.pty());
        switch (how) {
        case How::quit: EXPECT_TRUE(sim.command("quit")["ok"].asBool()); break;
        case How::end_of_stdin: sim.close_stdin(); break;
        case How::sigterm: kill(sim.pid(), SIGTERM); break;
        case How::sigint: kill(sim.pid(), SIGINT); break;
        }
        // Waiting for the exit comes before the poll, so the process has given up its side of the
        // pty by then.
        const auto status = sim.wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << static_cast<int>(how);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << static_cast<int>(how) << " " << *status;
        // POLLHUP is reported whether or not it is asked for, so POLLIN alone is enough here.
        pollfd p{line.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        EXPECT_TRUE(p.revents & POLLHUP) << "the pty's master side is closed";
    }
}
