// Commands 206 and 210: raw register writes, confirmed by the unit's echo.
#include "command_fixture.h"
#include "standin/DeviceState.h"

namespace {

constexpr int kWriteRegister = 206;
constexpr int kWriteRegisters = 210;

// The words are copied as they lie in memory, so two words give 4 bytes in the processor's byte
// order, the first being the register address.
std::string bytes_of(const std::vector<std::uint16_t>& words) {
    std::string bytes(2 * words.size(), '\0');
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

class RegisterWrite : public CommandTest {};

// Follows one write from command to echo: the written value is kept as the expected one, the
// outcome is -1 while the answer is awaited, and the matching echo turns it to 1.
TEST_F(RegisterWrite, SingleRegisterIsWrittenAndConfirmed) {
    EXPECT_EQ(send_words(kWriteRegister, {262, 300}), 0);
    // Unlike commands 310 and 320, a raw register write is not passed on to the host framework,
    // and its result is 0.
    EXPECT_EQ(forwarded(), 0);
    EXPECT_EQ(device.requestTag_, 206);
    EXPECT_EQ(device.write_.expected, 300);
    EXPECT_EQ(device.write_.outcome, -1);
    EXPECT_EQ(outcome(), -1);
    answer();
    EXPECT_EQ(wired.unit.holding[262], 300);
    EXPECT_EQ(device.write_.outcome, 1);
    EXPECT_EQ(outcome(), 1);
}

// Words above 255 show that the input is read in the processor's byte order.
TEST_F(RegisterWrite, WordsAreTakenInProcessorByteOrder) {
    EXPECT_EQ(send_words(kWriteRegister, {0x1234, 0xABCD}), 0);
    const standin::HostCall* write = last("modbus_write_register");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->args[0].asInt(), 0x1234);
    EXPECT_EQ(write->args[1].asInt(), 0xABCD);
    EXPECT_EQ(device.write_.expected, 0xABCD);
}

TEST_F(RegisterWrite, AnEchoOfAnotherValueFails) {
    EXPECT_EQ(send_words(kWriteRegister, {262, 300}), 0);
    // The request is taken off the link, and a hand-made echo is fed in place of the unit's own
    // answer.
    wired.link.take();
    std::vector<std::uint8_t> echo = {1, 6, 0x01, 0x06, 0x01, 0x2D};  // 262 <- 301
    // With a valid checksum the frame differs from the right echo in the value alone, so it is the
    // comparison with 300 that fails.
    support::append_crc(echo);
    wired.feed(echo);
    EXPECT_EQ(device.write_.outcome, 3);
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(outcome(), 3);
}

TEST_F(RegisterWrite, MultipleRegistersFromWordOneOn) {
    EXPECT_EQ(send_words(kWriteRegisters, {2000, 11, 22, 33}), 0);
    EXPECT_EQ(forwarded(), 0);
    EXPECT_EQ(device.requestTag_, 210);
    // For several registers the expected number is their count, not a value: four words less the
    // address give 3.
    EXPECT_EQ(device.write_.expected, 3);
    answer();
    EXPECT_EQ(wired.unit.holding[2000], 11);
    EXPECT_EQ(wired.unit.holding[2001], 22);
    EXPECT_EQ(wired.unit.holding[2002], 33);
    // The register after the last one written is untouched, so the address word was not counted as
    // a value.
    EXPECT_EQ(wired.unit.holding[2003], 0);
    EXPECT_EQ(outcome(), 1);
}

// inLength / 2 words: an odd last byte is no value.
TEST_F(RegisterWrite, AnOddLastByteIsIgnored) {
    // Seven bytes make three whole words; less the address, two values remain.
    EXPECT_EQ(send(kWriteRegisters, bytes_of({7, 5, 6}) + '\x7F'), 0);
    EXPECT_EQ(device.write_.expected, 2);
    answer();
    EXPECT_EQ(wired.unit.holding[7], 5);
    EXPECT_EQ(wired.unit.holding[8], 6);
    EXPECT_EQ(wired.unit.holding[9], 0);
}

// The largest block one request may carry, 123 registers: from address 100 it ends at 100 + 123 -
// 1 = 222. One value more is among the rejected inputs below.
TEST_F(RegisterWrite, AsManyRegistersAsOneWriteCarries) {
    std::vector<std::uint16_t> words = {100};
    for (std::uint16_t i = 1; i <= 123; ++i) words.push_back(i);
    EXPECT_EQ(send_words(kWriteRegisters, words), 0);
    EXPECT_EQ(device.write_.expected, 123);
    answer();
    EXPECT_EQ(wired.unit.holding[100], 1);
    EXPECT_EQ(wired.unit.holding[222], 123);
    EXPECT_EQ(outcome(), 1);
}

struct BadInput {
    const char* name;
    int command;
    std::string bytes;
};

// Gives the address followed by count values of 1, so words_for(65535, 2) asks for registers 65535
// and 65536.
std::string words_for(std::uint16_t address, std::size_t count) {
    std::vector<std::uint16_t> words = {address};
    words.resize(1 + count, 1);
    return bytes_of(words);
}

class RegisterWriteBadInput : public CommandTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RegisterWriteBadInput, IsRejectedWithoutReadingPastTheBuffer) {
    expect_rejected_untaken(send(GetParam().command, GetParam().bytes));
    EXPECT_EQ(outcome(), 3);
}

