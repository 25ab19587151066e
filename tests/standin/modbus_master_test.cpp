// The host's Modbus RTU master at the frame level: CRC, request frames, limits, and the
// reassembly of responses from bytes in any split.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "tests/support/memory_link.h"
#include "host/SPModbus.h"
#include "standin/crc16.h"
#include "standin/DeviceState.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A master that records what reaches process_payload.
struct RecordingMaster : SPModbus {
    int process_payload(tab_type table, unsigned int length) override {
        tables.push_back(table);
        lengths.push_back(length);
        return 0;
    }
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}
    int on_error() override {  // counted; the base's line would fill the test output
        ++errors;
        return 0;
    }

    int errors = 0;
    std::vector<tab_type> tables;
    std::vector<unsigned int> lengths;
};

Bytes with_crc(Bytes frame) {
    support::append_crc(frame);
    return frame;
}

struct MasterTest : ::testing::Test {
    RecordingMaster master;
    support::MemoryLink link;
    void SetUp() override { standin::attach(master, &link); }
    void feed(const Bytes& bytes) {
        Bytes copy = bytes;
        master.process(copy.data(), static_cast<unsigned int>(copy.size()));
    }
};

TEST(Crc16, MatchesPublishedCheckValue) {
    const char* text = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    EXPECT_EQ(standin::crc16(bytes, 9), 0x4B37);
    EXPECT_EQ(support::crc16_table(bytes, 9), 0x4B37);
}

