// One poll cycle: twelve reads in a fixed order, each block in its place in the record,
// and the confirmations of control writes.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "record/record_map.h"
#include "support/cycle.h"
#include "standin/DeviceState.h"

namespace {

// A value per table and address, so that every register lands visibly.
std::uint16_t pattern(int table, int address) {
    // Holding registers use table 4 and input registers table 3. Address 262 in table 4 gives
    // 0x4000 + 1834 + 1 = 0x472B, with two different bytes, so swapped bytes would show. The step
    // of 7 keeps neighbours apart, and the cast wraps high addresses to 16 bits.
    return static_cast<std::uint16_t>(table * 0x1000 + address * 7 + 1);
}

// Fills the whole address range, so a read at a wrong address still gets a value, but one that
// does not fit the expected place. Coil address 0 is 1, which makes coil n equal to n % 2 in the
// one-based numbering; every third input is on, starting with address 0.
void fill(support::MemoryUnit& unit) {
    for (int a = 0; a < 65536; ++a) {
        unit.coils[a] = static_cast<std::uint8_t>((a + 1) % 2);
        unit.inputs[a] = static_cast<std::uint8_t>(a % 3 == 0);
        unit.holding[a] = pattern(4, a);
        unit.inputRegisters[a] = pattern(3, a);
    }
}

struct Request {
    std::string op;
    int address;
    int count;
};

// Reduces the journal to the Modbus requests, in the order of the calls. The rfind with position 0
// matches only at the start of the name, so other host calls such as SendSP drop out. The first
// two arguments are the zero-based address and the count.
std::vector<Request> modbus_requests(const standin::Journal& journal) {
    std::vector<Request> requests;
    for (const auto& call : journal.calls)
        if (call.op.rfind("modbus_", 0) == 0)
            requests.push_back({call.op, call.args[0].asInt(), call.args[1].asInt()});
    return requests;
}

TEST(PollCycle, IssuesTheTwelveReadsInOrderAndCompletesOnce) {
    WiredDevice wired;
    fill(wired.unit);
    EXPECT_EQ(wired.cycle(), 12);
    const std::vector<Request> expected = {
        {"modbus_read_bits", 0, 31},           {"modbus_read_input_bits", 0, 53},
        {"modbus_read_registers", 6, 4},       {"modbus_read_registers", 262, 2},
        {"modbus_read_registers", 1000, 9},    {"modbus_read_registers", 2000, 14},
        {"modbus_read_input_registers", 2, 18},  {"modbus_read_input_registers", 30, 27},
        {"modbus_read_input_registers", 65, 58}, {"modbus_read_input_registers", 154, 4},
        {"modbus_read_input_registers", 202, 5}, {"modbus_read_input_registers", 85, 17},
    };
    const auto requests = modbus_requests(standin::journal(wired.device));
    // Stops the test on a different length, because the loop below indexes both lists.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].op, expected[i].op) << i;
        EXPECT_EQ(requests[i].address, expected[i].address) << i;
        EXPECT_EQ(requests[i].count, expected[i].count) << i;
    }
    EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
    // The last read has tag 22, and completing the round does not move the tag further.
    EXPECT_EQ(wired.device.requestTag_, 22);
    EXPECT_TRUE(wired.device.dataReady_);
}

