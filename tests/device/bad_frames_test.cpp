// Responses that are not the answer to the outstanding read never reach the record:
// each is counted as its own kind, and the next cycle completes.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "support/cycle.h"
#include "standin/DeviceState.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Counter = std::uint32_t standin::ModbusCounters::*;

// Takes the frame by value, so the checksum is appended to a copy and the caller's bytes stay as
// they were.
Bytes with_crc(Bytes frame) {
    support::append_crc(frame);
    return frame;
}

// Drops the two checksum bytes so that a field can be changed and the frame sealed again with
// with_crc. The frame must hold at least two bytes.
Bytes without_crc(const Bytes& frame) { return Bytes(frame.begin(), frame.end() - 2); }

// A read-input-registers response of `registers` values.
Bytes input_response(std::uint8_t slave, std::uint8_t function, int registers, int extraBytes = 0) {
    // The byte count announces only the registers: 27 of them give 54. Any extraBytes follow the
    // announced data but are still covered by the checksum, so an over-long frame differs from a
    // good one in its length and not in a broken CRC.
    Bytes frame = {slave, function, static_cast<std::uint8_t>(2 * registers)};
    for (int i = 0; i < 2 * registers + extraBytes; ++i) frame.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return with_crc(frame);
}

// One kind of bad answer. The bytes are built from the good answer to the outstanding read, and
// the counter is a pointer to member, so the test can read the same field in the counts before and
// after.
struct Case {
    std::string name;
    std::function<Bytes(const Bytes& good)> bytes;
    bool timeout;  // the response timeout runs out afterwards
    Counter counter;
};

// The cycle is stopped in state 18: it awaits input registers 30031..30057 (27 values);
// the state before read 30003..30020 (18 values) with the same function.
std::vector<Case> cases() {
    // Each row should trip one check alone. The rows for another slave or function therefore get a
    // fresh CRC after the changed byte, as otherwise they would count as CRC errors. The late
    // frame is well formed too and is told apart only by its length: 18 values announce 36 bytes
    // where 54 are awaited.
    std::vector<Case> rows = {
        {"crc error", [](const Bytes& good) { Bytes b = good; b.back() ^= 0xFF; return b; }, true,
         &standin::ModbusCounters::crcErrors},
        {"other slave", [](const Bytes& good) { Bytes b = without_crc(good); b[0] = 2; return with_crc(b); },
         true, &standin::ModbusCounters::otherSlave},
        {"other function", [](const Bytes& good) { Bytes b = without_crc(good); b[1] = 3; return with_crc(b); },
         true, &standin::ModbusCounters::otherFunction},
        {"short byte count", [](const Bytes&) { return input_response(1, 4, 26); }, true,
         &standin::ModbusCounters::badByteCount},
        {"truncated", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 20); }, true,
         &standin::ModbusCounters::truncated},
        {"over-long", [](const Bytes&) { return input_response(1, 4, 27, 2); }, true,
         &standin::ModbusCounters::overlong},
        {"garbage only", [](const Bytes&) { return Bytes{0x55, 0xAA, 0x13, 0x37, 0x00}; }, true,
         &standin::ModbusCounters::garbage},
        {"late frame of the previous read", [](const Bytes&) { return input_response(1, 4, 18); }, true,
         &standin::ModbusCounters::badByteCount},
        {"no answer", [](const Bytes&) { return Bytes{}; }, true, &standin::ModbusCounters::timeouts},
    };
    // An exception answer carries the function with its high bit set, 0x04 | 0x80 = 0x84, then the
    // code. It ends the wait by itself, so no timeout follows. The code is captured by value
    // because the lambda is called after the loop has ended.
    for (std::uint8_t code = 1; code <= 6; ++code)
        rows.push_back({"exception " + std::to_string(code),
                        [code](const Bytes&) { return with_crc({0x01, 0x84, code}); }, false,
                        &standin::ModbusCounters::exceptions});
    return rows;
}

TEST(BadFrames, NeverReachTheRecordAndAreCountedByKind) {
    for (const Case& row : cases()) {
        SCOPED_TRACE(row.name);
        WiredDevice wired;
        // The value shows its address: input register 30031 is address 30 and holds 0x501E.
        for (int a = 0; a < 300; ++a) wired.unit.inputRegisters[a] = static_cast<std::uint16_t>(0x5000 + a);
        // A cycle starts at tag 11, and each answer moves it on by one: 11 + 7 = 18.
        wired.answer_first(7);
        ASSERT_EQ(wired.device.requestTag_, 18);
        const Bytes good = wired.response();
        const auto before = wired.record();
        // A copy, so that the later counts can be compared with it.
        const standin::ModbusCounters counted = standin::counters(wired.device);

        wired.feed(row.bytes(good));
        if (row.timeout) standin::master(wired.device).response_timeout();

        EXPECT_EQ(wired.record(), before);
        // The tag stays on the failed read, and below no further request is pending: a bad answer
        // stops the cycle instead of moving on to the next block.
        EXPECT_EQ(wired.device.requestTag_, 18);
        EXPECT_EQ(standin::counters(wired.device).*row.counter, counted.*row.counter + 1);
        EXPECT_EQ(standin::counters(wired.device).good, counted.good);
        EXPECT_FALSE(standin::awaiting_response(wired.device));
        EXPECT_FALSE(wired.link.pending());
        EXPECT_EQ(standin::state(wired.device).sendSpCount, 0u);
        if (row.counter == &standin::ModbusCounters::exceptions) {
            // Byte 2 of the exception frame is the code, which is also the index into the counts
            // by code.
            EXPECT_EQ(standin::counters(wired.device).exceptionByCode[row.bytes(good)[2]], 1u);
        }

        // The next cycle starts over and completes.
        EXPECT_EQ(wired.cycle(), 12);
        EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
        EXPECT_EQ(record::le16(wired.device.record_, 182), 0x5000 + 30);  // 30031 now in place
    }
}

// Noise in front of the answer is counted and skipped: the answer behind it still lands.
TEST(BadFrames, LeadingGarbageIsSkipped) {
    WiredDevice wired;
    for (int a = 0; a < 300; ++a) wired.unit.inputRegisters[a] = static_cast<std::uint16_t>(0x5000 + a);
    wired.answer_first(7);
    // The third noise byte equals the slave address but is not followed by function 4, so the
    // address alone must not be taken for the start of a frame. All four bytes count as one
    // garbage event.
    Bytes bytes = {0x00, 0x55, 0x01, 0xAA};
    const Bytes good = wired.response();
    bytes.insert(bytes.end(), good.begin(), good.end());
    wired.feed(bytes);
    EXPECT_EQ(standin::counters(wired.device).garbage, 1u);
    EXPECT_EQ(record::le16(wired.device.record_, 182), 0x5000 + 30);
    EXPECT_EQ(wired.device.requestTag_, 19);
    // Eight of the twelve reads are answered by now, so the pump has the four of tags 19 to 22
    // left.
    EXPECT_EQ(support::pump(wired.device, wired.link, wired.unit), 4);
    EXPECT_EQ(standin::state(wired.device).sendSpCount, 1u);
}

}  // namespace
