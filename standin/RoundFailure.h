#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "standin/ModbusCounters.h"

namespace standin {

// How one attempt at an exchange failed, as the master reported its end: an exception
// response with its own code, for a retry may be answered with another code, or not at all.
struct FailedAttempt {
    ModbusError error = ModbusError::None;
    std::uint8_t exceptionCode = 0;  // of an exception response

    FailedAttempt(ModbusError kind = ModbusError::None, std::uint8_t code = 0) : error(kind), exceptionCode(code) {}
    bool operator==(const FailedAttempt& other) const {
        return error == other.error && exceptionCode == other.exceptionCode;
    }
    bool operator!=(const FailedAttempt& other) const { return !(*this == other); }
};

// An exchange of a round that ended without its answer: the request and what became of
// each attempt at it.
struct FailedExchange {
    std::vector<std::uint8_t> request;
    std::vector<FailedAttempt> attempts;  // why each attempt failed, in order
    std::uint32_t dropped = 0;          // frames that came meanwhile but did not fit the request
    bool portLost = false;              // the port was gone or went during the exchange
    std::uint16_t droppedKinds = 0;     // bit (1 << ModbusError) for each kind dropped
    bool echoed = false;                // the first bytes back were the read request itself

    bool dropped_a(ModbusError kind) const { return (droppedKinds >> static_cast<int>(kind)) & 1u; }
};

// What to look at first, by what the failed exchanges of a round have in common.
enum class FailureKind {
    None,        // no exchange failed
    Silence,     // only timeouts
    Corruption,  // CRC errors, garbage, truncated or over-long frames
    Echo,        // the adapter handed the request back (and serial.localEcho is off)
    Exception,   // the unit answered with an exception
    Collision,   // the adapter's echo differed from the request (serial.localEcho on)
    Port,        // the port was lost
};

FailureKind failure_kind(const std::vector<FailedExchange>& failures);
// The code of the first attempt that ended on an exception; 0: none did.
std::uint8_t first_exception_code(const std::vector<FailedExchange>& failures);
// The hint for a kind, for Exception that of the exception code (standin/FrameHeader.h);
// empty for None.
const char* failure_hint(FailureKind kind, std::uint8_t exceptionCode = 0);
// "read holding registers (function 3) from 40007 (address 6), count 4"
std::string block_text(const std::vector<std::uint8_t>& request);
// "exception code 2 (illegal data address)", "exception code 17 (unknown)": an exception
// response wherever a failed exchange is told.
std::string exception_text(std::uint8_t code);
// "no answer after 2 attempts", "exception code 2 (illegal data address)", "CRC error, truncated frame"
std::string what_happened(const FailedExchange& failure);
// Every failed block and what happened to it, then the hint:
// "read coils (function 1) from 00001 (address 0), count 31: no answer after 2 attempts | no
// answer: check the slave address, baud rate, wiring and termination". Empty: none failed.
std::string failure_text(const std::vector<FailedExchange>& failures);
// Why a write that went out ended failed, for the one who asked for it: "the unit did not
// carry the write out: it answered exception code 4 (server device failure)", "...: no
// answer (2 timeouts)". `answered`: its answer came in the end; `garbled`: bytes that
// formed no frame came during it.
std::string write_failure_text(const FailedExchange& failure, bool answered, bool garbled);

}  // namespace standin
