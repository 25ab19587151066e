// Receive side of the Modbus RTU master: reassembly of the response to the outstanding
// request from bytes in any split, and the checks of the response against the request.
#include <cstring>
#include <limits>
#include "host/SPModbus.h"
#include "host/standin/DeviceState.h"
#include "host/standin/crc16.h"
#include "record/byte_order.h"

namespace host::standin {
namespace {

constexpr std::size_t kUnframeable = std::numeric_limits<std::size_t>::max();

// Length that the frame starting at p says it has; 0 while its header is incomplete.
//   exception:          slave fn|0x80 code crc                 = 5
//   read (1..4):        slave fn byteCount data crc            = 5 + byteCount
//   write (5, 6, 15, 16): slave fn address(2) value/count(2) crc = 8
std::size_t declared_length(const std::uint8_t* p, std::size_t available) {
    if (available < 2) return 0;
    const std::uint8_t function = p[1];
    if (function & 0x80) return 5;
    switch (function) {
        case 1: case 2: case 3: case 4:
            return available < 3 ? 0 : 5 + static_cast<std::size_t>(p[2]);
        case 5: case 6: case 15: case 16:
            return 8;
        default:
            return kUnframeable;
    }
}

bool crc_ok(const std::uint8_t* frame, std::size_t length) {
    return length >= 4 && crc16(frame, length - 2) == le16(frame + length - 2);
}

}  // namespace

void Master::receive(const unsigned char* data, unsigned int length) {
    delivered_ = false;
    for (unsigned int i = 0; i < length; ++i) {
        // Bytes behind a delivered response, or with no request outstanding, belong to no
        // exchange of ours.
        if (delivered_ || !pending_.active) {
            counters.stale += length - i;
            break;
        }
        if (rxLength_ == kMaxFrame) {
            // Longer than any Modbus frame: whatever it is, it is not our response.
            const bool ours = rx_[0] == device_->slaveAddress_;
            rxLength_ = 0;
            suspect_ = false;
            fail(ours ? ModbusError::Overlong : ModbusError::Garbage);
            continue;
        }
        rx_[rxLength_++] = data[i];
        scan();
    }
}

// A frame of our slave may also start behind the first byte (garbage in front of it). Once
// its header is in (slave, function, byte count), the length at which it would be
// complete is known: the start is filed under that length, so that the resynchronisation
// looks at the starts due at the byte just received, not at every byte before it (which
// made every byte of a long garbled response cost as much as the whole of it).
void Master::note_later_start() {
    const std::size_t n = rxLength_;
    if (n == 1) std::memset(dueFirst_, 0, sizeof dueFirst_);  // a new response
    if (n < 4) return;
    const std::size_t start = n - 3;
    if (rx_[start] != device_->slaveAddress_) return;
    const std::size_t length = declared_length(rx_ + start, 3);
    if (length == kUnframeable || start + length > kMaxFrame) return;
    const std::size_t end = start + length;
    dueNext_[start] = 0;
    if (dueFirst_[end] == 0) dueFirst_[end] = static_cast<std::uint8_t>(start);
    else dueNext_[dueLast_[end]] = static_cast<std::uint8_t>(start);
    dueLast_[end] = static_cast<std::uint8_t>(start);
}

// Looks for a complete frame ending at the last byte received.
void Master::scan() {
    const std::size_t n = rxLength_;
    note_later_start();
    const std::uint8_t fn = pending_.function;
    const bool oursSoFar = rx_[0] == device_->slaveAddress_ &&
                           (n < 2 || rx_[1] == fn || rx_[1] == (fn | 0x80));
    if (!suspect_) {
        const std::size_t declared = declared_length(rx_, n);
        if (declared == n) {
            if (crc_ok(rx_, n)) {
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
    } else if (oursSoFar && n > 5) {
        while (prefixLength_ + 2 < n) prefixCrc_ = crc16_update(prefixCrc_, rx_[prefixLength_++]);
        if (prefixCrc_ == le16(rx_ + n - 2)) {
            // Our header, and a CRC that only fits past the length its function allows.
            rxLength_ = 0;
            suspect_ = false;
            fail(ModbusError::Overlong);
            return;
        }
    }
    // Resynchronise: a well-formed frame of this slave that starts later and ends here
    // (the earliest such start that has a good CRC).
    for (std::size_t start = dueFirst_[n]; start != 0; start = dueNext_[start]) {
        if (!crc_ok(rx_ + start, n - start)) continue;
        ++counters.garbage;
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
    rxLength_ = 0;
    suspect_ = false;
    lastFrameLength_ = length;

    ModbusError reject = ModbusError::None;
    if (frame[0] != device_->slaveAddress_) {
        reject = ModbusError::OtherSlave;
    } else if (frame[1] == (fn | 0x80)) {
        fail(ModbusError::Exception, frame[2]);
        return;
    } else if (frame[1] != fn) {
        reject = ModbusError::OtherFunction;
    } else if (fn <= SPModbus::TAB_INPUT_REGISTERS) {
        if (frame[2] != pending_.responseLength - 5) reject = ModbusError::ByteCount;
    } else if (be16(frame + 2) != pending_.address) {
        reject = ModbusError::Echo;
    }
    if (reject != ModbusError::None) {
        switch (reject) {
            case ModbusError::OtherSlave: ++counters.otherSlave; break;
            case ModbusError::OtherFunction: ++counters.otherFunction; break;
            case ModbusError::ByteCount: ++counters.badByteCount; break;
            default: ++counters.badEcho; break;
        }
        lastError_ = reject;
        device_->on_error();
        return;
    }
    deliver(frame);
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
        for (unsigned int i = 0; i < count; ++i) device_->respRegs_[i] = be16(frame + 3 + 2 * i);
    } else if (fn == SPModbus::TAB_WRITE_REGISTERS) {
        device_->respRegs_[0] = SPModbus::TAB_WRITE_REGISTERS;
        device_->respRegs_[1] = be16(frame + 4);  // echoed count: judged by the device
        entries = 2;
    } else {
        device_->respRegs_[0] = be16(frame + 4);  // echoed value: judged by the device
        entries = 1;
    }
    pending_.active = false;
    delivered_ = true;
    lastError_ = ModbusError::None;
    ++counters.good;
    lastPayloadResult_ = device_->process_payload(static_cast<SPModbus::tab_type>(fn), entries);
}

void Master::fail(ModbusError error, std::uint8_t exceptionCode) {
    switch (error) {
        case ModbusError::Timeout: ++counters.timeouts; break;
        case ModbusError::Crc: ++counters.crcErrors; break;
        case ModbusError::Exception:
            ++counters.exceptions;
            ++counters.exceptionByCode[exceptionCode < 16 ? exceptionCode : 0];
            break;
        case ModbusError::Truncated: ++counters.truncated; break;
        case ModbusError::Overlong: ++counters.overlong; break;
        case ModbusError::Collision: ++counters.collisions; break;
        default: ++counters.garbage; break;
    }
    pending_.active = false;
    lastError_ = error;
    ++failures_;
    lastFailure_ = error;
    lastExceptionCode_ = exceptionCode;
    device_->on_error();
}

void Master::line_fault(ModbusError error) {
    if (!pending_.active) return;
    rxLength_ = 0;
    suspect_ = false;
    fail(error);
}

void Master::response_timeout() {
    if (!pending_.active) return;
    const std::size_t n = rxLength_;
    const std::uint8_t fn = pending_.function;
    ModbusError error = ModbusError::Timeout;
    if (n > 0) {
        const bool ours = rx_[0] == device_->slaveAddress_ &&
                          (n < 2 || rx_[1] == fn || rx_[1] == (fn | 0x80));
        if (!ours) error = ModbusError::Garbage;
        else if (suspect_) error = ModbusError::Crc;
        else error = ModbusError::Truncated;
    }
    rxLength_ = 0;
    suspect_ = false;
    fail(error);
}

}  // namespace host::standin

int SPModbus::process(unsigned char* data, unsigned int length) {
    host::standin::master(*this).receive(data, length);
    return 0;
}
