// Every command the device refuses logs one line after its first saying why, in plain
// text with the numbers; a command it takes logs none.
#include <climits>
#include <cstring>
#include "command_fixture.h"
#include "texts/refusal.h"

namespace {

// Both markers lie far from real values, because small negative numbers are themselves under test:
// a length of -4 and a result of -1.
constexpr int kAsGiven = INT_MIN;        // inLength: the size of the bytes
constexpr int kForwarded = INT_MIN + 1;  // result: the host framework's

// The cases below fill these members by position, so a new member or a changed order has to be
// carried through all of them.
struct RefusalCase {
    const char* name;
    int mode;
    int command;
    std::string bytes;
    int inLength;  // kAsGiven, or a length of its own
    bool nullIn;   // no input buffer
    int outLength; // room in the output buffer
    int result;
    std::string reason;  // "" for a command taken
};

class RefusalLine : public CommandTest, public ::testing::WithParamInterface<RefusalCase> {};

// Copies the words as they lie in memory, in the processor's byte order and two bytes each: four
// words give 8 bytes.
std::string words(std::initializer_list<std::uint16_t> values) {
    std::string bytes;
    for (std::uint16_t v : values) bytes.append(reinterpret_cast<const char*>(&v), 2);
    return bytes;
}

// Runs one command with standard output captured and compares the whole log, so an extra line
// fails the case as surely as a missing or differing one. The mode is set per case because command
// 320 reads its input as a bare id in mode 1 and as JSON in mode 5.
TEST_P(RefusalLine, FollowsTheCommandsLine) {
    const RefusalCase& c = GetParam();
    device.b_mode_ = c.mode;
    manual_mode();
    std::vector<char> in(c.bytes.begin(), c.bytes.end());
    // A negative room would turn into a huge size when converted, so it is held at 0 for the
    // allocation; the call below still gets the number as given.
    std::vector<char> out(static_cast<std::size_t>(std::max(c.outLength, 0)));
    const int inLength = c.inLength == kAsGiven ? static_cast<int>(in.size()) : c.inLength;
    ::testing::internal::CaptureStdout();
    // Empty buffers are passed as null explicitly, because data() of an empty vector need not be
    // null. With nullIn the length can still be 40, which is the contradiction that case is about.
    const int result = device.DeviceIoControl(c.command, c.nullIn || in.empty() ? nullptr : in.data(), inLength,
                                              out.empty() ? nullptr : out.data(), c.outLength, outActual);
    // Ends the capture before the checks, so that their own failure messages are not swallowed
    // into the log.
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result == kForwarded ? kBaseResult : c.result);
    // A command that is taken must leave exactly this line; a refused one adds a second with its
    // number and reason.
    std::string expected = "zel::DeviceIoControl " + std::to_string(c.command) + "\n";
    if (!c.reason.empty()) expected += "DeviceIoControl " + std::to_string(c.command) + " refused: " + c.reason + "\n";
    EXPECT_EQ(log, expected);
}

// A value below the range 0..10 of its set-point; the reason must show it as -0.5, unscaled.
const std::string kNegativeSetpoint = R"({"signal_id":"ZEL_AO_40008","SetValue":-0.5})";

