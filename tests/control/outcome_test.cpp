// The host's own commands: they learn the last write's outcome and are passed on; and the
// log line every command starts with.
#include <algorithm>
#include <iterator>
#include "command_fixture.h"
#include "standin/DeviceState.h"

namespace {

// One write of each command, each awaiting its echo once sent.
struct Write {
    int command;
    std::vector<std::uint16_t> words;  // or
    const char* text;
};
const Write kWrites[] = {
    {206, {6, 255}, nullptr},
    {210, {6, 255, 10}, nullptr},
    {310, {}, R"({"signal_id":"ZEL_AO_40007","SetValue":25.5})"},
    {320, {}, "140800280010"},
};

class OutcomeQuery : public CommandTest {
protected:
    void send_write(const Write& write) {
        if (write.text != nullptr) send(write.command, write.text);
        else send_words(write.command, write.words);
    }
};

TEST_F(OutcomeQuery, ReportsEachStateOfTheLastWrite) {
    EXPECT_EQ(outcome(), -1);  // nothing written yet
    EXPECT_EQ(send_words(206, {6, 255}), 0);
    EXPECT_EQ(outcome(), -1);  // echo not yet back
    answer();
    EXPECT_EQ(outcome(), 1);
    send(310, R"({"signal_id":"ZEL_AO_40007","SetValue":99})");
    EXPECT_EQ(outcome(), 3);
}

// The query is forwarded with the caller's arguments, outActual already set.
TEST_F(OutcomeQuery, IsForwardedUnchanged) {
    device.write_.outcome = 3;
    const std::string in = "host's own";
    unsigned char out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(device.DeviceIoControl(4242, in.data(), static_cast<int>(in.size()), out, 6, outActual),
              kBaseResult);
    EXPECT_EQ(outActual, 4);
    std::int32_t value = 0;
    std::memcpy(&value, out, sizeof value);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(out[4], 9);
    ASSERT_EQ(forwarded(), 1);
    const Json::Value& args = last("DeviceIoControl")->args;
    EXPECT_EQ(args[0].asInt(), 4242);
    EXPECT_EQ(args[1].asString(), standin::hex(reinterpret_cast<const unsigned char*>(in.data()), in.size()));
    EXPECT_EQ(args[2].asInt(), static_cast<int>(in.size()));
    EXPECT_TRUE(args[3].asBool());
    EXPECT_EQ(args[4].asInt(), 6);
    EXPECT_EQ(args[5].asInt(), 4);
    EXPECT_EQ(device.write_.outcome, 3);
}

TEST_F(OutcomeQuery, WithoutRoomNothingIsWritten) {
    device.write_.outcome = 1;
    struct Room {
        bool buffer;
        int outLength;
    };
    for (const Room& room : {Room{true, 3}, Room{true, 0}, Room{true, -4}, Room{false, 4}}) {
        SCOPED_TRACE(room.outLength);
        unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        outActual = -99;
        standin::journal(device).clear();
        EXPECT_EQ(device.DeviceIoControl(5, nullptr, 0, room.buffer ? out : nullptr, room.outLength,
                                         outActual),
                  kBaseResult);
        EXPECT_EQ(outActual, 0);
        EXPECT_EQ(std::count(std::begin(out), std::end(out), 9), 8);
        ASSERT_EQ(forwarded(), 1);
        EXPECT_EQ(last("DeviceIoControl")->args[4].asInt(), room.outLength);
    }
}

// A write is failed only when its exchange is given up: an exception answer, or every
// attempt without an answer, with the master's error line once. A frame dropped while the
// echo is still awaited, or a failed attempt whose retry gets the echo, leaves it pending
// until the echo confirms it: never failed in between.
TEST_F(OutcomeQuery, AWriteIsFailedOnlyWhenItsExchangeIsGivenUp) {
    enum class End { Exception, EveryAttemptTimedOut, ForeignFrameThenEcho, TimeoutThenRetryEcho };
    struct Ending {
        const char* name;
        End end;
        const char* errorLines;  // printed by the failed attempt or dropped frame
        int afterFailure;        // outcome right after it
        int final;               // outcome once the exchange is over
    };
    const Ending endings[] = {
        {"exception answer", End::Exception, "SPModbus get error\n", 3, 3},
        {"every attempt timed out", End::EveryAttemptTimedOut, "", -1, 3},
        {"another slave's frame, then the echo", End::ForeignFrameThenEcho, "", -1, 1},
        {"a timeout, then the retry's echo", End::TimeoutThenRetryEcho, "", -1, 1},
    };
    standin::master(device).retries = 1;
    for (const Write& write : kWrites) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::to_string(write.command) + ", " + ending.name);
            device.write_.outcome = 1;  // the previous write's
            send_write(write);
            ASSERT_EQ(device.write_.outcome, -1);
            ASSERT_TRUE(wired.link.pending());
            std::vector<std::uint8_t> request = wired.link.take();
            testing::internal::CaptureStdout();
            switch (ending.end) {
                case End::Exception: {
                    std::vector<std::uint8_t> refusal{1, static_cast<std::uint8_t>(request[1] | 0x80), 2};
                    support::append_crc(refusal);
                    wired.feed(refusal);
                    break;
                }
                case End::EveryAttemptTimedOut:
                case End::TimeoutThenRetryEcho:
                    standin::master(device).response_timeout();
                    break;
                case End::ForeignFrameThenEcho: {
                    std::vector<std::uint8_t> foreign = wired.unit.answer(request);
                    foreign[0] = 2;
                    foreign.resize(foreign.size() - 2);
                    support::append_crc(foreign);
                    wired.feed(foreign);
                    break;
                }
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), ending.errorLines);
            EXPECT_EQ(outcome(), ending.afterFailure);
            if (ending.end == End::TimeoutThenRetryEcho || ending.end == End::EveryAttemptTimedOut) {
                ASSERT_EQ(standin::master(device).resend_request(), 0);
                if (wired.link.pending()) request = wired.link.take();
            }
            testing::internal::CaptureStdout();
            if (ending.end == End::EveryAttemptTimedOut) standin::master(device).response_timeout();
            else if (ending.end != End::Exception) wired.feed(wired.unit.answer(request));
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      ending.end == End::EveryAttemptTimedOut ? "SPModbus get error\n" : "");
            EXPECT_EQ(outcome(), ending.final);
        }
    }
}

