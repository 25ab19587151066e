// The decoded header of Modbus RTU frames, and the failed-round text built on it. The frames
// are written out byte by byte with their CRCs, not built by the code under test.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include "standin/FrameHeader.h"
#include "standin/RoundFailure.h"

namespace {

using standin::FrameSide;
using Bytes = std::vector<std::uint8_t>;

// One frame with the sentence expected from decoding it. The side is part of the input because the
// bytes don't carry it: function 16 has a byte count in its request, but its response only echoes
// address and count.
struct HeaderCase {
    const char* name;
    // Whole frame as sent on the line, from the slave address to the two CRC bytes, low byte
    // first. Some cases cut it short or spoil the CRC on purpose.
    Bytes frame;
    FrameSide side;
    const char* text;  // what a person reads
};

// The frame lengths by function and side, as the Modbus application protocol gives them
// (slave and CRC around the PDU), and what a header says of its frame's length.
TEST(FrameLength, FollowsTheProtocolForEveryFunction) {
    // A row gives the three inputs of the length rule and the total it must yield. The rows carry
    // no name, so the trace in the loop below has to identify them.
    struct Row {
        std::uint8_t function;
        FrameSide side;
        // Number of data bytes the frame announces. It is 0 in rows whose length is fixed at 8,
        // where no byte count enters the sum.
        std::size_t byteCount;
        // Total length including slave address and CRC, not just the PDU.
        std::size_t length;
    };
    // A read response is slave, function, byte count, data and two CRC bytes, so function 3 with
    // 20 data bytes gives 3 + 20 + 2 = 25. A multiple write request has address and count before
    // its byte count: 7 + 4 + 2 = 13 for function 16 with 4 bytes. Function 7 stands for a code
    // without a length rule, which must give kUnknown and not a guessed number.
    const Row rows[] = {
        {1, FrameSide::Request, 0, 8},   {1, FrameSide::Response, 4, 9},   {2, FrameSide::Response, 7, 12},
        {3, FrameSide::Request, 0, 8},   {3, FrameSide::Response, 20, 25}, {4, FrameSide::Response, 250, 255},
        {5, FrameSide::Request, 0, 8},   {5, FrameSide::Response, 0, 8},   {6, FrameSide::Response, 0, 8},
        {15, FrameSide::Request, 2, 11}, {16, FrameSide::Request, 4, 13},  {16, FrameSide::Response, 0, 8},
        {7, FrameSide::Request, 0, standin::frame::kUnknown},
    };
    for (const Row& row : rows) {
        // std::to_string promotes the function code to int, so the trace shows a number where
        // streaming the std::uint8_t would print a character.
        SCOPED_TRACE(std::to_string(row.function) + (row.side == FrameSide::Request ? " request" : " response"));
        EXPECT_EQ(standin::frame::length(row.function, row.side, row.byteCount), row.length);
    }

    // The beginning of a frame, as a receiver holds it while bytes are still coming in. It tests
    // that the length is worked out from the prefix alone.
    struct Header {
        const char* name;
        // Only the bytes received so far; the rest of the frame and its CRC are absent on purpose.
        Bytes start;
        FrameSide side;
        std::size_t declared;  // 0: not known yet
    };
    // The cases sit on both sides of the point where the length becomes known. A read response
    // needs its third byte: 0x04 there gives 3 + 4 + 2 = 9. A multiple write request needs its
    // seventh: with six bytes the answer is 0, with 0x04 added it is 7 + 4 + 2 = 13. An exception
    // is settled by two bytes, since the high bit in 0x83 fixes the length at 5. The results 0 and
    // kUnknown must stay distinct: the first waits for more bytes, the second says the function
    // has no known length.
    const Header headers[] = {
        {"one byte", {0x01}, FrameSide::Response, 0},
        {"read response before its byte count", {0x01, 0x03}, FrameSide::Response, 0},
        {"read response", {0x01, 0x03, 0x04}, FrameSide::Response, 9},
        {"exception", {0x01, 0x83}, FrameSide::Response, 5},
        {"write echo", {0x01, 0x06}, FrameSide::Response, 8},
        {"multiple write request before its byte count", {0x01, 0x10, 0x00, 0x00, 0x00, 0x02}, FrameSide::Request, 0},
        {"multiple write request", {0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04}, FrameSide::Request, 13},
        {"unknown function", {0x01, 0x2B, 0x0E}, FrameSide::Response, standin::frame::kUnknown},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.name);
        // The size passed is that of the prefix, so declared_length may not look at a byte count
        // that has not arrived yet.
        EXPECT_EQ(standin::frame::declared_length(h.start.data(), h.start.size(), h.side), h.declared);
    }
}