// The numbers in the reasons follow from the inputs. Three registers from 65534 would reach 65536,
// one past the end. The id with a line end is 14 characters plus two, and its length of 16 is
// given because a plain C string would stop at the zero. Of the 100 letters 80 are quoted, and the
// full length is stated after them. The last three cases are taken, so their reason is empty. The
// names become test names and must be unique, of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, RefusalLine,
    ::testing::Values(
        RefusalCase{"negative_input_length", 1, 206, "abcd", -4, false, 0, -1, "input length -4 is negative"},
        RefusalCase{"no_input_buffer", 1, 310, "", 40, true, 0, -1, "no input buffer for its length of 40 bytes"},
        RefusalCase{"odd_byte_is_no_word", 1, 206, "abc", kAsGiven, false, 0, -1,
                    "input too short: 206 needs 4 bytes: the register address word and the value word, got 3"},
        RefusalCase{"registers_past_the_end", 1, 210, words({65534, 1, 2, 3}), kAsGiven, false, 0, -1,
                    "210 writes 3 registers from address 65534: past the last address, 65535"},
        RefusalCase{"negative_setpoint", 1, 310, kNegativeSetpoint, kAsGiven, false, 0, -1,
                    "ZEL_AO_40008 SetValue -0.5 out of range 0..10"},
        RefusalCase{"setvalue_null", 1, 310, R"({"signal_id":"ZEL_AO_40008","SetValue":null})", kAsGiven, false, 0,
                    -1, "ZEL_AO_40008: SetValue is null"},
        RefusalCase{"setvalue_of_another_type", 1, 310, R"({"signal_id":"ZEL_AO_40008","SetValue":[1]})", kAsGiven,
                    false, 0, -1, "ZEL_AO_40008: SetValue [1] is not a number"},
        RefusalCase{"numeric_id_without_a_row", 1, 310, R"({"signal_id":40007,"SetValue":1})", kAsGiven, false, 0, -1,
                    "unknown signal id \"40007\": not in the set-point table"},
        RefusalCase{"not_json", 1, 310, "SetValue=3", kAsGiven, false, 0, -1,
                    "input is not JSON text: Syntax error: value, object or array expected. (at byte 0)"},
        // The bytes of a mode-1 id are quoted so that a line end or zero shows.
        RefusalCase{"mode_1_id_with_a_line_end", 1, 320, std::string("ZEL_DO_00017_1\n\0", 16), kAsGiven, false, 0,
                    -1,
                    "unknown relay id \"ZEL_DO_00017_1\\n\\x00\": not in the relay table (in mode 1 the input is the "
                    "id's bytes exactly, a line end or zero included)"},
        RefusalCase{"long_id_cut_short", 1, 320, std::string(100, 'Z'), kAsGiven, false, 0, -1,
                    "unknown relay id \"" + std::string(80, 'Z') +
                        "...\" (100 bytes): not in the relay table (in mode 1 the input is the id's bytes exactly, a "
                        "line end or zero included)"},
        RefusalCase{"json_relay_without_an_id", 5, 320, "{}", kAsGiven, false, 0, -1,
                    "unknown relay id \"\": not in the relay table"},
        RefusalCase{"relay_text_that_is_no_json", 5, 320, "ZEL_DO_00017_1", kAsGiven, false, 0, -1,
                    "input is not JSON text: Syntax error: value, object or array expected. (at byte 0); in mode 5 "
                    "320 takes {\"signal_id\": ...}"},
        RefusalCase{"snapshot_address_without_room", 1, 803, "", kAsGiven, false, 2, -1,
                    "output room 2 bytes, the snapshot's address needs " + std::to_string(sizeof(void*))},
        RefusalCase{"setpoint_taken", 1, 310, R"({"signal_id":"ZEL_AO_40008","SetValue":"2.5"})", kAsGiven, false,
                    0, kForwarded, ""},
        RefusalCase{"relay_taken_in_manual_mode", 1, 320, "ZEL_DO_00017_1", kAsGiven, false, 0,
                    kForwarded, ""},
        RefusalCase{"outcome_query", 1, 0, "", kAsGiven, false, 4, kForwarded, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The snapshot text's length varies with the record; the reason carries it: the length of
// the text that a call with room enough copies.
TEST_F(CommandTest, SnapshotWithoutRoomSaysHowMuchItNeeds) {
    // Far too small on purpose: the refusal has to report the needed length both in outActual and
    // in the log line.
    std::vector<char> out(10);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, out.data(), 10, outActual), -1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Kept before the second call, which is handed the same outActual again.
    const int needed = outActual;
    // Filled with zeros, so that the end of the copied text can be found afterwards; 65536 bytes
    // are taken to be room enough.
    std::vector<char> room(1 << 16, '\0');
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, room.data(), static_cast<int>(room.size()), outActual), 0);
    ::testing::internal::GetCapturedStdout();
    // The search is bounded by the buffer, so a text without a closing zero could not lead it past
    // the end.
    const std::size_t copied = ::strnlen(room.data(), room.size());
    ASSERT_GT(copied, 10u);
    EXPECT_EQ(room[0], '{');
    // The needed length counts the text alone, without a closing zero, as strnlen does not count
    // one.
    EXPECT_EQ(static_cast<std::size_t>(needed), copied);
    EXPECT_EQ(log, "zel::DeviceIoControl 801\nDeviceIoControl 801 refused: output room 10 bytes, the snapshot text "
                   "needs " + std::to_string(copied) + "\n");
}

// The runner reads the reason back only from its own command's refusal line.
TEST(RefusalReason, IsReadFromItsCommandsLineOnly) {
    struct Row {
        const char* line;
        int command;
        const char* reason;  // nullptr: no refusal line of that command
    } rows[] = {
        {"DeviceIoControl 310 refused: ZEL_AO_40007 SetValue 35 out of range 2..30\n", 310,
         "ZEL_AO_40007 SetValue 35 out of range 2..30"},
        {"DeviceIoControl 310 refused: x", 310, "x"},
        {"DeviceIoControl 310 refused: x", 320, nullptr},
        {"DeviceIoControl 3100 refused: x", 310, nullptr},
        {"zel::DeviceIoControl 310", 310, nullptr},
        {" DeviceIoControl 310 refused: x", 310, nullptr},
        {"SPModbus get error", 206, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<std::string> reason = texts::refusal_reason(row.line, row.command);
        ASSERT_EQ(reason.has_value(), row.reason != nullptr);
        if (reason) {
            EXPECT_EQ(*reason, row.reason);
        }
    }
}

}  // namespace
