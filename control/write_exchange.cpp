#include "control/write_exchange.h"
#include "host/SPModbus.h"

namespace control {

void WriteExchange::prepare(WritePort& port, WriteTag preparing) {
    port.tag_request(static_cast<int>(preparing));
    tag = preparing;
    outcome = kWritePending;
    port.open_port();
}

void WriteExchange::begin(WritePort& port, WriteTag awaiting, int echo) {
    port.tag_request(static_cast<int>(awaiting));
    tag = awaiting;
    expected = echo;
    outcome = kWritePending;
    port.open_port();
}

void WriteExchange::fail(WritePort& port) {
    outcome = kWriteFailed;
    expected = kNoEcho;  // a late echo of an earlier write must not confirm this one
    port.end_exchange();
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
