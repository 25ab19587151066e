// Command 310: set-point writes, checked against the set-point table.
#include <json/value.h>
#include <json/writer.h>
#include "command_fixture.h"
#include "control/setpoints.h"
#include "standin/DeviceState.h"

namespace {

constexpr int kSetpoint = 310;

// Lets the JSON library do the quoting, so a text value may hold a zero byte and still arrive as
// one string. FastWriter ends the text with a line end, which the command has to accept.
std::string request(const char* signalId, const Json::Value& setValue) {
    Json::Value body(Json::objectValue);
    body["signal_id"] = signalId;
    body["SetValue"] = setValue;
    return Json::FastWriter().write(body);
}

// The request text with the register address and the register value it should lead to, both
// written out by hand and not computed from the set-point table.
struct Accepted {
    const char* name;
    std::string text;
    int address;
    int raw;
};

class SetpointAccepted : public CommandTest, public ::testing::WithParamInterface<Accepted> {};

// The write goes out as function 6; the unit's own decoding of the frame and its echo
// through the master close the loop.
TEST_P(SetpointAccepted, WritesTheScaledValueAndIsConfirmedByTheEcho) {
    const Accepted& row = GetParam();
    device.write_.outcome = 3;
    EXPECT_EQ(send(kSetpoint, row.text), kBaseResult);
    EXPECT_EQ(device.requestTag_, 600);
    EXPECT_EQ(device.write_.expected, row.raw);
    EXPECT_EQ(device.write_.outcome, -1);
    const standin::HostCall* write = last("modbus_write_register");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->args[0].asInt(), row.address);
    EXPECT_EQ(write->args[1].asInt(), row.raw);
    ASSERT_EQ(forwarded(), 1);
    EXPECT_EQ(last("DeviceIoControl")->args[0].asInt(), kSetpoint);
    EXPECT_EQ(last("DeviceIoControl")->args[1].asString(),
              standin::hex(reinterpret_cast<const unsigned char*>(row.text.data()), row.text.size()));

    ASSERT_EQ(wired.link.sent, 1u);
    const std::vector<std::uint8_t> frame = wired.link.take();
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_EQ(frame[1], 6);
    const std::vector<std::uint8_t> echo = wired.unit.answer(frame);
    EXPECT_EQ(wired.unit.holding[row.address], row.raw);
    wired.feed(echo);
    EXPECT_EQ(device.write_.outcome, 1);
    EXPECT_EQ(outcome(), 1);
}