TEST(PollCycle, EveryBlockLandsInItsBytes) {
    WiredDevice wired;
    fill(wired.unit);
    wired.cycle();
    const zel_Data_t& r = wired.device.record_;
    const auto* bytes = record::bytes(r);

    // Coils and inputs: one byte each.
    EXPECT_EQ(bytes[4], 1);                                   // coil 00001
    // The 31 coils take bytes 4 to 34, and the 53 inputs follow at once in bytes 35 to 87.
    for (int n = 1; n <= 31; ++n) EXPECT_EQ(bytes[4 + n - 1], n % 2) << "coil " << n;
    for (int n = 1; n <= 53; ++n) EXPECT_EQ(bytes[35 + n - 1], (n - 1) % 3 == 0) << "input " << n;
    EXPECT_EQ(bytes[87], 52 % 3 == 0);                        // input 10053

    // Registers: reference, record offset of its low byte.
    struct Landing {
        int reference;
        int offset;
    };
    // Mostly the first and last register of each block, so a shifted or shortened block shows at
    // one end. Reference 30102 is listed twice because two reads cover it: the one from 30066 puts
    // it at 236 + 2 * 36 = 308, the one from 30086 at 370 + 2 * 16 = 402.
    const Landing landings[] = {
        {40007, 88},  {40010, 94},  {40263, 96},  {40264, 98},  {41001, 100}, {41009, 116},
        {42001, 118}, {42014, 144}, {30003, 146}, {30020, 180}, {30031, 182}, {30048, 216},
        {30057, 234}, {30066, 236}, {30102, 308}, {30123, 350}, {30155, 352}, {30158, 358},
        {30203, 360}, {30207, 368}, {30086, 370}, {30102, 402},
    };
    for (const Landing& landing : landings) {
        const bool holding = landing.reference >= 40001;
        // Turns the reference into the zero-based address used on the wire: 40263 becomes 262,
        // 30031 becomes 30.
        const int address = landing.reference - (holding ? 40001 : 30001);
        const std::uint16_t value = pattern(holding ? 4 : 3, address);
        EXPECT_EQ(bytes[landing.offset], value & 0xFF) << landing.reference;
        EXPECT_EQ(bytes[landing.offset + 1], value >> 8) << landing.reference;
    }
    // The offsets that the record helpers give agree.
    EXPECT_EQ(record::offset_of(1), 4);
    EXPECT_EQ(record::offset_of(10053), 87);
    EXPECT_EQ(record::offset_of(40010), 94);
    EXPECT_EQ(record::offset_of(30207), 368);
    // Of the two copies of 30102, the helper gives the one in the last block.
    EXPECT_EQ(record::offset_of(30102), 402);
    EXPECT_EQ(record::offset_of(30048), 216);
    // The first holding block ends at 40010, so the next reference has no place in the record and
    // yields -1.
    EXPECT_EQ(record::offset_of(40011), -1);
}

