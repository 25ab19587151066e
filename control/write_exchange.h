#pragma once
#include <cstdint>
#include "control/command_ids.h"

namespace control {

// The request tags of a control write. 206 and 210 await their echo under their own
// number, a relay write under 500 and a set-point write under 600; 310 and 320 are the
// tags of a command still being prepared, under which no echo is awaited.
enum class WriteTag : int {
    None = 0,  // no command yet
    Register = kWriteRegister,
    Registers = kWriteRegisters,
    PreparingSetpoint = kWriteSetpoint,
    PreparingRelay = kWriteRelay,
    RelayEcho = 500,
    SetpointEcho = 600,
};

// Every write tag, for the check that none is a poll tag (write_exchange.cpp); a new tag
// joins this list.
constexpr WriteTag kWriteTags[] = {WriteTag::Register,       WriteTag::Registers, WriteTag::PreparingSetpoint,
                                   WriteTag::PreparingRelay, WriteTag::RelayEcho, WriteTag::SetpointEcho};

// Outcome of the last write, as the host's query reads it.
constexpr int kWritePending = -1;
constexpr int kWriteConfirmed = 1;
constexpr int kWriteFailed = 3;
// An expected echo that no 16-bit echo word equals.
constexpr int kNoEcho = -1;

// What a write needs of the device: the master's request tag, its port, the end of its
// exchange and the three write requests. The requests' results are not the write's: the
// echo or the master's error says how it went.
class WritePort {
public:
    virtual void tag_request(int tag) = 0;
    virtual void open_port() = 0;
    virtual void end_exchange() = 0;
    virtual void request_write_bit(int address, int value) = 0;
    virtual void request_write_register(int address, int value) = 0;
    virtual void request_write_registers(int address, int count, const unsigned short* values) = 0;

protected:
    ~WritePort() = default;
};

// The device's one control write: the tag it runs under, the echo that confirms it and
// how it ended. A command begins it, its echo confirms or fails it, and the master's
// error on its exchange fails it.
struct WriteExchange {
    WriteTag tag = WriteTag::None;
    int expected = kNoEcho;  // the value written, or for 210 the count of registers
    int outcome = kWritePending;

    // Takes the exchange over for a command being prepared: tag, outcome pending, port open.
    void prepare(WritePort& port, WriteTag preparing);
    // Begins a write: arms the echo check (tag, expected echo, outcome pending, port open)
    // and hands the request to the master. A register's echo is the value written; 210's
    // the function code and the count; a coil's 0xFF00 for 1 and 0x0000 for 0.
    void write_register(WritePort& port, WriteTag awaiting, int address, std::uint16_t value);
    void write_registers(WritePort& port, int address, int count, const unsigned short* values);
    void write_coil(WritePort& port, int address, int value);
    // A refused command: outcome failed, no echo awaited, the exchange ended.
    void fail(WritePort& port);
    // A command refused before it took the exchange over: outcome failed and no echo
    // awaited, but the exchange that runs (a poll cycle) is not this command's to end.
    void fail_untaken();

    // Whether a response under the master's request tag is this write's echo.
    bool awaits_echo(int requestTag) const;

    // A checked response under the master's request tag. When it is this write's echo it
    // settles the write and ends the exchange: true.
    bool settle(WritePort& port, int requestTag, const unsigned short* echoWords);
    // The master gave the exchange under the request tag up: the awaited write failed.
    // A frame merely dropped while the answer is still awaited is no error of the
    // exchange, and a failed poll exchange changes nothing here.
    void give_up(int requestTag);
};

}  // namespace control
