#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "standin/ModbusCounters.h"

namespace standin {

// One thing that happened on a line: a frame sent or received, a wait that no answer ended,
// bytes read away. A plain record, kept or shown by whoever listens to the line.
struct FrameEvent {
    enum class Kind {
        Sent,      // bytes: the request; attempt of attempts
        Received,  // bytes: what came; outcome: what the master made of it
        Silence,   // no byte within timeoutMs; attempt of attempts
        Stale,     // staleBytes read away: before a request, or behind an answer
        Echo,      // bytes: the adapter's echo of the request, taken off (serial.localEcho)
    };
    Kind kind = Kind::Sent;
    std::chrono::system_clock::time_point at{};
    std::size_t unit = 0;  // on its line
    std::vector<std::uint8_t> bytes;
    // Received: None for the answer, else why the bytes were no answer (a frame of another
    // slave that was dropped, a CRC error, a truncated or over-long frame, garbage ...).
    ModbusError outcome = ModbusError::None;
    int attempt = 0;            // Sent, Silence: from 1
    int attempts = 0;
    int timeoutMs = 0;          // Silence
    std::size_t staleBytes = 0; // Stale
    bool behindAnswer = false;  // Stale: read after the answer, not before the request
    // Sent, Received over a Modbus TCP gateway: the frame's MBAP transaction id; `bytes`
    // are then its unit id and PDU with the CRC the master works by, which the network
    // does not carry. -1: a frame of RTU.
    int transaction = -1;
};

// What the master made of an exchange's bytes, for a person: "CRC error", "no answer" ...
const char* outcome_name(ModbusError error);

// One line of the trace, without the unit: "13:05:09.120 tx 01 03 00 06 00 04 a4 08 |
// slave 1, function 3 (read holding registers), address 6 (40007), count 4, CRC good |
// attempt 1 of 2". Local wall-clock time, to the millisecond. Over a gateway the bytes are
// those on the network: "tx 00 05 00 00 00 06 01 03 00 06 00 04 | transaction 5, slave 1, ...".

std::string trace_line(const FrameEvent& event);

}  // namespace standin