// Bytes that one response changed: outside [first, last] nothing may move.
void expect_only_changed(const std::vector<std::uint8_t>& before,
                         const std::vector<std::uint8_t>& after, int first, int last) {
    for (int i = 0; i < 411; ++i) {
        if (i < first || i > last) {
            EXPECT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    // The block must also change somewhere; otherwise a response that stored nothing would pass.
    bool changed = false;
    for (int i = first; i <= last; ++i) changed |= before[i] != after[i];
    EXPECT_TRUE(changed);
}

TEST(PollCycle, AResponseTouchesOnlyItsBlock) {
    WiredDevice wired;
    fill(wired.unit);
    wired.device.RefreshStatus();
    auto before = wired.record();
    wired.feed(wired.response());
    expect_only_changed(before, wired.record(), 4, 34);

    // One response is already in, so these ten make eleven and leave only the last read open.
    for (int i = 0; i < 10; ++i) wired.feed(wired.response());
    before = wired.record();
    wired.feed(wired.response());  // state 22, then round completion stamps 404..410
    // The last block is 17 registers, 34 bytes from 370 to 403; the seven bytes of the stamp come
    // right behind it.
    expect_only_changed(before, wired.record(), 370, 410);
    EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
}

TEST(PollCycle, RefreshStatusRestartsAtTheCoils) {
    WiredDevice wired;
    // Five answers leave the cycle in the middle, at tag 11 + 5 = 16, with the sixth read
    // outstanding.
    wired.answer_first(5);
    EXPECT_EQ(wired.device.requestTag_, 16);
    // Emptied so that the first call found below belongs to the restart and not to the abandoned
    // cycle.
    standin::journal(wired.device).clear();
    EXPECT_EQ(wired.device.RefreshStatus(), 1);
    EXPECT_EQ(wired.device.requestTag_, 11);
    ASSERT_FALSE(standin::journal(wired.device).calls.empty());
    EXPECT_EQ(standin::journal(wired.device).calls[0].op, "modbus_read_bits");
    // All twelve reads are needed again: the five answers from before the restart do not count
    // towards the new cycle.
    EXPECT_EQ(support::pump(wired.device, wired.link, wired.unit), 12);
    EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
}

TEST(WriteConfirmation, ComparesTheEchoWithTheExpectedValue) {
    struct Row {
        const char* name;
        int tag;
        int expected;
        unsigned short word0;
        unsigned short word1;
        int outcome;
    };
    // Outcome 1 is a match and 3 a mismatch. Tags 206, 500 and 600 compare the first echoed word
    // with the expected value; a coil switched on is echoed as 0xFF00, which is 65280. Tag 210
    // needs 16 in the first word and the expected count in the second, so 16 and 2 against an
    // expected 3 fails, and so does 6 and 3.
    const Row rows[] = {
        {"206 echo equal", 206, 300, 300, 0, 1},
        {"206 echo differs", 206, 300, 301, 0, 3},
        {"600 echo equal", 600, 255, 255, 0, 1},
        {"600 echo differs", 600, 255, 0, 0, 3},
        {"500 coil on", 500, 65280, 65280, 0, 1},
        {"500 coil on, echo off", 500, 65280, 0, 0, 3},
        {"210 three written", 210, 3, 16, 3, 1},
        {"210 two echoed", 210, 3, 16, 2, 3},
        {"210 other function", 210, 3, 6, 3, 3},
    };
    // The payload is handed to the device directly, without a master, so the tag and the response
    // words are set by hand. A matching and a differing echo are both handled to the end: the call
    // returns 0, and Reset is the only host call.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zel device;
        device.requestTag_ = row.tag;
        device.write_ = {control::WriteTag{row.tag}, row.expected, control::kWritePending};
        device.respRegs_[0] = row.word0;
        device.respRegs_[1] = row.word1;
        EXPECT_EQ(device.process_payload(SPModbus::TAB_WRITE_REGISTER, 1), 0);
        EXPECT_EQ(device.write_.outcome, row.outcome);
        EXPECT_EQ(standin::journal(device).ops(), std::vector<std::string>{"Reset"});
        EXPECT_EQ(device.requestTag_, row.tag);
    }
}

TEST(WriteConfirmation, OtherTagsChangeNothing) {
    // Mostly numbers just beside the polling tags 11 to 22 and the write tags 206, 500 and 600,
    // where a range check that is off by one would show.
    for (int tag : {0, 10, 23, 205, 207, 310, 320, 499, 501, 599, 601, 1000}) {
        SCOPED_TRACE(tag);
        zel device;
        device.requestTag_ = tag;
        // Expected value and first word are both 5, so a tag wrongly taken for a write would give
        // outcome 1 instead of staying at -1.
        device.write_ = {control::WriteTag{tag}, 5, control::kWritePending};
        device.respRegs_[0] = 5;
        const auto before = std::vector<std::uint8_t>(record::bytes(device.record_),
                                                      record::bytes(device.record_) + 411);
        EXPECT_EQ(device.process_payload(SPModbus::TAB_HOLDING_REGISTERS, 1), 1);
        EXPECT_EQ(device.write_.outcome, -1);
        EXPECT_TRUE(standin::journal(device).calls.empty());
        EXPECT_EQ(std::vector<std::uint8_t>(record::bytes(device.record_),
                                            record::bytes(device.record_) + 411),
                  before);
    }
}

// A write whose echo comes back through the master confirms it end to end.
TEST(WriteConfirmation, EchoThroughTheMaster) {
    WiredDevice wired;
    // No poll cycle is running here, so the tag that marks the answer as a write confirmation has
    // to be set before the request goes out.
    wired.device.requestTag_ = 206;
    wired.device.write_ = {control::WriteTag::Register, 300, control::kWritePending};
    wired.device.modbus_write_register(262, 300);
    wired.feed(wired.response());
    EXPECT_EQ(wired.device.write_.outcome, 1);
    // The unit must really hold the value as well; the confirmation alone shows only that the echo
    // matched.
    EXPECT_EQ(wired.unit.holding[262], 300);
}

}  // namespace
