// The frame trace of a line, one line of text per event.
#include "standin/FrameTrace.h"
#include <cstdio>
#include <ctime>
#include "standin/FrameHeader.h"

namespace standin {

namespace {

std::string clock_text(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                  ms < 0 ? ms + 1000 : ms);
    return text;
}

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

std::string attempt_text(const FrameEvent& e) {
    return "attempt " + std::to_string(e.attempt) + " of " + std::to_string(e.attempts);
}

}  // namespace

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
    }
    return "unknown";
}

std::string trace_line(const FrameEvent& e) {
    std::string line = clock_text(e.at);
    switch (e.kind) {
        case FrameEvent::Kind::Sent:
            return line + " tx " + spaced_hex(e.bytes) + " | " +
                   describe(decode_frame(e.bytes.data(), e.bytes.size(), FrameSide::Request)) + " | " +
                   attempt_text(e);
        case FrameEvent::Kind::Received:
            line += " rx " + spaced_hex(e.bytes) + " | " +
                    describe(decode_frame(e.bytes.data(), e.bytes.size(), FrameSide::Response));
            if (e.outcome != ModbusError::None) line += std::string(" | ") + outcome_name(e.outcome);
            return line;
        case FrameEvent::Kind::Echo:
            return line + " echo " + spaced_hex(e.bytes) + " | the adapter's echo of the request";
        case FrameEvent::Kind::Silence:
            return line + " -- no answer within " + std::to_string(e.timeoutMs) + " ms, " + attempt_text(e);
        case FrameEvent::Kind::Stale:
            return line + " -- " + std::to_string(e.staleBytes) + (e.staleBytes == 1 ? " byte" : " bytes") +
                   (e.behindAnswer ? " behind the answer read away" : " left on the line read away before the request");
    }
    return line;
}

}  // namespace standin
