// The host's own commands: they learn the last write's outcome and are passed on; and the
// log line every command starts with.
#include <algorithm>
#include <iterator>
#include "command_fixture.h"

namespace {

class OutcomeQuery : public CommandTest {};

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
    device.writeResult_ = 3;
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
    EXPECT_EQ(args[1].asString(), host::hex(reinterpret_cast<const unsigned char*>(in.data()), in.size()));
    EXPECT_EQ(args[2].asInt(), static_cast<int>(in.size()));
    EXPECT_TRUE(args[3].asBool());
    EXPECT_EQ(args[4].asInt(), 6);
    EXPECT_EQ(args[5].asInt(), 4);
    EXPECT_EQ(device.writeResult_, 3);
}

TEST_F(OutcomeQuery, WithoutRoomNothingIsWritten) {
    device.writeResult_ = 1;
    struct Room {
        bool buffer;
        int outLength;
    };
    for (const Room& room : {Room{true, 3}, Room{true, 0}, Room{true, -4}, Room{false, 4}}) {
        SCOPED_TRACE(room.outLength);
        unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        outActual = -99;
        device.journal_.clear();
        EXPECT_EQ(device.DeviceIoControl(5, nullptr, 0, room.buffer ? out : nullptr, room.outLength,
                                         outActual),
                  kBaseResult);
        EXPECT_EQ(outActual, 0);
        EXPECT_EQ(std::count(std::begin(out), std::end(out), 9), 8);
        ASSERT_EQ(forwarded(), 1);
        EXPECT_EQ(last("DeviceIoControl")->args[4].asInt(), room.outLength);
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