// Decodes raw bytes and turns the result into text in one go, so a wrong field or a wrong wording
// both show here. Only frames that carry an address print one: a read response starts with its
// byte count, and so its text has no address or reference.
TEST(FrameHeader, NamesWhatEachFrameSays) {
    // The address is printed zero-based as on the wire, followed by the one-based reference with
    // its table digit: address 10 is 00011 for coils and 30011 for input registers. The value
    // 0xFF00 of a single coil write prints as 65280. Broken frames still tell what could be read:
    // byte count 2 declares 3 + 2 + 2 = 7 bytes, so six are reported as a mismatch. Three bytes
    // are "too short" and get no CRC verdict, while the four of the unknown function do.
    const HeaderCase cases[] = {
        {"read coils", {0x01, 0x01, 0x00, 0x0A, 0x00, 0x0D, 0xDD, 0xCD}, FrameSide::Request,
         "slave 1, function 1 (read coils), address 10 (00011), count 13, CRC good"},
        {"read holding registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, FrameSide::Request,
         "slave 1, function 3 (read holding registers), address 0 (40001), count 10, CRC good"},
        {"read input registers", {0x01, 0x04, 0x00, 0x0A, 0x00, 0x01, 0x11, 0xC8}, FrameSide::Request,
         "slave 1, function 4 (read input registers), address 10 (30011), count 1, CRC good"},
        {"write single coil", {0x01, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x8C, 0x3A}, FrameSide::Request,
         "slave 1, function 5 (write single coil), address 0 (00001), value 65280, CRC good"},
        {"write single register", {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}, FrameSide::Request,
         "slave 1, function 6 (write single register), address 1 (40002), value 3, CRC good"},
        {"write multiple coils", {0x01, 0x0F, 0x00, 0x13, 0x00, 0x09, 0x02, 0x15, 0x01, 0x28, 0x8F}, FrameSide::Request,
         "slave 1, function 15 (write multiple coils), address 19 (00020), count 9, byte count 2, CRC good"},
        {"write multiple registers",
         {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x0A, 0xE3, 0xA4}, FrameSide::Request,
         "slave 1, function 16 (write multiple registers), address 1 (40002), count 2, byte count 4, CRC good"},
        {"read response", {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF}, FrameSide::Response,
         "slave 1, function 3 (read holding registers), byte count 2, CRC good"},
        {"bits response", {0x01, 0x01, 0x02, 0x05, 0xCD, 0x7B, 0x39}, FrameSide::Response,
         "slave 1, function 1 (read coils), byte count 2, CRC good"},
        {"write echo", {0x01, 0x10, 0x00, 0x01, 0x00, 0x0A, 0x11, 0xCE}, FrameSide::Response,
         "slave 1, function 16 (write multiple registers), address 1 (40002), count 10, CRC good"},
        {"exception", {0x01, 0x83, 0x02, 0xC0, 0xF1}, FrameSide::Response,
         "slave 1, function 3 (read holding registers), exception 2 (illegal data address), CRC good"},
        {"bad CRC", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCE}, FrameSide::Request,
         "slave 1, function 3 (read holding registers), address 0 (40001), count 10, CRC bad"},
        {"cut short", {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9}, FrameSide::Response,
         "slave 1, function 3 (read holding registers), byte count 2, 6 bytes where the header says 7, CRC bad"},
        {"too short", {0x01, 0x03, 0x02}, FrameSide::Response,
         "slave 1, function 3 (read holding registers), byte count 2, too short (3 bytes)"},
        {"unknown function", {0x01, 0x2B, 0x0E, 0x01}, FrameSide::Response,
         "slave 1, function 43 (unknown), CRC bad"},
        {"empty", {}, FrameSide::Response, "empty"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty case data() may be a null pointer, so the decoder has to go by the size
        // before it reads a byte.
        EXPECT_EQ(standin::describe(standin::decode_frame(c.frame.data(), c.frame.size(), c.side)), c.text);
    }
}