// Request frames, checked against frames published with their CRC where there are such.
TEST_F(MasterTest, BuildsRequestFrames) {
    struct Row {
        const char* name;
        int (*send)(SPModbus&);
        Bytes frame;
    };
    static const unsigned short values[] = {0x000A, 0x0102};
    const Row rows[] = {
        {"read holding 0x10", [](SPModbus& m) { return m.modbus_read_registers(0, 10); },
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},
        {"write register", [](SPModbus& m) { return m.modbus_write_register(1, 3); },
         {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
        {"write coil on", [](SPModbus& m) { return m.modbus_write_bit(0, 1); },
         {0x01, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x8C, 0x3A}},
        {"write coil off", [](SPModbus& m) { return m.modbus_write_bit(16, 0); },
         with_crc({0x01, 0x05, 0x00, 0x10, 0x00, 0x00})},
        {"read coils", [](SPModbus& m) { return m.modbus_read_bits(0, 31); },
         with_crc({0x01, 0x01, 0x00, 0x00, 0x00, 0x1F})},
        {"read inputs", [](SPModbus& m) { return m.modbus_read_input_bits(0, 53); },
         with_crc({0x01, 0x02, 0x00, 0x00, 0x00, 0x35})},
        {"read input registers", [](SPModbus& m) { return m.modbus_read_input_registers(202, 5); },
         with_crc({0x01, 0x04, 0x00, 0xCA, 0x00, 0x05})},
        {"write registers", [](SPModbus& m) { return m.modbus_write_registers(262, 2, values); },
         with_crc({0x01, 0x10, 0x01, 0x06, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.send(master), 0);
        ASSERT_TRUE(link.pending());
        EXPECT_EQ(link.take(), row.frame);
    }
    EXPECT_EQ(standin::counters(master).requests, 8u);
}

TEST_F(MasterTest, RefusesCountsOutsideModbusLimits) {
    static unsigned short values[124] = {};
    const std::vector<std::pair<const char*, int (*)(SPModbus&)>> refused = {
        {"no bits", [](SPModbus& m) { return m.modbus_read_bits(0, 0); }},
        {"2001 bits", [](SPModbus& m) { return m.modbus_read_input_bits(0, 2001); }},
        {"126 registers", [](SPModbus& m) { return m.modbus_read_registers(0, 126); }},
        {"past the last address", [](SPModbus& m) { return m.modbus_read_input_registers(65530, 7); }},
        {"negative address", [](SPModbus& m) { return m.modbus_read_registers(-1, 1); }},
        {"124 written", [](SPModbus& m) { return m.modbus_write_registers(0, 124, values); }},
        {"none written", [](SPModbus& m) { return m.modbus_write_registers(0, 0, values); }},
        {"value over 16 bits", [](SPModbus& m) { return m.modbus_write_register(0, 65536); }},
    };
    for (const auto& [name, send] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(master), -1);
        EXPECT_FALSE(link.pending());
    }
    EXPECT_EQ(standin::counters(master).refused, refused.size());
    EXPECT_EQ(standin::counters(master).requests, 0u);
    // The limits themselves are allowed.
    EXPECT_EQ(master.modbus_read_bits(0, 2000), 0);
    EXPECT_EQ(master.modbus_read_registers(65411, 125), 0);
    EXPECT_EQ(master.modbus_write_registers(0, 123, values), 0);
}

// A register response reaches process_payload whatever the split, in host order.
TEST_F(MasterTest, ReassemblesAResponseInAnySplit) {
    const Bytes response = with_crc({0x01, 0x04, 0x04, 0x12, 0x34, 0xFF, 0x00});
    const std::vector<std::vector<std::size_t>> splits = {
        {7 + 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 7}, {3, 3, 3}, {8, 1}};
    for (const auto& split : splits) {
        master.tables.clear();
        master.modbus_read_input_registers(154, 2);
        link.take();
        std::size_t at = 0;
        for (std::size_t piece : split) {
            feed(Bytes(response.begin() + static_cast<long>(at), response.begin() + static_cast<long>(at + piece)));
            at += piece;
        }
        ASSERT_EQ(master.tables.size(), 1u);
        EXPECT_EQ(master.tables[0], SPModbus::TAB_INPUT_REGISTERS);
        EXPECT_EQ(master.lengths[0], 2u);
        EXPECT_EQ(master.respRegs_[0], 0x1234);
        EXPECT_EQ(master.respRegs_[1], 0xFF00);
    }
    EXPECT_EQ(standin::counters(master).good, splits.size());
}

TEST_F(MasterTest, UnpacksBitsFirstRequestedFirst) {
    master.modbus_read_bits(0, 10);
    link.take();
    feed(with_crc({0x01, 0x01, 0x02, 0b10100101, 0b00000010}));
    ASSERT_EQ(master.tables.size(), 1u);
    const unsigned char expected[10] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(master.respBits_, expected, 10), 0);
}

// Noise in front of a frame is skipped and counted; the frame still arrives.
TEST_F(MasterTest, SkipsLeadingGarbage) {
    master.modbus_read_registers(6, 1);
    link.take();
    Bytes bytes = {0x00, 0xFF, 0x01, 0x83};
    const Bytes frame = with_crc({0x01, 0x03, 0x02, 0x00, 0xFA});
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    feed(bytes);
    ASSERT_EQ(master.tables.size(), 1u);
    EXPECT_EQ(master.respRegs_[0], 250);
    EXPECT_EQ(standin::counters(master).garbage, 1u);
}

// Behind garbage that itself looks like frames of our slave, the earliest start whose
// frame ends at the last byte and has a good CRC wins; noise of the slave's own address up
// to the frame's length still lets it through.
TEST_F(MasterTest, ResynchronisesOnTheEarliestGoodFrame) {
    const Bytes answer = with_crc({0x01, 0x03, 0x02, 0x00, 0x2A});
    const Bytes exception = with_crc({0x01, 0x83, 0x02});
    struct Row {
        const char* name;
        Bytes noise;
        const Bytes* frame;
        unsigned int payloads, exceptions;
    };
    // A read header at 1 whose length ends where the exception ends, with a bad CRC.
    const Bytes overlapping = {0x00, 0x01, 0x03, 0x07, 0x11, 0x22, 0x33, 0x44};
    const Row rows[] = {
        {"two starts end together, the first with a bad CRC", overlapping, &exception, 0, 1},
        {"the slave's address up to the longest frame", Bytes(standin::Master::kMaxFrame - 7, 0x01), &answer, 1, 0},
        {"headers of every length in front", [] {
             Bytes noise;
             for (std::uint8_t n = 0; noise.size() + 3 < 240; ++n) noise.insert(noise.end(), {0x01, 0x03, n});
             return noise;
         }(), &answer, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingMaster fresh;
        standin::attach(fresh, &link);
        fresh.modbus_read_registers(6, 1);
        link.take();
        Bytes bytes = row.noise;
        bytes.insert(bytes.end(), row.frame->begin(), row.frame->end());
        ASSERT_LE(bytes.size(), standin::Master::kMaxFrame);
        for (std::uint8_t byte : bytes) fresh.process(&byte, 1);
        EXPECT_EQ(fresh.tables.size(), row.payloads);
        EXPECT_EQ(standin::counters(fresh).exceptions, row.exceptions);
        EXPECT_EQ(standin::counters(fresh).garbage, 1u);
        EXPECT_FALSE(standin::awaiting_response(fresh));
        if (row.payloads == 1) {
            EXPECT_EQ(fresh.respRegs_[0], 42);
        }
    }
}

// Write echoes hand the echoed value (5, 6) or function and count (16) to the device
// without judging them.
TEST_F(MasterTest, PassesWriteEchoesOn) {
    master.modbus_write_bit(16, 1);
    feed(link.take());
    EXPECT_EQ(master.respRegs_[0], 0xFF00);

    master.modbus_write_register(262, 300);
    feed(with_crc({0x01, 0x06, 0x01, 0x06, 0x00, 0x07}));  // another value echoed
    EXPECT_EQ(master.respRegs_[0], 7);

    static const unsigned short values[] = {1, 2, 3};
    master.modbus_write_registers(100, 3, values);
    link.take();
    feed(with_crc({0x01, 0x10, 0x00, 0x64, 0x00, 0x02}));
    EXPECT_EQ(master.respRegs_[0], 16);
    EXPECT_EQ(master.respRegs_[1], 2);
    EXPECT_EQ(master.tables.size(), 3u);

    // An echo for another address is no answer to this write.
    master.modbus_write_register(9, 1);
    feed(with_crc({0x01, 0x06, 0x00, 0x08, 0x00, 0x01}));
    EXPECT_EQ(master.tables.size(), 3u);
    EXPECT_EQ(standin::counters(master).badEcho, 1u);
    EXPECT_TRUE(standin::awaiting_response(master));
}

// Bytes left over from an earlier exchange never count for the next one.
TEST_F(MasterTest, DiscardsStaleBytesAtTheNextRequest) {
    master.modbus_read_registers(6, 1);
    feed({0x01, 0x03});  // the start of a response; the line moves on without a timeout
    master.modbus_read_registers(7, 1);
    EXPECT_EQ(standin::counters(master).stale, 2u);
    feed({0x02, 0x00, 0xFA});  // the rest of the old frame arrives late: no frame of its own
    feed(with_crc({0x01, 0x03, 0x02, 0x00, 0x2A}));
    ASSERT_EQ(master.tables.size(), 1u);
    EXPECT_EQ(master.respRegs_[0], 42);

    feed({0x01, 0x02, 0x03});  // nothing is outstanding now
    EXPECT_EQ(standin::counters(master).stale, 5u);
    EXPECT_EQ(master.tables.size(), 1u);
}

TEST_F(MasterTest, ClassifiesWhatTheTimeoutEnds) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::uint32_t standin::ModbusCounters::*counter;
    };
    const Row rows[] = {
        {"nothing", {}, &standin::ModbusCounters::timeouts},
        {"our frame cut short", {0x01, 0x03}, &standin::ModbusCounters::truncated},
        {"our frame with a bad CRC", {0x01, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}, &standin::ModbusCounters::crcErrors},
        {"noise", {0x7E, 0x13, 0x00}, &standin::ModbusCounters::garbage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const standin::ModbusCounters before = standin::counters(master);
        master.modbus_read_registers(6, 1);
        feed(row.bytes);
        standin::master(master).response_timeout();
        EXPECT_EQ(standin::counters(master).*row.counter, before.*row.counter + 1);
        EXPECT_EQ(standin::counters(master).badFrames() + standin::counters(master).timeouts,
                  before.badFrames() + before.timeouts + 1);
        EXPECT_FALSE(standin::awaiting_response(master));
    }
    EXPECT_TRUE(master.tables.empty());
}

TEST_F(MasterTest, ResendsTheLastRequest) {
    EXPECT_EQ(standin::master(master).resend_request(), -1);
    master.modbus_read_registers(6, 4);
    const Bytes first = link.take();
    standin::master(master).response_timeout();
    EXPECT_EQ(standin::counters(master).timeouts, 1u);
    EXPECT_FALSE(standin::awaiting_response(master));
    EXPECT_EQ(standin::master(master).resend_request(), 0);
    EXPECT_TRUE(standin::awaiting_response(master));
    EXPECT_EQ(link.take(), first);
    EXPECT_EQ(standin::counters(master).requests, 2u);
}

// What the master reports of each attempt's end, as one line: "timeout 1/2 retry, answer 2/2".
struct EndsHeard : standin::ExchangeListener {
    std::string ends;
    int droppedFrames = 0;
    void dropped(std::size_t, const standin::DroppedFrame&) override { ++droppedFrames; }
    void ended(std::size_t, const standin::ExchangeEnd& end) override {
        const char* kind = end.error == standin::ModbusError::None      ? "answer"
                           : end.error == standin::ModbusError::Timeout ? "timeout"
                           : end.error == standin::ModbusError::Crc     ? "crc"
                           : end.error == standin::ModbusError::Exception ? "exception"
                                                                       : "other";
        if (!ends.empty()) ends += ", ";
        ends += std::string(kind) + " " + std::to_string(end.attempt) + "/" + std::to_string(end.attempts) +
                (end.final ? "" : " retry");
        if (end.dropped > 0) ends += " dropped " + std::to_string(end.dropped);
    }
};

// The device hears once of an exchange, when it is given up after its last attempt: not of
// an attempt that a retry follows, not of a frame dropped while the answer is awaited.
// Each attempt the line makes ends in the one event the master reports.
TEST_F(MasterTest, ReportsTheEndOfEachAttemptAndTheDeviceOnlyOfTheLast) {
    // Exception responses by their code: 1 illegal function, 2 illegal data address,
    // 3 illegal data value, 4 server device failure, 5 acknowledge, 6 server busy.
    enum Step { Answer, Silence, BadCrc, ForeignFrame, GarbageThenAnswer, Exception, Exception1, Exception3,
                DeviceFailure4, Acknowledge5, Busy6 };
    struct Row {
        const char* name;
        int retries;
        std::vector<Step> attempts;  // what comes at each attempt, in order
        int errors;
        std::size_t payloads;
        const char* ends;
    };
    const Row rows[] = {
        {"answered at once", 1, {Answer}, 0, 1, "answer 1/2"},
        {"first attempt times out, the retry is answered", 1, {Silence, Answer}, 0, 1,
         "timeout 1/2 retry, answer 2/2"},
        {"a bad CRC, the retry is answered", 1, {BadCrc, Answer}, 0, 1, "crc 1/2 retry, answer 2/2"},
        {"every attempt times out", 1, {Silence, Silence}, 1, 0, "timeout 1/2 retry, timeout 2/2"},
        {"every attempt of three times out", 2, {Silence, BadCrc, Silence}, 1, 0,
         "timeout 1/3 retry, crc 2/3 retry, timeout 3/3"},
        {"no retries, a timeout", 0, {Silence}, 1, 0, "timeout 1/1"},
        {"another slave's frame is dropped, the answer follows", 1, {ForeignFrame}, 0, 1, "answer 1/2 dropped 1"},
        {"garbage in front of the answer", 1, {GarbageThenAnswer}, 0, 1, "answer 1/2"},
        {"an exception is the unit's answer: no retry", 3, {Exception}, 1, 0, "exception 1/4"},
        {"illegal function: no retry", 3, {Exception1}, 1, 0, "exception 1/4"},
        {"illegal data value: no retry", 3, {Exception3}, 1, 0, "exception 1/4"},
        // Busy and the like mean "ask again later": asked again like a timeout.
        {"server busy, the retry is answered", 1, {Busy6, Answer}, 0, 1, "exception 1/2 retry, answer 2/2"},
        {"acknowledge, the retry is answered", 1, {Acknowledge5, Answer}, 0, 1, "exception 1/2 retry, answer 2/2"},
        {"a device failure that passes", 1, {DeviceFailure4, Answer}, 0, 1, "exception 1/2 retry, answer 2/2"},
        {"busy, then a timeout, then busy: the retries are one budget", 2, {Busy6, Silence, Busy6}, 1, 0,
         "exception 1/3 retry, timeout 2/3 retry, exception 3/3"},
        {"busy, then an illegal address ends it", 3, {Busy6, Exception}, 1, 0, "exception 1/4 retry, exception 2/4"},
        {"no retries, busy", 0, {Busy6}, 1, 0, "exception 1/1"},
    };
    const Bytes answer = with_crc({0x01, 0x03, 0x02, 0x00, 0x2A});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingMaster fresh;
        EndsHeard heard;
        standin::attach(fresh, &link);
        standin::master(fresh).retries = row.retries;
        standin::master(fresh).listen(&heard);
        fresh.modbus_read_registers(6, 1);
        for (std::size_t i = 0; i < row.attempts.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(standin::master(fresh).retry_due());
                EXPECT_EQ(fresh.errors, 0);
                ASSERT_EQ(standin::master(fresh).resend_request(), 0);
            }
            link.take();
            Bytes bytes;
            switch (row.attempts[i]) {
                case Answer: bytes = answer; break;
                case Silence: break;
                case BadCrc: bytes = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}; break;
                case ForeignFrame:
                    bytes = with_crc({0x02, 0x03, 0x02, 0x00, 0x01});
                    bytes.insert(bytes.end(), answer.begin(), answer.end());
                    break;
                case GarbageThenAnswer:
                    bytes = {0x7E, 0x13};
                    bytes.insert(bytes.end(), answer.begin(), answer.end());
                    break;
                case Exception: bytes = with_crc({0x01, 0x83, 0x02}); break;
                case Exception1: bytes = with_crc({0x01, 0x83, 0x01}); break;
                case Exception3: bytes = with_crc({0x01, 0x83, 0x03}); break;
                case DeviceFailure4: bytes = with_crc({0x01, 0x83, 0x04}); break;
                case Acknowledge5: bytes = with_crc({0x01, 0x83, 0x05}); break;
                case Busy6: bytes = with_crc({0x01, 0x83, 0x06}); break;
            }
            for (std::uint8_t byte : bytes) fresh.process(&byte, 1);
            standin::master(fresh).response_timeout();  // ends an attempt still awaited
        }
        EXPECT_EQ(fresh.errors, row.errors);
        EXPECT_EQ(fresh.tables.size(), row.payloads);
        EXPECT_EQ(heard.ends, row.ends);
        EXPECT_FALSE(standin::master(fresh).retry_due());
        EXPECT_FALSE(standin::awaiting_response(fresh));
    }
}