// The register value is the request times the row's scale, and the address is the reference less
// 40001: 25.5 for 40007 gives 255 at address 6, and 100 for 42012 gives 100 at 2011. Numbers sent
// as text are taken with a leading blank, a plus sign or an exponent. 12.3 has no exact binary
// form, yet has to give 123.
INSTANTIATE_TEST_SUITE_P(
    Values, SetpointAccepted,
    ::testing::Values(
        Accepted{"number", request("ZEL_AO_40007", 25.5), 6, 255},
        Accepted{"integer", request("ZEL_AO_40007", 25), 6, 250},
        Accepted{"text", request("ZEL_AO_40007", "25.5"), 6, 255},
        Accepted{"text_leading_blank", request("ZEL_AO_40007", " 25.5"), 6, 255},
        Accepted{"text_sign", request("ZEL_AO_40008", "+0.5"), 7, 5},
        Accepted{"text_exponent", request("ZEL_AO_42012", "1e2"), 2011, 100},
        Accepted{"address_low", request("ZEL_AO_40010", 1), 9, 1},
        Accepted{"address_high", request("ZEL_AO_40010", 254), 9, 254},
        Accepted{"tenths_not_exact_in_binary", request("ZEL_AO_40264", 12.3), 263, 123},
        Accepted{"mixed_mode_top", request("ZEL_AO_40263", "100"), 262, 1000},
        Accepted{"written_as_text_by_hand", R"({"signal_id":"ZEL_AO_42001","SetValue":"500"})", 2000, 500}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
    const char* name;
    std::string text;
};

class SetpointRejected : public CommandTest, public ::testing::WithParamInterface<Rejected> {};

// An invalid request is a failed write, not an ignored one: the outcome must read 3 afterwards.
TEST_P(SetpointRejected, FailsWithoutWriting) {
    expect_rejected(send(kSetpoint, GetParam().text));
    EXPECT_EQ(device.requestTag_, 310);  // a late poll response is not taken for an echo
    EXPECT_EQ(outcome(), 3);
}

// Values finer than the register are refused, not rounded: 25.55 would be 255.5 tenths. Text has
// to be a number up to its last byte, so a trailing blank fails where a leading one passes. NaN is
// false in comparisons with either bound, so two tests for too low and too high would not catch
// it. The text with a zero inside would read as a valid 25 if it were cut there; its literal is
// split because \05 would be a single octal character.
INSTANTIATE_TEST_SUITE_P(
    Values, SetpointRejected,
    ::testing::Values(
        Rejected{"finer_than_a_tenth", request("ZEL_AO_40007", 25.55)},
        Rejected{"below_minimum", request("ZEL_AO_40007", 1.5)},
        Rejected{"above_maximum", request("ZEL_AO_40007", 30.1)},
        Rejected{"text_with_trailing_letter", request("ZEL_AO_40007", "25.5x")},
        Rejected{"text_with_trailing_blank", request("ZEL_AO_40007", "25.5 ")},
        Rejected{"text_empty", request("ZEL_AO_40007", "")},
        Rejected{"text_blank", request("ZEL_AO_40007", " ")},
        Rejected{"text_nan", request("ZEL_AO_40007", "nan")},
        Rejected{"text_infinite", request("ZEL_AO_40263", "inf")},
        Rejected{"text_with_zero_inside", request("ZEL_AO_40007", std::string("25\0" "5", 4))},
        Rejected{"address_zero", request("ZEL_AO_40010", 0)},
        Rejected{"address_255", request("ZEL_AO_40010", 255)},
        Rejected{"fraction_for_whole_register", request("ZEL_AO_40010", 1.5)},
        Rejected{"baud_index_7", request("ZEL_AO_40009", 7)},
        Rejected{"negative", request("ZEL_AO_42001", -1)},
        Rejected{"huge", request("ZEL_AO_42001", 1e300)},
        Rejected{"boolean", request("ZEL_AO_40007", true)},
        Rejected{"null", request("ZEL_AO_40007", Json::Value())},
        Rejected{"array", request("ZEL_AO_40007", Json::Value(Json::arrayValue))},
        Rejected{"missing", R"({"signal_id":"ZEL_AO_40007"})"},
        Rejected{"unknown_register", request("ZEL_AO_40011", 1)},
        Rejected{"id_without_prefix", request("40007", 25)},
        Rejected{"id_as_number", R"({"signal_id":40007,"SetValue":25})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both bounds of every set-point are accepted and give the register value written out
// here; one step beyond each, and half a step inside, are not.
TEST(SetpointBounds, EveryRowAcceptsItsBoundsOnly) {
    // A second copy of the limits, kept by hand so that a change in the table has to be confirmed
    // here. For 40007 the bounds 2 and 30 give 20 and 300, while 1.9, 30.1, 2.05 and 29.95 are
    // refused.
    const struct {
        const char* signalId;
        double minimum, maximum, step;
        std::uint16_t rawMinimum, rawMaximum;
    } rows[] = {
        {"ZEL_AO_40007", 2, 30, 0.1, 20, 300},    {"ZEL_AO_40008", 0, 10, 0.1, 0, 100},
        {"ZEL_AO_40009", 0, 6, 1, 0, 6},          {"ZEL_AO_40010", 1, 254, 1, 1, 254},
        {"ZEL_AO_40263", 0, 100, 0.1, 0, 1000},   {"ZEL_AO_40264", 0, 100, 0.1, 0, 1000},
        {"ZEL_AO_42001", 0, 500, 1, 0, 500},      {"ZEL_AO_42002", 0, 500, 1, 0, 500},
        {"ZEL_AO_42009", 0, 100, 1, 0, 100},      {"ZEL_AO_42010", 0, 100, 1, 0, 100},
        {"ZEL_AO_42012", 0, 100, 1, 0, 100},      {"ZEL_AO_42014", 0, 100, 1, 0, 100},
    };
    // A set-point added to the table without a row here fails on the count, as the loop alone
    // would not notice it.
    EXPECT_EQ(std::size(control::kSetpoints), std::size(rows));
    for (const auto& expected : rows) {
        SCOPED_TRACE(expected.signalId);
        const control::SetpointRow* row = control::find_setpoint(expected.signalId);
        // Stops before the pointer is used when an id has no row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(control::setpoint_raw(*row, expected.minimum), std::optional<std::uint16_t>(expected.rawMinimum));
        EXPECT_EQ(control::setpoint_raw(*row, expected.maximum), std::optional<std::uint16_t>(expected.rawMaximum));
        const double step = expected.step;
        // Where the minimum is 0 the first value is negative and has to be refused, not wrapped
        // into a large unsigned register value. The half steps fall between two register counts,
        // as 1.5 does for 40010.
        for (double value : {expected.minimum - step, expected.maximum + step, expected.minimum + step / 2,
                             expected.maximum - step / 2})
            EXPECT_FALSE(control::setpoint_raw(*row, value).has_value()) << value;
    }
}

class SetpointInput : public CommandTest {};

// Text that is no JSON asks for nothing: no write, no reset, the outcome stays pending.
TEST_F(SetpointInput, TextThatDoesNotParseIsRefusedQuietly) {
    for (const std::string text : {"{", "", "ZEL_AO_40007 25.5", R"({"signal_id":"ZEL_AO_40007",})"}) {
        SCOPED_TRACE(text);
        // A finished outcome from before must not be read as the answer to this command.
        device.write_.outcome = 1;
        expect_refused_quietly(send(kSetpoint, text), 310);
    }
}

// Without "signal_id" the command is the host's.
TEST_F(SetpointInput, WithoutSignalIdItIsForwarded) {
    // The journal is not cleared between the turns, so the forwards add up to 1, 2 and 3.
    int expectedForwards = 0;
    for (const std::string text : {R"({"SetValue":25.5})", R"({"signal_id":null,"SetValue":1})", "null"}) {
        SCOPED_TRACE(text);
        // The result is the host's own. A null id, and a text that is only null, count as having
        // no id, so not even the missing or odd SetValue matters.
        EXPECT_EQ(send(kSetpoint, text), kBaseResult);
        EXPECT_EQ(forwarded(), ++expectedForwards);
        EXPECT_EQ(device.write_.outcome, -1);
        EXPECT_EQ(resets(), 0);
        EXPECT_EQ(wired.link.sent, 0u);
    }
}

// JSON that cannot be read as a request raises the JSON library's error to the host.
TEST_F(SetpointInput, ConversionErrorsReachTheHost) {
    // These parse as JSON but have a root that is not an object, or an id that is an object or a
    // list and cannot become text.
    for (const std::string text : {"[1,2]", "5", R"({"signal_id":{},"SetValue":25})",
                                   R"({"signal_id":["ZEL_AO_40007"],"SetValue":25})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(send(kSetpoint, text), Json::LogicError);
        EXPECT_EQ(device.write_.outcome, -1);
        // The error leaves the command before it is passed on, so the host sees the exception and
        // no forwarded call.
        EXPECT_EQ(forwarded(), 0);
        EXPECT_EQ(wired.link.sent, 0u);
    }
}

TEST_F(SetpointInput, UnreadableBuffersAreRejected) {
    const std::string text = request("ZEL_AO_40007", 25.5);
    SCOPED_TRACE("negative length");
    expect_rejected(device.DeviceIoControl(kSetpoint, text.data(), -1, nullptr, 0, outActual));
    standin::journal(device).clear();
    SCOPED_TRACE("null buffer with a length");
    expect_rejected(device.DeviceIoControl(kSetpoint, nullptr, 40, nullptr, 0, outActual));
}

}  // namespace