// Checks the decoded fields and the helper functions directly, without the sentence that
// describe() builds from them.
TEST(FrameHeader, ExposesTheFieldsForOtherViews) {
    // Slave 7, function 4 with the exception bit (0x04 + 0x80 = 0x84), exception code 0x0B. The
    // two zero bytes at the end are not the CRC of the first three, yet the other fields must
    // still be filled in.
    const Bytes exception{0x07, 0x84, 0x0B, 0x00, 0x00};
    const standin::FrameHeader h = standin::decode_frame(exception.data(), exception.size(), FrameSide::Response);
    EXPECT_EQ(h.slave, 7);
    // The exception bit is taken off the function code and reported in its own flag, so a reader
    // compares with 4, not 0x84.
    EXPECT_EQ(h.function, 4);
    EXPECT_TRUE(h.exception);
    EXPECT_EQ(h.exceptionCode, 11);
    EXPECT_STREQ(standin::exception_name(h.exceptionCode), "gateway target device failed to respond");
    EXPECT_FALSE(h.crcGood);
    // A code without a name gives a null pointer, not an empty string, so a caller must test the
    // result before printing it.
    EXPECT_EQ(standin::exception_name(7), nullptr);
    // The function picks the table and the zero-based address is raised by one: function 4 at
    // address 2 is 30003, function 2 at address 52 is 10053. A function that belongs to no table
    // gives an empty text.
    EXPECT_EQ(standin::reference(4, 2), "30003");
    EXPECT_EQ(standin::reference(2, 52), "10053");
    EXPECT_EQ(standin::reference(43, 0), "");
}

using standin::ModbusError;

// The exchanges that failed in one round and the line expected for them: one part per exchange,
// joined by "; ", then " | " and a single hint for the whole round.
struct FailureCase {
    const char* name;
    // The cases fill these by position: request, attempts, number of foreign frames dropped, port
    // lost, and as the sixth value whether the adapter echoes. Reordering the members of
    // FailedExchange would change what the cases mean. An attempt is either a bare ModbusError or
    // a pair of ModbusError::Exception and its code.
    std::vector<standin::FailedExchange> failures;
    const char* text;
};