// Retries after an exception are counted by its code, and only those sent.
TEST_F(MasterTest, CountsTheRetriesAfterAnExceptionByItsCode) {
    standin::master(master).retries = 3;
    master.modbus_read_registers(6, 1);
    for (const std::uint8_t code : {6, 6, 5}) {
        link.take();
        for (std::uint8_t byte : with_crc({0x01, 0x83, code})) master.process(&byte, 1);
        ASSERT_TRUE(standin::master(master).retry_due());
        ASSERT_EQ(standin::master(master).resend_request(), 0);
    }
    link.take();
    standin::master(master).response_timeout();  // the last attempt goes unanswered
    EXPECT_FALSE(standin::master(master).retry_due());
    const standin::ModbusCounters& counters = standin::counters(master);
    EXPECT_EQ(counters.retriesAfterException[6], 2u);
    EXPECT_EQ(counters.retriesAfterException[5], 1u);
    EXPECT_EQ(counters.retriesAfterException[4], 0u);
    EXPECT_EQ(counters.exceptionByCode[6], 2u);
    EXPECT_EQ(counters.requests, 4u);
}

// The line gives an exchange up without its retry (the port is gone, the line stops): the
// device hears of it then, once.
TEST_F(MasterTest, AnExchangeGivenUpIsReportedOnce) {
    standin::master(master).retries = 2;
    master.modbus_read_registers(6, 1);
    standin::master(master).response_timeout();
    EXPECT_EQ(master.errors, 0);
    standin::master(master).give_up();
    standin::master(master).give_up();
    EXPECT_EQ(master.errors, 1);
    EXPECT_FALSE(standin::master(master).retry_due());

    master.modbus_read_registers(6, 1);
    standin::master(master).abandon();  // retries were left: given up all the same
    EXPECT_EQ(master.errors, 2);
    EXPECT_FALSE(standin::master(master).retry_due());
}

