// Command 320: coil writes from the relay table; relays only while the unit is in
// manual mode.
#include "command_fixture.h"
#include "control/relays.h"
#include "standin/DeviceState.h"

namespace {

constexpr int kRelay = 320;

// Joins the text without escaping, so the id must hold no quote, backslash or control character.
std::string json_id(const std::string& id) { return R"({"signal_id":")" + id + R"("})"; }

class RelayTest : public CommandTest {
protected:
    // Sends the id in the form the configuration mode expects.
    int send_id(const std::string& id) { return send(kRelay, device.b_mode_ == config::kModeAlarmSignalMap ? id : json_id(id)); }

    // The coil write went out, was applied by the unit and confirmed by its echo.
    void expect_written(int result, int address, int value) {
        EXPECT_EQ(result, kBaseResult);
        EXPECT_EQ(device.requestTag_, 500);
        EXPECT_EQ(device.write_.expected, value ? 65280 : 0);
        EXPECT_EQ(device.write_.outcome, -1);
        EXPECT_EQ(forwarded(), 1);
        const standin::HostCall* write = last("modbus_write_bit");
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->args[0].asInt(), address);
        EXPECT_EQ(write->args[1].asInt(), value);
        wired.unit.coils[address] = static_cast<std::uint8_t>(!value);
        answer();
        EXPECT_EQ(wired.unit.coils[address], value);
        EXPECT_EQ(device.write_.outcome, 1);
    }
};

// Every id of the table, in mode 1 (bare id) and mode 5 (JSON), writes its coil.
TEST_F(RelayTest, EveryIdWritesItsCoilInManualMode) {
    for (int mode : {1, 5}) {
        for (const control::RelayRow& row : control::kRelays) {
            for (const char* id : {row.idWriting0, row.idWriting1}) {
                if (id == nullptr) continue;
                SCOPED_TRACE(std::string(id) + " mode " + std::to_string(mode));
                standin::journal(device).clear();
                device.b_mode_ = mode;
                manual_mode();
                const int value = id == row.idWriting1;
                expect_written(send_id(id), row.address(), value);
            }
        }
    }
}

// The two numeric ids stop and start the unit (coil 00001).
TEST_F(RelayTest, NumericIdsStopAndStartTheUnit) {
    expect_written(send_id("140800280010"), 0, 1);
    standin::journal(device).clear();
    expect_written(send_id("140800300010"), 0, 0);
}

// One state of the device, the id sent in it and whether the write should go out.
struct Gate {
    const char* name;
    const char* id;
    bool dataReady;
    std::uint8_t manualAutoCoil;
    bool accepted;
};

class RelayGate : public RelayTest, public ::testing::WithParamInterface<Gate> {};

// Sets the two things the gate depends on directly: whether a poll round has been completed, and
// the polled byte of coil 00002, which lies at index 1.
TEST_P(RelayGate, RelaysNeedAKnownManualMode) {
    const Gate& gate = GetParam();
    device.dataReady_ = gate.dataReady;
    device.record_.coil[1] = gate.manualAutoCoil;
    const int result = send_id(gate.id);
    if (gate.accepted) {
        EXPECT_EQ(result, kBaseResult);
        EXPECT_EQ(wired.link.sent, 1u);
        EXPECT_EQ(device.requestTag_, 500);
    } else {
        expect_rejected(result);
        // The tag stays at the command's own number; 500 marks a coil write that waits for its
        // echo.
        EXPECT_EQ(device.requestTag_, 320);
    }
}