TEST(RoundFailure, NamesTheBlockWhatHappenedAndWhatToCheck) {
    // Address 0 and count 0x1F, which the text shows as 00001 and count 31.
    const Bytes coils{0x01, 0x01, 0x00, 0x00, 0x00, 0x1F, 0x7D, 0xC2};
    // Address 6 and count 4, shown as 40007 and count 4.
    const Bytes holding{0x01, 0x03, 0x00, 0x06, 0x00, 0x04, 0xA4, 0x08};
    // Function 6 writes 0x78 = 120 to address 6. The CRC bytes are plain zeros; the failure text
    // is built from the request's fields and says nothing about its CRC.
    const Bytes setpoint{0x01, 0x06, 0x00, 0x06, 0x00, 0x78, 0x00, 0x00};
    // Attempts that ended alike are folded into one phrase ("CRC error in 2 attempts"), mixed ones
    // are listed in order. The combined cases fix which finding gives the one hint: an echoing
    // adapter goes before an exception, an exception before a truncated frame, a collision before
    // a CRC error, garbage before silence, and a lost port before a timeout. Among several
    // exceptions the first code decides, within one exchange as well as across two: 4 then 2 gives
    // the hint for 4.
    const FailureCase cases[] = {
        {"silence", {{coils, {ModbusError::Timeout, ModbusError::Timeout}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: no answer after 2 attempts | no answer: "
         "check the slave address, baud rate, wiring and termination"},
        {"answers of another slave only", {{coils, {ModbusError::Timeout}, 3, false}},
         "read coils (function 1) from 00001 (address 0), count 31: no answer after 1 attempt; 3 frames of "
         "another slave or request dropped | no answer: check the slave address, baud rate, wiring and termination"},
        {"CRC errors", {{holding, {ModbusError::Crc, ModbusError::Crc}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: CRC error in 2 attempts | "
         "check baud rate and parity"},
        {"garbage then silence", {{holding, {ModbusError::Garbage, ModbusError::Timeout}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: 2 attempts: garbage, no answer | "
         "check baud rate and parity"},
        {"exception", {{holding, {{ModbusError::Exception, 2}}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: exception code 2 (illegal data "
         "address) | the unit does not hold that register: check the unit model"},
        {"a single write", {{setpoint, {{ModbusError::Exception, 3}}, 0, false}},
         "write single register (function 6) at 40007 (address 6), value 120: exception code 3 (illegal data "
         "value) | the unit refused the count or value asked for: check it against the unit's range and register "
         "list"},
        {"the port", {{coils, {ModbusError::Timeout}, 0, true}},
         "read coils (function 1) from 00001 (address 0), count 31: the port was lost | the port is gone: check "
         "the adapter and its cable"},
        {"two blocks, the exception tells most",
         {{coils, {ModbusError::Truncated}, 0, false}, {holding, {{ModbusError::Exception, 1}}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: truncated frame; read holding registers "
         "(function 3) from 40007 (address 6), count 4: exception code 1 (illegal function) | the unit does not "
         "take that function code: check the unit model and its firmware"},
        {"the first exception's code gives the hint",
         {{coils, {{ModbusError::Exception, 4}}, 0, false}, {holding, {{ModbusError::Exception, 2}}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: exception code 4 (server device failure); read "
         "holding registers (function 3) from 40007 (address 6), count 4: exception code 2 (illegal data address) | "
         "the unit failed while handling the request: check the unit itself (its controller and its own alarms)"},
        // Each attempt is told by its own end: a retry answered otherwise keeps the first code.
        {"an exception, then a CRC error",
         {{holding, {{ModbusError::Exception, 4}, ModbusError::Crc}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: 2 attempts: exception code 4 (server "
         "device failure), CRC error | the unit failed while handling the request: check the unit itself (its "
         "controller and its own alarms)"},
        {"silence, then an exception",
         {{holding, {ModbusError::Timeout, {ModbusError::Exception, 6}}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: 2 attempts: no answer, exception code "
         "6 (server device busy) | the unit is busy with a long task: poll it less often or wait until it is done"},
        {"two exception codes, the first gives the hint",
         {{holding, {{ModbusError::Exception, 6}, {ModbusError::Exception, 4}}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: 2 attempts: exception code 6 (server "
         "device busy), exception code 4 (server device failure) | the unit is busy with a long task: poll it less "
         "often or wait until it is done"},
        {"an exception code of no name",
         {{holding, {{ModbusError::Exception, 7}}, 0, false}},
         "read holding registers (function 3) from 40007 (address 6), count 4: exception code 7 (unknown) | the unit "
         "refused the request: check the unit model"},
        {"the adapter echoes the read requests",
         {{coils, {ModbusError::Overlong, ModbusError::Overlong}, 0, false, 0, true}},
         "read coils (function 1) from 00001 (address 0), count 31: over-long frame in 2 attempts | the adapter "
         "echoes what it sends: set serial.localEcho"},
        {"an echo explains the exception behind it",
         {{coils, {ModbusError::Garbage}, 0, false, 0, true}, {holding, {{ModbusError::Exception, 2}}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: garbage; read holding registers (function 3) "
         "from 40007 (address 6), count 4: exception code 2 (illegal data address) | the adapter echoes what it "
         "sends: set serial.localEcho"},
        {"bus collisions", {{coils, {ModbusError::Collision, ModbusError::Collision}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: bus collision in 2 attempts | the echo differs "
         "from the request: another master on the bus, or an adapter that does not echo (then leave "
         "serial.localEcho off)"},
        {"a collision beside corrupt answers",
         {{coils, {ModbusError::Crc}, 0, false}, {holding, {ModbusError::Collision}, 0, false}},
         "read coils (function 1) from 00001 (address 0), count 31: CRC error; read holding registers (function 3) "
         "from 40007 (address 6), count 4: bus collision | the echo differs from the request: another master on "
         "the bus, or an adapter that does not echo (then leave serial.localEcho off)"},
        {"none", {}, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A round without failures must give an empty text, with no separator or hint left
        // standing.
        EXPECT_EQ(standin::failure_text(c.failures), c.text);
    }
}

// A write's retry that ends otherwise keeps what the unit answered: the exception's own code.
TEST(RoundFailure, AFailedWriteTellsTheCodeTheUnitAnswered) {
    // The same write of 120 to 40007 as in the round test, so here only the attempts vary.
    const Bytes setpoint{0x01, 0x06, 0x00, 0x06, 0x00, 0x78, 0x00, 0x00};
    const struct {
        // The exception comes first in one case and last in the other, because the code must be
        // found wherever it stands among the attempts.
        std::vector<standin::FailedAttempt> attempts;
        const char* text;
    } cases[] = {
        {{{ModbusError::Exception, 4}, ModbusError::Crc},
         "the unit did not carry the write out: it answered exception code 4 (server device failure)"},
        {{ModbusError::Timeout, {ModbusError::Exception, 2}},
         "the unit did not carry the write out: it answered exception code 2 (illegal data address), it does not "
         "hold that register"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Members not assigned below keep their defaults, so request and attempts are the only
        // inputs that differ from an empty exchange.
        standin::FailedExchange failed;
        failed.request = setpoint;
        failed.attempts = c.attempts;
        // Unlike the round's line, this text names neither the block nor the other attempts: the
        // CRC error and the timeout don't appear. Code 2 adds a clause of its own about the
        // register, code 4 ends after its name.
        EXPECT_EQ(standin::write_failure_text(failed, false, false), c.text);
    }
}

// Each exception code its own hint; code 2's text is the one the failed-round line always had.
TEST(RoundFailure, EachExceptionCodeHasAHintOfItsOwn) {
    // One row per exception code, with the name and the hint expected for it. The name is null for
    // codes that have none, and these share the general hint, so a hint is there even when a name
    // is not.
    const struct {
        std::uint8_t code;
        const char* name;
        const char* hint;
    } cases[] = {
        {1, "illegal function", "the unit does not take that function code: check the unit model and its firmware"},
        {2, "illegal data address", "the unit does not hold that register: check the unit model"},
        {3, "illegal data value",
         "the unit refused the count or value asked for: check it against the unit's range and register list"},
        {4, "server device failure",
         "the unit failed while handling the request: check the unit itself (its controller and its own alarms)"},
        {5, "acknowledge", "the unit took the request and is still carrying it out: poll it less often"},
        {6, "server device busy", "the unit is busy with a long task: poll it less often or wait until it is done"},
        {8, "memory parity error", "the unit found its own memory faulty: have the unit serviced"},
        {10, "gateway path unavailable", "the gateway has no path to that slave: check the gateway's routing settings"},
        {11, "gateway target device failed to respond",
         "the gateway got no answer from the unit: check the slave address, baud rate and wiring behind the gateway"},
        {0, nullptr, "the unit refused the request: check the unit model"},
        {7, nullptr, "the unit refused the request: check the unit model"},
        {255, nullptr, "the unit refused the request: check the unit model"},
    };
    // Holds std::string, so hints are compared by their text and not by the address of the
    // literal. Twelve rows leave ten entries: nine for the named codes and one shared by 0, 7 and
    // 255. A further named code raises the count by one.
    std::set<std::string> hints;
    for (const auto& c : cases) {
        // Cast to int because a std::uint8_t would be streamed as a character, which is unreadable
        // for codes this low.
        SCOPED_TRACE(static_cast<int>(c.code));
        if (c.name) {
            EXPECT_STREQ(standin::exception_name(c.code), c.name);
        } else {
            EXPECT_EQ(standin::exception_name(c.code), nullptr);
        }
        EXPECT_STREQ(standin::exception_hint(c.code), c.hint);
        // The general look-up by failure kind must pass the code through to the same hint, so that
        // the round's line and a direct look-up can't drift apart.
        EXPECT_STREQ(standin::failure_hint(standin::FailureKind::Exception, c.code), c.hint);
        hints.insert(c.hint);
    }
    EXPECT_EQ(hints.size(), 10u);  // no two named codes share a hint
}

}  // namespace
