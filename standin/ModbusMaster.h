#pragma once
#include <cstddef>
#include <cstdint>
#include "host/SPModbus.h"
#include "standin/FrameLength.h"
#include "standin/ModbusCounters.h"
#include "standin/SettingsTable.h"

namespace standin {

// The exchange machinery of one SPModbus: the request on the line, the reassembly of its
// response from bytes in any split and the checks against the request, the attempts at it,
// the master's settings and its counters. The device's public operations hand over to it.
// It says how each attempt ended once, to its listener; the device hears through on_error()
// only of an exchange given up after its last attempt.
class Master {
public:
    // The longest Modbus RTU frame (ADU): a request, or a response the master can take.
    static constexpr std::size_t kMaxFrame = frame::kMaxLength;

    // The device it works for; SPModbus's constructor binds it.
    void bind(SPModbus& device) { device_ = &device; }

    // Requests (functions 1..6 and 16); zero-based addresses. 0: sent, -1: refused.
    int read(std::uint8_t function, int address, int count);
    int write_bit(int address, int value);
    int write_register(int address, int value);
    int write_registers(int address, int count, const unsigned short* values);
    // Bytes received for the outstanding request.
    void receive(const unsigned char* data, unsigned int length);

    // For the line: the response timeout of the outstanding attempt ran out. Whatever
    // arrived is classified (timeout, truncated, CRC, garbage) and the attempt ends; with
    // attempts left a retry is due, else the exchange is given up.
    void response_timeout();
    // For the line: the exchange cannot go on (the port is gone, the line stops). The
    // bytes are classified as by response_timeout() and the exchange is given up.
    void abandon();
    // For the line: the exchange failed on the line itself before any answer (a bus
    // collision, seen in the adapter's echo of the request); it ends as that error.
    void line_fault(ModbusError error);
    // For the line: a frame the port turned away before it came here (a gateway's answer
    // under another transaction id): counted and heard of as a frame dropped, like one of
    // another slave; the answer may still come.
    void reject(ModbusError why) { drop(why); }
    // For the line: send the last request again (a retry). -1 when there is none.
    int resend_request();
    // For the line: a retry is due but will not be sent; the exchange is given up.
    void give_up();
    bool awaiting_response() const { return pending_.active; }
    // The last attempt failed and another one is left.
    bool retry_due() const { return retryDue_; }
    // The attempt on the line or last ended, from 1.
    int attempt() const { return attempt_; }
    // Expected length of the response to the outstanding request (0 when none).
    std::size_t expected_response_length() const { return pending_.active ? pending_.responseLength : 0; }
    // Bytes the frame in hand still needs by its header: the expected response, or an
    // exception response once its function byte says so. 0 when no response is awaited
    // or the frame in hand is as long as that already. What the line waits for by time
    // before it reads again; the checks of the frame stay the master's.
    std::size_t bytes_to_come() const {
        if (!pending_.active) return 0;
        const bool exception = rxLength_ >= 2 && (rx_[1] & frame::kExceptionBit) != 0;
        const std::size_t whole = exception ? frame::kExceptionLength : pending_.responseLength;
        return whole > rxLength_ ? whole - rxLength_ : 0;
    }
    ModbusError last_error() const { return lastError_; }
    // Result of the last process_payload call (1: the exchange goes on, 0: it ended).
    int last_payload_result() const { return lastPayloadResult_; }
    // Who hears how each attempt ends and of each frame dropped (one at a time; nullptr: nobody).
    void listen(ExchangeListener* listener, std::size_t source = 0) {
        listener_ = listener;
        source_ = source;
    }

    int responseTimeoutMs = settings::kDefaultTimeoutMs;
    int retries = settings::kDefaultRetries;
    ModbusCounters counters;

private:
    struct Pending {
        bool active = false;
        std::uint8_t function = 0;
        std::uint16_t address = 0;
        std::uint16_t count = 0;
        std::size_t responseLength = 0;
    };

    int begin_request(std::uint8_t function, int address, int count, std::size_t frameLength,
                      std::size_t responseLength);
    int send_frame();
    void scan();
    // Forgets the frame in hand: the next byte received begins a new one.
    void restart_frame() {
        rxLength_ = 0;
        suspect_ = false;
        laterStartsFiled_ = 0;
    }
    void file_later_starts();
    void frame_complete(std::size_t start, std::size_t length);
    void fail(ModbusError error, std::uint8_t exceptionCode = 0, bool last = false);
    void end_attempt(bool last);
    void drop(ModbusError why);
    void deliver(const std::uint8_t* frame);
    // The end of the attempt on the line, filled in as far as the master knows it.
    ExchangeEnd end_of_attempt(ModbusError error, std::uint8_t exceptionCode, bool final) const;

    SPModbus* device_ = nullptr;
    Pending pending_;
    std::uint8_t txFrame_[kMaxFrame] = {};
    std::size_t txLength_ = 0;
    std::uint8_t rx_[kMaxFrame] = {};
    std::size_t rxLength_ = 0;
    bool suspect_ = false;         // the frame at rx_[0] failed its CRC at its own length
    std::uint16_t prefixCrc_ = 0;  // running CRC of rx_[0 .. prefixLength_)
    std::size_t prefixLength_ = 0;
    // Starts of frames of our slave behind rx_[0], by the length at which each would be
    // complete: lists in ascending order through dueNext_; 0 ends a list (a later start
    // is never 0). The starts at rx_[1 .. laterStartsFiled_) are filed; 0: none yet, the
    // lists not cleared for the frame in hand.
    std::uint8_t dueFirst_[kMaxFrame + 1] = {};
    std::uint8_t dueLast_[kMaxFrame + 1] = {};
    std::uint8_t dueNext_[kMaxFrame] = {};
    std::size_t laterStartsFiled_ = 0;
    bool delivered_ = false;       // a response was delivered during this receive() call
    // The receive() call in hand: its length and the byte being taken; the bytes behind
    // that byte are the exchange's stale ones if it ends there.
    std::size_t chunkLength_ = 1;
    std::size_t chunkIndex_ = 0;
    bool resynchronised_ = false;  // the frame in hand was found behind bytes of no frame
    std::size_t frameLength_ = 0;  // of the frame in hand
    ModbusError lastError_ = ModbusError::None;
    std::uint8_t lastExceptionCode_ = 0;  // of the last attempt, when it got an exception
    int attempt_ = 0;
    bool retryDue_ = false;
    std::uint32_t attemptDropped_ = 0;    // frames dropped during the attempt on the line
    std::uint16_t attemptDroppedKinds_ = 0;
    ExchangeListener* listener_ = nullptr;
    std::size_t source_ = 0;
    int lastPayloadResult_ = 0;
};

}  // namespace standin