// A gated relay needs both a finished round and a coil byte of exactly 0. A byte of 2 is refused,
// although it is not the automatic mode's 1, and a 0 from before the first round does not count as
// manual. Start, mode switch and alarm reset are not gated and pass in the same states.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayGate,
    ::testing::Values(Gate{"relay_manual", "ZEL_DO_00017_1", true, 0, true},
                      Gate{"relay_automatic", "ZEL_DO_00017_1", true, 1, false},
                      Gate{"relay_invalid_mode_byte", "ZEL_DO_00031_0", true, 2, false},
                      Gate{"relay_before_first_round", "ZEL_DO_00023_0", false, 0, false},
                      Gate{"start_in_automatic", "140800280010", true, 1, true},
                      Gate{"start_before_first_round", "140800280010", false, 1, true},
                      Gate{"mode_switch_in_automatic", "ZEL_DO_00002_0", true, 1, true},
                      Gate{"alarm_reset_before_first_round", "ZEL_DO_00003_1", false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The gate follows what the poll cycle read from coil 00002.
TEST_F(RelayTest, GateFollowsThePolledManualAutoCoil) {
    wired.unit.coils[1] = 1;
    wired.cycle();
    standin::journal(device).clear();
    wired.link.sent = 0;
    expect_rejected(send_id("ZEL_DO_00017_1"));

    wired.unit.coils[1] = 0;
    wired.cycle();
    standin::journal(device).clear();
    expect_written(send_id("ZEL_DO_00017_1"), 16, 1);
    EXPECT_EQ(outcome(), 1);
}

struct Unknown {
    const char* name;
    int mode;
    std::string bytes;
};

class RelayUnknown : public RelayTest, public ::testing::WithParamInterface<Unknown> {};

TEST_P(RelayUnknown, IdsWithoutARowAreRejected) {
    device.b_mode_ = GetParam().mode;
    // With the unit in manual mode the gate is open, so it can only be the id that is refused.
    manual_mode();
    expect_rejected(send(kRelay, GetParam().bytes));
    EXPECT_EQ(outcome(), 3);
}

// The id must match byte for byte. The explicit length of 15 keeps the zero after the 14
// characters. In mode 1 even well-formed JSON is just an id without a row, and in the JSON modes a
// missing or null signal_id is refused in the same way as an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUnknown,
    ::testing::Values(
        Unknown{"alarm_reset_has_no_zero", 1, "ZEL_DO_00003_0"},
        Unknown{"trailing_zero_byte", 1, std::string("ZEL_DO_00017_1\0", 15)},
        Unknown{"trailing_line_end", 1, "ZEL_DO_00017_1\n"},
        Unknown{"json_in_mode_1", 1, json_id("ZEL_DO_00017_1")},
        Unknown{"empty_in_mode_1", 1, ""},
        Unknown{"coil_not_in_table", 1, "ZEL_DO_00004_1"},
        Unknown{"lower_case", 1, "zel_do_00017_1"},
        Unknown{"json_without_signal_id", 5, R"({"SetValue":1})"},
        Unknown{"json_null_signal_id", 3, R"({"signal_id":null})"},
        Unknown{"json_alarm_reset_zero", 5, json_id("ZEL_DO_00003_0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside mode 1 the input is JSON: the bare id does not parse and asks for nothing.
TEST_F(RelayTest, TextThatDoesNotParseIsRefusedQuietly) {
    for (int mode : {0, 3, 5}) {
        SCOPED_TRACE(mode);
        device.b_mode_ = mode;
        manual_mode();
        // Starts from a finished outcome, so that one left over from an earlier write would show.
        device.write_.outcome = 1;
        expect_refused_quietly(send(kRelay, "ZEL_DO_00017_1"), 320);
    }
}

// JSON that cannot be read as a request raises the JSON library's error to the host;
// nothing is written.
TEST_F(RelayTest, ConversionErrorsReachTheHost) {
    device.b_mode_ = config::kModeThresholdMaps;
    manual_mode();
    // All four texts are valid JSON of the wrong shape: a root that is not an object, or an id
    // that is a list or an object and has no text form.
    for (const char* text : {"[\"ZEL_DO_00017_1\"]", R"({"signal_id":["ZEL_DO_00017_1"]})",
                             R"({"signal_id":{}})", "5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(send(kRelay, text), Json::LogicError);
        EXPECT_EQ(device.write_.outcome, -1);
        EXPECT_EQ(wired.link.sent, 0u);
    }
}

TEST_F(RelayTest, UnreadableBuffersAreRejected) {
    manual_mode();
    const std::string id = "ZEL_DO_00017_1";
    SCOPED_TRACE("negative length");
    expect_rejected(device.DeviceIoControl(kRelay, id.data(), -14, nullptr, 0, outActual));
    standin::journal(device).clear();
    SCOPED_TRACE("null buffer with a length");
    expect_rejected(device.DeviceIoControl(kRelay, nullptr, 14, nullptr, 0, outActual));
}

}  // namespace
