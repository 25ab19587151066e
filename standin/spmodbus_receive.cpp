// Receive side of the Modbus RTU master: reassembly of the response to the outstanding
// request from bytes in any split, and the checks of the response against the request.
#include <cstring>
#include "host/SPModbus.h"
#include "standin/DeviceState.h"
#include "standin/FrameLength.h"
#include "standin/crc16.h"
#include "record/byte_order.h"

namespace standin {
namespace {

constexpr std::size_t kUnframeable = frame::kUnknown;
constexpr std::uint8_t kExceptionBit = frame::kExceptionBit;
// Slave, function and byte count: what a response's length is known from.
constexpr std::size_t kHeaderLength = 3;

// Length that the response starting at p says it has; 0 while its header is incomplete.
constexpr std::size_t declared_length(const std::uint8_t* p, std::size_t available) {
    return frame::declared_length(p, available, FrameSide::Response);
}

bool crc_ok(const std::uint8_t* frame, std::size_t length) {
    return length >= 4 && crc16(frame, length - 2) == record::le16(frame + length - 2);
}

}  // namespace

void Master::receive(const unsigned char* data, unsigned int length) {
    delivered_ = false;
    chunkLength_ = length;
    for (unsigned int i = 0; i < length; ++i) {
        // Bytes behind a delivered response, or with no request outstanding, belong to no
        // exchange of ours.
        if (delivered_ || !pending_.active) {
            counters.stale += length - i;
            break;
        }
        chunkIndex_ = i;
        if (rxLength_ == kMaxFrame) {
            // Longer than any Modbus frame: whatever it is, it is not our response.
            const bool ours = rx_[0] == device_->slaveAddress_;
            restart_frame();
            resynchronised_ = false;
            frameLength_ = 0;
            fail(ours ? ModbusError::Overlong : ModbusError::Garbage);
            continue;
        }
        rx_[rxLength_++] = data[i];
        scan();
    }
}

// A frame of our slave may also start behind the first byte (garbage in front of it). Once
// its header is in (slave, function, byte count), the length at which it would be
// complete is known: the start is filed under that length. At each byte the
// resynchronisation looks only at the starts due there, so a byte costs the same however
// long the garbled response before it.
//
// The resynchronisation looks only once the frame at rx_[0] is not ours or has failed its
// CRC: while it may still be our answer, the master waits for it. So the starts are filed
// when it is about to look: every start whose header has come since the last filing, in
// the order they came. The lists are the same as if each start had been filed at its own
// byte, and an answer that comes whole and sound files none.
void Master::file_later_starts() {
    const std::size_t n = rxLength_;
    if (laterStartsFiled_ == 0) {
        std::memset(dueFirst_, 0, sizeof dueFirst_);  // a new response
        laterStartsFiled_ = 1;                        // rx_[0] is no later start
    }
    for (; laterStartsFiled_ + kHeaderLength <= n; ++laterStartsFiled_) {
        const std::size_t start = laterStartsFiled_;
        if (rx_[start] != device_->slaveAddress_) continue;
        const std::size_t length = declared_length(rx_ + start, kHeaderLength);
        if (length == kUnframeable || start + length > kMaxFrame) continue;
        const std::size_t end = start + length;
        dueNext_[start] = 0;
        if (dueFirst_[end] == 0) dueFirst_[end] = static_cast<std::uint8_t>(start);
        else dueNext_[dueLast_[end]] = static_cast<std::uint8_t>(start);
        dueLast_[end] = static_cast<std::uint8_t>(start);
    }
}

// Looks for a complete frame ending at the last byte received.
void Master::scan() {
    const std::size_t n = rxLength_;
    const std::uint8_t fn = pending_.function;
    const bool oursSoFar = rx_[0] == device_->slaveAddress_ &&
                           (n < 2 || rx_[1] == fn || rx_[1] == (fn | kExceptionBit));
    if (!suspect_) {
        const std::size_t declared = declared_length(rx_, n);
        if (declared == n) {
            if (crc_ok(rx_, n)) {
                resynchronised_ = false;
                frame_complete(0, n);
                return;
            }
            // Corrupted, over-long, or garbage in front of a frame: keep collecting until
            // a CRC fits or the response timeout ends the exchange.
            suspect_ = true;
            prefixCrc_ = kCrcInit;
            prefixLength_ = 0;
            return;
        }
        if (oursSoFar) return;  // our frame is still arriving
    } else if (oursSoFar && n > frame::kExceptionLength) {  // longer than the shortest frame
        while (prefixLength_ + 2 < n) prefixCrc_ = crc16_update(prefixCrc_, rx_[prefixLength_++]);
        if (prefixCrc_ == record::le16(rx_ + n - 2)) {
            // Our header, and a CRC that only fits past the length its function allows.
            restart_frame();
            resynchronised_ = false;
            frameLength_ = n;
            fail(ModbusError::Overlong);
            return;
        }
    }
    // Resynchronise: a well-formed frame of this slave that starts later and ends here
    // (the earliest such start that has a good CRC).
    file_later_starts();
    for (std::size_t start = dueFirst_[n]; start != 0; start = dueNext_[start]) {
        if (!crc_ok(rx_ + start, n - start)) continue;
        ++counters.garbage;
        resynchronised_ = true;
        frame_complete(start, n - start);
        return;
    }
}

// A frame with a valid CRC: check it against the outstanding request. A frame that is
// not an answer to it (other slave, other function, wrong byte count, other address) is
// counted and dropped, and the exchange keeps waiting; an exception answer ends it.
void Master::frame_complete(std::size_t start, std::size_t length) {
    const std::uint8_t* frame = rx_ + start;
    const std::uint8_t fn = pending_.function;
    restart_frame();
    frameLength_ = length;

    ModbusError reject = ModbusError::None;
    if (frame[0] != device_->slaveAddress_) {
        reject = ModbusError::OtherSlave;
    } else if (frame[1] == (fn | kExceptionBit)) {
        fail(ModbusError::Exception, frame[2]);
        return;
    } else if (frame[1] != fn) {
        reject = ModbusError::OtherFunction;
    } else if (fn <= SPModbus::TAB_INPUT_REGISTERS) {
        if (frame[2] != pending_.responseLength - frame::length(fn, FrameSide::Response)) reject = ModbusError::ByteCount;
    } else if (record::be16(frame + 2) != pending_.address) {
        reject = ModbusError::Echo;
    }
    if (reject != ModbusError::None) {
        drop(reject);
        return;
    }
    deliver(frame);
}

// A frame that is no answer decides nothing: the device hears nothing of it, the answer
// may still come.
void Master::drop(ModbusError why) {
    switch (why) {
        case ModbusError::OtherSlave: ++counters.otherSlave; break;
        case ModbusError::OtherFunction: ++counters.otherFunction; break;
        case ModbusError::ByteCount: ++counters.badByteCount; break;
        case ModbusError::OtherTransaction: ++counters.otherTransaction; break;
        default: ++counters.badEcho; break;
    }
    lastError_ = why;
    ++attemptDropped_;
    attemptDroppedKinds_ = static_cast<std::uint16_t>(attemptDroppedKinds_ | 1u << static_cast<int>(why));
    if (listener_) listener_->dropped(source_, DroppedFrame{why, resynchronised_});
}

ExchangeEnd Master::end_of_attempt(ModbusError error, std::uint8_t exceptionCode, bool final) const {
    ExchangeEnd end;
    end.error = error;
    end.exceptionCode = exceptionCode;
    end.attempt = attempt_;
    end.attempts = retries + 1;
    end.final = final;
    end.frameLength = frameLength_;
    end.resynchronised = resynchronised_;
    end.staleBehind = chunkLength_ - chunkIndex_ - 1;
    end.dropped = attemptDropped_;
    end.droppedKinds = attemptDroppedKinds_;
    return end;
}

// Unpacks a checked response into the response areas and hands it to the device.
void Master::deliver(const std::uint8_t* frame) {
    const std::uint8_t fn = pending_.function;
    const unsigned int count = pending_.count;
    unsigned int entries = count;
    if (fn == SPModbus::TAB_COILS || fn == SPModbus::TAB_DISCRETE_INPUTS) {
        for (unsigned int i = 0; i < count; ++i)
            device_->respBits_[i] = static_cast<unsigned char>((frame[3 + i / 8] >> (i % 8)) & 1);
    } else if (fn == SPModbus::TAB_HOLDING_REGISTERS || fn == SPModbus::TAB_INPUT_REGISTERS) {
        for (unsigned int i = 0; i < count; ++i) device_->respRegs_[i] = record::be16(frame + 3 + 2 * i);
    } else if (fn == SPModbus::TAB_WRITE_REGISTERS) {
        device_->respRegs_[0] = SPModbus::TAB_WRITE_REGISTERS;
        device_->respRegs_[1] = record::be16(frame + 4);  // echoed count: judged by the device
        entries = 2;
    } else {
        device_->respRegs_[0] = record::be16(frame + 4);  // echoed value: judged by the device
        entries = 1;
    }
    pending_.active = false;
    delivered_ = true;
    lastError_ = ModbusError::None;
    retryDue_ = false;
    ++counters.good;
    if (listener_) listener_->ended(source_, end_of_attempt(ModbusError::None, 0, true));
    lastPayloadResult_ = device_->process_payload(static_cast<SPModbus::tab_type>(fn), entries);
}

// The attempt failed. The device hears of it once, when the exchange is given up: an
// attempt that a retry follows decides nothing yet.
void Master::fail(ModbusError error, std::uint8_t exceptionCode, bool last) {
    switch (error) {
        case ModbusError::Timeout: ++counters.timeouts; break;
        case ModbusError::Crc: ++counters.crcErrors; break;
        case ModbusError::Exception:
            ++counters.exceptions;
            ++counters.exceptionByCode[exception_slot(exceptionCode)];
            break;
        case ModbusError::Truncated: ++counters.truncated; break;
        case ModbusError::Overlong: ++counters.overlong; break;
        case ModbusError::Collision: ++counters.collisions; break;
        default: ++counters.garbage; break;
    }
    pending_.active = false;
    lastError_ = error;
    lastExceptionCode_ = error == ModbusError::Exception ? exceptionCode : 0;
    const bool final = last || !retryable(error, exceptionCode) || attempt_ > retries;
    retryDue_ = !final;
    if (listener_) listener_->ended(source_, end_of_attempt(error, exceptionCode, final));
    if (final) device_->on_error();
}

void Master::give_up() {
    if (!retryDue_) return;
    retryDue_ = false;
    device_->on_error();
}

void Master::line_fault(ModbusError error) {
    if (!pending_.active) return;
    restart_frame();
    chunkLength_ = 1;  // found before any byte reached the master: none behind
    chunkIndex_ = 0;
    resynchronised_ = false;
    frameLength_ = 0;
    fail(error);
}

void Master::response_timeout() { end_attempt(false); }
void Master::abandon() { end_attempt(true); }

void Master::end_attempt(bool last) {
    if (!pending_.active) return;
    const std::size_t n = rxLength_;
    const std::uint8_t fn = pending_.function;
    ModbusError error = ModbusError::Timeout;
    if (n > 0) {
        const bool ours = rx_[0] == device_->slaveAddress_ &&
                          (n < 2 || rx_[1] == fn || rx_[1] == (fn | kExceptionBit));
        if (!ours) error = ModbusError::Garbage;
        else if (suspect_) error = ModbusError::Crc;
        else error = ModbusError::Truncated;
    }
    restart_frame();
    chunkLength_ = 1;  // a timeout: no bytes of a receive() call behind
    chunkIndex_ = 0;
    resynchronised_ = false;
    frameLength_ = n;
    fail(error, 0, last);
}

}  // namespace standin

int SPModbus::process(unsigned char* data, unsigned int length) {
    standin::master(*this).receive(data, length);
    return 0;
}