// Three bytes hold the address and half a value, which makes one whole word and so nothing to
// write. The last case has a valid start and count, but its second register would lie past 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterWriteBadInput,
    ::testing::Values(BadInput{"single_empty", kWriteRegister, ""},
                      BadInput{"single_address_only", kWriteRegister, bytes_of({262})},
                      BadInput{"single_three_bytes", kWriteRegister, bytes_of({262}) + 'x'},
                      BadInput{"multiple_empty", kWriteRegisters, ""},
                      BadInput{"multiple_address_only", kWriteRegisters, bytes_of({262})},
                      BadInput{"multiple_three_bytes", kWriteRegisters, bytes_of({262}) + 'x'},
                      BadInput{"multiple_124_values", kWriteRegisters, words_for(0, 124)},
                      BadInput{"multiple_past_the_last_register", kWriteRegisters, words_for(65535, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterWrite, UnreadableBuffersAreRejected) {
    const std::string bytes = bytes_of({262, 300});
    for (int command : {kWriteRegister, kWriteRegisters}) {
        SCOPED_TRACE(command);
        standin::journal(device).clear();
        expect_rejected_untaken(device.DeviceIoControl(command, bytes.data(), -4, nullptr, 0, outActual));
        standin::journal(device).clear();
        expect_rejected_untaken(device.DeviceIoControl(command, nullptr, 4, nullptr, 0, outActual));
    }
}

// A rejected write leaves the echo check alone: a late response cannot confirm it.
TEST_F(RegisterWrite, ARejectedWriteIsNotConfirmedLater) {
    EXPECT_EQ(send_words(kWriteRegister, {262, 300}), 0);
    const std::vector<std::uint8_t> echo = wired.response();  // still on the line
    wired.link.sent = 0;
    standin::journal(device).clear();
    expect_rejected_untaken(send(kWriteRegister, bytes_of({262})));
    wired.feed(echo);
    EXPECT_EQ(outcome(), 3);
}

// A raw write refused on its input never took the exchange over: a poll cycle under way
// goes on to its end, while the outcome query says the write failed.
TEST_F(RegisterWrite, ARefusedWriteLeavesThePollCycleRunning) {
    device.b_mode_ = config::kModeThresholdSignals;
    wired.answer_first(3);
    const int tag = device.requestTag_;
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(kWriteRegister, bytes_of({262})), -1);
    EXPECT_EQ(send(kWriteRegisters, words_for(65535, 2)), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.requestTag_, tag);
    EXPECT_EQ(resets(), 0);
    testing::internal::CaptureStdout();  // "rvSize is 0"
    support::pump(device, wired.link, wired.unit);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(standin::state(device).sendSpCount, 1u);  // the cycle's record handed over
    EXPECT_EQ(outcome(), 3);
}

}  // namespace
