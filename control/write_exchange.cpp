#include "control/write_exchange.h"
#include "record/poll_table.h"
#include "host/SPModbus.h"

namespace control {

namespace {

// The master's one request tag also carries the poll states: a write tag that were a
// poll tag would take a poll response for its echo, or an echo for a poll response.
constexpr bool apart_from_poll_tags() {
    for (const WriteTag tag : kWriteTags)
        if (poll::step_for(static_cast<int>(tag)) != nullptr) return false;
    return poll::step_for(static_cast<int>(WriteTag::None)) == nullptr;
}
static_assert(apart_from_poll_tags(), "a write tag equals a poll tag");

// Arms the echo check right before the write goes out.
void begin(WriteExchange& write, WritePort& port, WriteTag awaiting, int echo) {
    port.tag_request(static_cast<int>(awaiting));
    write.tag = awaiting;
    write.expected = echo;
    write.outcome = kWritePending;
    port.open_port();
}

}  // namespace

void WriteExchange::prepare(WritePort& port, WriteTag preparing) {
    port.tag_request(static_cast<int>(preparing));
    tag = preparing;
    outcome = kWritePending;
    port.open_port();
}

void WriteExchange::write_register(WritePort& port, WriteTag awaiting, int address, std::uint16_t value) {
    begin(*this, port, awaiting, value);
    port.request_write_register(address, value);
}

void WriteExchange::write_registers(WritePort& port, int address, int count, const unsigned short* values) {
    begin(*this, port, WriteTag::Registers, count);
    port.request_write_registers(address, count, values);
}

void WriteExchange::write_coil(WritePort& port, int address, int value) {
    constexpr int kCoilOnEcho = 0xFF00;
    begin(*this, port, WriteTag::RelayEcho, value ? kCoilOnEcho : 0x0000);
    port.request_write_bit(address, value);
}

void WriteExchange::fail(WritePort& port) {
    fail_untaken();
    port.end_exchange();
}

void WriteExchange::fail_untaken() {
    outcome = kWriteFailed;
    expected = kNoEcho;  // a late echo of an earlier write must not confirm this one
}

bool WriteExchange::awaits_echo(int requestTag) const {
    if (requestTag != static_cast<int>(tag)) return false;
    return tag == WriteTag::Register || tag == WriteTag::Registers || tag == WriteTag::RelayEcho ||
           tag == WriteTag::SetpointEcho;
}

bool WriteExchange::settle(WritePort& port, int requestTag, const unsigned short* echoWords) {
    if (!awaits_echo(requestTag)) return false;
    const bool confirmed = tag == WriteTag::Registers
                               ? echoWords[0] == SPModbus::TAB_WRITE_REGISTERS &&
                                     static_cast<int>(echoWords[1]) == expected
                               : static_cast<int>(echoWords[0]) == expected;
    outcome = confirmed ? kWriteConfirmed : kWriteFailed;
    port.end_exchange();
    return true;
}

void WriteExchange::give_up(int requestTag) {
    if (awaits_echo(requestTag) && outcome == kWritePending) outcome = kWriteFailed;
}

}  // namespace control