TEST(MasterSettings, ReadsAndValidatesTheModbusSection) {
    RecordingMaster master;
    Json::Value settings;
    settings["modbus"]["slave"] = 7;
    settings["modbus"]["timeoutMs"] = 250;
    settings["modbus"]["retries"] = 3;
    master.InitSetting(settings);
    EXPECT_EQ(master.slaveAddress_, 7);
    EXPECT_EQ(standin::master(master).responseTimeoutMs, 250);
    EXPECT_EQ(standin::master(master).retries, 3);

    settings["modbus"]["slave"] = 248;
    EXPECT_THROW(master.InitSetting(settings), std::invalid_argument);
    settings["modbus"]["slave"] = "1";
    EXPECT_THROW(master.InitSetting(settings), std::invalid_argument);
}

}  // namespace

namespace {

// What the line waits for by time once an answer has begun: the bytes its frame still
// needs by the header that has come (read of 10 registers: 5 + 20 bytes).
TEST_F(MasterTest, SaysHowManyBytesTheFrameInHandStillNeeds) {
    struct Row {
        const char* name;
        Bytes first;  // the bytes of the answer received so far
        std::size_t toCome;
    };
    const Row rows[] = {
        {"nothing yet", {}, 25},
        {"the slave", {0x01}, 24},
        {"slave and function", {0x01, 0x03}, 23},
        {"the header", {0x01, 0x03, 0x14}, 22},
        {"an exception's function", {0x01, 0x83}, 3},
        {"an exception but its CRC", {0x01, 0x83, 0x02}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingMaster fresh;
        support::MemoryLink line;
        standin::attach(fresh, &line);
        ASSERT_EQ(fresh.modbus_read_registers(0, 10), 0);
        if (!row.first.empty()) {
            Bytes copy = row.first;
            fresh.process(copy.data(), static_cast<unsigned int>(copy.size()));
        }
        EXPECT_EQ(standin::master(fresh).bytes_to_come(), row.toCome);
    }
    EXPECT_EQ(standin::master(master).bytes_to_come(), 0u) << "no request, nothing to come";
}

}  // namespace