// Whatever else the master reports, the write whose exchange it gives up on an exception
// answer is failed, with the master's error line once.
TEST_F(OutcomeQuery, AWriteTheUnitRefusesIsFailed) {
    for (const Write& write : kWrites) {
        SCOPED_TRACE(write.command);
        device.write_.outcome = 1;  // the previous write's
        send_write(write);
        ASSERT_EQ(device.write_.outcome, -1);
        ASSERT_TRUE(wired.link.pending());
        const std::vector<std::uint8_t> request = wired.link.take();
        std::vector<std::uint8_t> refusal{1, static_cast<std::uint8_t>(request[1] | 0x80), 2};
        support::append_crc(refusal);
        testing::internal::CaptureStdout();
        wired.feed(refusal);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
        EXPECT_EQ(outcome(), 3);
    }
}

// A poll exchange that fails leaves the last write's outcome as it was.
TEST_F(OutcomeQuery, AFailedPollExchangeLeavesTheOutcome) {
    for (int before : {-1, 1, 3}) {
        SCOPED_TRACE(before);
        device.write_.outcome = before;
        device.RefreshStatus();
        standin::master(device).retries = 1;
        testing::internal::CaptureStdout();
        standin::master(device).response_timeout();  // the first attempt
        ASSERT_EQ(standin::master(device).resend_request(), 0);
        standin::master(device).response_timeout();  // the last: the exchange is given up
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(lines.size() >= 19 && lines.compare(lines.size() - 19, 19, "SPModbus get error\n") == 0) << lines;
        EXPECT_EQ(outcome(), before);
        wired.link.take();
    }
}

TEST(CommandLog, EveryCommandStartsWithItsNumber) {
    for (int command : {206, 210, 310, 320, 801, 803, 0, -5, 100000}) {
        SCOPED_TRACE(command);
        zel device;
        int outActual = 0;
        ::testing::internal::CaptureStdout();
        device.DeviceIoControl(command, nullptr, 0, nullptr, 0, outActual);
        const std::string log = ::testing::internal::GetCapturedStdout();
        const std::string line = "zel::DeviceIoControl " + std::to_string(command) + "\n";
        EXPECT_EQ(log.substr(0, line.size()), line);
    }
}

}  // namespace
