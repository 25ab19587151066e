// The frame trace of a line, one line of text per event.
#include "standin/FrameTrace.h"
#include <cstdio>
#include <ctime>
#include "standin/FrameHeader.h"
#include "standin/FrameLength.h"
#include "record/byte_order.h"

namespace standin {

namespace {

std::string clock_text(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    // The remainder keeps the sign of the time, so a moment before 1970 gives a negative one; the
    // print below adds 1000, and -250 shows as 750.
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's own structure, so threads tracing at the same time do not
    // share a result as they would with localtime.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                  ms < 0 ? ms + 1000 : ms);
    return text;
}

// Two digits a byte with a space between bytes: 0x01 0xAB gives "01 ab". No bytes give an empty
// string.
std::string spaced_hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// A frame as it went over the line: RTU as it is; over a gateway its MBAP header, its
// unit id and PDU, without the CRC the master works by (the network carries none).
//   transaction(2, BE) protocol(2, BE) length(2, BE: unit and PDU) unit(1) PDU
std::string wire_hex(const FrameEvent& e) {
    // A negative transaction marks a serial frame. The size test keeps the subtraction below from
    // wrapping around on a frame shorter than a CRC.
    if (e.transaction < 0 || e.bytes.size() < frame::kCrcLength) return spaced_hex(e.bytes);
    const std::size_t counted = e.bytes.size() - frame::kCrcLength;
    std::vector<std::uint8_t> wire(6);
    record::put_be16(wire.data(), static_cast<std::uint16_t>(e.transaction));
    // Protocol id 0: a frame of any other id puts the connection out of step before it is traced.
    record::put_be16(wire.data() + 2, 0);
    // The length field counts unit id and PDU but not the six bytes before it: an 8-byte RTU
    // request has 6 counted bytes and shows as 12 bytes here.
    record::put_be16(wire.data() + 4, static_cast<std::uint16_t>(counted));
    wire.insert(wire.end(), e.bytes.begin(), e.bytes.begin() + static_cast<long>(counted));
    return spaced_hex(wire);
}

// The CRC verdict is asked for on serial frames only; a gateway frame gets its transaction number
// in front instead.
std::string header_text(const FrameEvent& e, FrameSide side) {
    const std::string text = describe(decode_frame(e.bytes.data(), e.bytes.size(), side), e.transaction < 0);
    if (e.transaction < 0) return text;
    return "transaction " + std::to_string(e.transaction) + ", " + text;
}

// Attempts count from 1 and the total includes the first sending, so two retries give "attempt 1
// of 3".
std::string attempt_text(const FrameEvent& e) {
    return "attempt " + std::to_string(e.attempt) + " of " + std::to_string(e.attempts);
}

}  // namespace

// The switch has no default, which lets compilers warn when a new error is not named here; a value
// outside the enumeration falls through to "unknown".
const char* outcome_name(ModbusError error) {
    switch (error) {
        case ModbusError::None: return "answer";
        case ModbusError::Timeout: return "no answer";
        case ModbusError::Crc: return "CRC error";
        case ModbusError::Exception: return "exception response";
        case ModbusError::OtherSlave: return "frame of another slave, dropped";
        case ModbusError::OtherFunction: return "frame of another function, dropped";
        case ModbusError::ByteCount: return "wrong byte count, dropped";
        case ModbusError::Echo: return "echo of another address, dropped";
        case ModbusError::Truncated: return "truncated frame";
        case ModbusError::Overlong: return "over-long frame";
        case ModbusError::Garbage: return "garbage";
        case ModbusError::Collision: return "bus collision";
        case ModbusError::OtherTransaction: return "answer of another transaction, dropped";
    }
    return "unknown";
}

// The kind decides which fields of the event are read, so a sender needs to fill in just those of
// its kind.
std::string trace_line(const FrameEvent& e) {
    std::string line = clock_text(e.at);
    switch (e.kind) {
        case FrameEvent::Kind::Sent:
            return line + " tx " + wire_hex(e) + " | " + header_text(e, FrameSide::Request) + " | " + attempt_text(e);
        case FrameEvent::Kind::Received:
            line += " rx " + wire_hex(e) + " | " + header_text(e, FrameSide::Response);
            // A plain answer gets no outcome text, which makes the lines that do carry one stand
            // out.
            if (e.outcome != ModbusError::None) line += std::string(" | ") + outcome_name(e.outcome);
            return line;
        case FrameEvent::Kind::Echo:
            // The echo is shown as raw bytes, CRC included, and is not decoded: it repeats the
            // request of the tx line.
            return line + " echo " + spaced_hex(e.bytes) + " | the adapter's echo of the request";
        case FrameEvent::Kind::Silence:
            return line + " -- no answer within " + std::to_string(e.timeoutMs) + " ms, " + attempt_text(e);
        case FrameEvent::Kind::Stale:
            return line + " -- " + std::to_string(e.staleBytes) + (e.staleBytes == 1 ? " byte" : " bytes") +
                   (e.behindAnswer ? " behind the answer read away" : " left on the line read away before the request");
    }
    // Reached only by a kind outside the enumeration; the line is then the time alone.
    return line;
}

}  // namespace standin
