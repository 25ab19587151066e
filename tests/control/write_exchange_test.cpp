// The write exchange on its own, over a port that notes what it is asked: how a write
// begins, what its echo and the master's giving up make of it.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "control/write_exchange.h"

namespace {

using control::WriteTag;

// Notes each call by name, in order, and drops the arguments except the tag. Comparing the whole
// list therefore also catches a call that is extra, missing or out of turn.
class NotingPort : public control::WritePort {
public:
    void tag_request(int tag) override { calls.push_back("tag " + std::to_string(tag)); }
    void open_port() override { calls.push_back("open"); }
    void end_exchange() override { calls.push_back("end"); }
    void request_write_bit(int, int) override { calls.push_back("bit"); }
    void request_write_register(int, int) override { calls.push_back("register"); }
    void request_write_registers(int, int, const unsigned short*) override { calls.push_back("registers"); }

    std::vector<std::string> calls;
};

TEST(WriteExchange, APreparedCommandTakesTheExchangeOverAndAwaitsNoEcho) {
    NotingPort port;
    // The fields are tag, expected echo and outcome. Starting from a failed write (3) makes the
    // return to pending (-1) visible.
    control::WriteExchange write{WriteTag::Register, 7, 3};
    write.prepare(port, WriteTag::PreparingRelay);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"tag 320", "open"}));
    EXPECT_EQ(write.outcome, -1);
    EXPECT_EQ(write.expected, 7);  // a command being prepared awaits nothing yet
    // The old expected value 7 is still there, so it must be the preparing tag that keeps an echo
    // from being accepted.
    EXPECT_FALSE(write.awaits_echo(320));
}

// Each write arms its echo, then goes out: the tag first, the port open, the request last.
TEST(WriteExchange, AWriteArmsItsEchoThenGoesOut) {
    struct Row {
        const char* name;
        // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
        void (*send)(control::WriteExchange&, control::WritePort&);
        const char* tagCall;
        const char* request;
        WriteTag tag;
        // What the echo has to match: the value for a single register, the number of registers for
        // a block (3 here), and for a coil the word sent on the wire, so that value 1 is awaited
        // as 0xFF00 and not as 1.
        int expected;
    };
    static const unsigned short kValues[] = {1, 2, 3};
    const Row rows[] = {
        {"206", [](auto& w, auto& p) { w.write_register(p, WriteTag::Register, 262, 300); }, "tag 206", "register",
         WriteTag::Register, 300},
        {"310", [](auto& w, auto& p) { w.write_register(p, WriteTag::SetpointEcho, 6, 255); }, "tag 600", "register",
         WriteTag::SetpointEcho, 255},
        {"210", [](auto& w, auto& p) { w.write_registers(p, 262, 3, kValues); }, "tag 210", "registers",
         WriteTag::Registers, 3},
        {"coil on", [](auto& w, auto& p) { w.write_coil(p, 16, 1); }, "tag 500", "bit", WriteTag::RelayEcho, 0xFF00},
        {"coil off", [](auto& w, auto& p) { w.write_coil(p, 16, 0); }, "tag 500", "bit", WriteTag::RelayEcho, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotingPort port;
        control::WriteExchange write{WriteTag::Register, 7, 3};  // the last write, failed
        row.send(write, port);
        EXPECT_EQ(port.calls, (std::vector<std::string>{row.tagCall, "open", row.request}));
        EXPECT_EQ(write.tag, row.tag);
        EXPECT_EQ(write.expected, row.expected);
        EXPECT_EQ(write.outcome, -1);
    }
}

// Rows: the write awaited, the master's tag when the master gives up, the outcome after.
TEST(WriteExchange, GivingUpFailsOnlyTheAwaitedPendingWrite) {
    struct Row {
        const char* name;
        WriteTag tag;
        int outcomeBefore;
        int requestTag;
        int outcomeAfter;
    };
    // The outcome becomes 3 only if the master's tag is the awaited one, the write has really gone
    // out and it is still pending. With 600 awaited, giving up on poll tag 22 leaves -1; a
    // preparing 320 stays at -1 although the tags agree; a confirmed write keeps its 1.
    const Row rows[] = {
        {"206 awaited", WriteTag::Register, -1, 206, 3},
        {"210 awaited", WriteTag::Registers, -1, 210, 3},
        {"relay awaited", WriteTag::RelayEcho, -1, 500, 3},
        {"set-point awaited", WriteTag::SetpointEcho, -1, 600, 3},
        {"a poll exchange", WriteTag::Register, -1, 11, -1},
        {"the last poll state", WriteTag::SetpointEcho, -1, 22, -1},
        {"310 still being prepared", WriteTag::PreparingSetpoint, -1, 310, -1},
        {"320 still being prepared", WriteTag::PreparingRelay, -1, 320, -1},
        {"already confirmed", WriteTag::Register, 1, 206, 1},
        {"no write yet", WriteTag::None, -1, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control::WriteExchange write{row.tag, 5, row.outcomeBefore};
        write.give_up(row.requestTag);
        EXPECT_EQ(write.outcome, row.outcomeAfter);
    }
}

TEST(WriteExchange, AnEchoSettlesTheWriteAndEndsTheExchange) {
    struct Row {
        const char* name;
        WriteTag tag;
        int expected;
        int requestTag;
        // A register or coil echo is judged by the first word. For tag 210 the first word is the
        // function and the second the count, so {16, 2} fails against an expected 3.
        unsigned short echo[2];
        // True when the echo belongs to the awaited write, even if its value is wrong: 301 for 300
        // settles the write, but with outcome 3.
        bool settled;
        int outcome;
    };
    const Row rows[] = {
        {"206 equal", WriteTag::Register, 300, 206, {300, 0}, true, 1},
        {"206 differs", WriteTag::Register, 300, 206, {301, 0}, true, 3},
        {"210 function 16 and the count", WriteTag::Registers, 3, 210, {16, 3}, true, 1},
        {"210 another count", WriteTag::Registers, 3, 210, {16, 2}, true, 3},
        {"relay coil on", WriteTag::RelayEcho, 0xFF00, 500, {0xFF00, 0}, true, 1},
        {"under another tag", WriteTag::Register, 300, 600, {300, 0}, false, -1},
        {"a failed write's late echo", WriteTag::Register, control::kNoEcho, 206, {0xFFFF, 0}, true, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotingPort port;
        control::WriteExchange write{row.tag, row.expected, -1};
        EXPECT_EQ(write.settle(port, row.requestTag, row.echo), row.settled);
        EXPECT_EQ(write.outcome, row.outcome);
        // An echo under a foreign tag must leave the port alone, since ending the exchange would
        // cut off somebody else's request.
        EXPECT_EQ(port.calls, row.settled ? std::vector<std::string>{"end"} : std::vector<std::string>{});
    }
}

TEST(WriteExchange, ARefusedWriteFailsAndAwaitsNoEcho) {
    NotingPort port;
    control::WriteExchange write{WriteTag::Register, 300, -1};
    write.fail(port);
    EXPECT_EQ(write.outcome, 3);
    // No unsigned 16-bit echo word can equal -1, so an echo arriving after the refusal cannot turn
    // the failure into a success.
    EXPECT_EQ(write.expected, -1);
    EXPECT_EQ(port.calls, std::vector<std::string>{"end"});
}

}  // namespace
