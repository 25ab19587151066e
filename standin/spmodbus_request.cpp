// Request side of the Modbus RTU master: frame builders and limits.
#include <json/value.h>
#include "host/SPModbus.h"
#include "standin/DeviceState.h"
#include "standin/FrameLength.h"
#include "standin/crc16.h"
#include "record/byte_order.h"

using standin::FrameSide;
using record::put_be16;
namespace frame = standin::frame;

namespace {

// Builds Modbus RTU requests in the master's transmit buffer and hands them to the device for
// sending. A public call is noted in the journal, checked against the protocol limits, and either
// refused with -1 or passed through begin_request(), which fills the header and the pending
// exchange, and send_frame(), which adds the CRC. The receive side matches incoming bytes against
// that pending exchange, and resend_request() repeats the buffer as it stands. A return of 0
// therefore means sent, not answered.
Json::Value args(int address, int count) {
    Json::Value list(Json::arrayValue);
    list.append(address);
    list.append(count);
    return list;
}

// The journal is checked first so that a disabled journal costs no allocation.
void note(standin::Journal& journal, const char* op, int address, int count) {
    if (journal.enabled) journal.record(op, args(address, count));
}

// The end is exclusive: address 0xFFFF with count 1 reaches exactly 0x10000 and passes, with count
// 2 it fails. A count below 1 is not caught here, and callers with a variable count bound it
// first, which also keeps the sum from overflowing.
bool address_range_ok(int address, int count) {
    return address >= 0 && address <= 0xFFFF && address + count <= 0x10000;
}

// Rounds up to whole bytes: 10 bits need 17 / 8 = 2.
std::size_t bit_bytes(int count) { return static_cast<std::size_t>((count + 7) / 8); }

// The value of a single coil write: on, or off.
constexpr int kCoilOn = 0xFF00;
constexpr int kCoilOff = 0x0000;

}  // namespace

SPModbus::SPModbus() { standin::master(*this).bind(*this); }
SPModbus::~SPModbus() = default;

namespace standin {

// Request: slave(1) function(1) address(2, BE) count-or-value(2, BE), then what the function
// adds (FrameLength.h) and crc(2, LE); the response's length is known from the request.
int Master::begin_request(std::uint8_t function, int address, int count,
                            std::size_t frameLength, std::size_t responseLength) {
    // Bytes left from an unfinished response are counted as stale before the receive state is
    // restarted, since rxLength_ is what tells how many there were.
    if (rxLength_ > 0) counters.stale += static_cast<std::uint32_t>(rxLength_);
    restart_frame();
    txFrame_[0] = device_->slaveAddress_;
    txFrame_[1] = function;
    put_be16(txFrame_ + 2, static_cast<std::uint16_t>(address));
    put_be16(txFrame_ + 4, static_cast<std::uint16_t>(count));
    txLength_ = frameLength;
    // receive() discards bytes while no request is active, so this has to be set before the frame
    // goes out.
    pending_.active = true;
    pending_.function = function;
    pending_.address = static_cast<std::uint16_t>(address);
    pending_.count = static_cast<std::uint16_t>(count);
    // frame_complete() subtracts the fixed part from this to get the byte count it expects: a read
    // of 10 registers has 25 bytes here, less 5, so 20.
    pending_.responseLength = responseLength;
    lastError_ = ModbusError::None;
    // Counts from 1 because fail() gives up once attempt_ > retries: with retries at 2, the third
    // failure is the final one.
    attempt_ = 1;
    retryDue_ = false;
    attemptDropped_ = 0;
    attemptDroppedKinds_ = 0;
    return 0;
}

// Must run after the payload is in place, because the CRC covers everything before the last two
// bytes. An 8-byte frame has its CRC at offsets 6 and 7, low byte first.
int Master::send_frame() {
    const std::size_t body = txLength_ - frame::kCrcLength;
    const std::uint16_t crc = standin::crc16(txFrame_, body);
    txFrame_[body] = static_cast<std::uint8_t>(crc & 0xFF);
    txFrame_[body + 1] = static_cast<std::uint8_t>(crc >> 8);
    ++counters.requests;
    device_->SendData(txFrame_, static_cast<unsigned int>(txLength_));
    return 0;
}

// Repeats the last frame with the CRC it already carries. A failed attempt clears only the active
// flag of pending_, so setting that again restores the exchange. Returns -1 when no request has
// been built yet.
int Master::resend_request() {
    if (txLength_ == 0) return -1;
    if (rxLength_ > 0) counters.stale += static_cast<std::uint32_t>(rxLength_);
    // Has to come before lastError_ is reset below, or the retry would not be credited to the
    // exception that caused it.
    if (lastError_ == ModbusError::Exception)
        ++counters.retriesAfterException[exception_slot(lastExceptionCode_)];
    restart_frame();
    pending_.active = true;
    lastError_ = ModbusError::None;
    ++attempt_;
    retryDue_ = false;
    attemptDropped_ = 0;
    attemptDroppedKinds_ = 0;
    ++counters.requests;
    device_->SendData(txFrame_, static_cast<unsigned int>(txLength_));
    return 0;
}

// The four reads differ only in function, limit and the size of one entry's data.
int Master::read(std::uint8_t function, int address, int count) {
    static const char* const kNames[] = {"", "modbus_read_bits", "modbus_read_input_bits",
                                         "modbus_read_registers", "modbus_read_input_registers"};
    // Noted before the checks, so a refused call appears in the journal too. The function code is
    // the index into kNames, which limits this method to codes 1 to 4.
    note(journal(*device_), kNames[function], address, count);
    const bool bits = function == SPModbus::TAB_COILS || function == SPModbus::TAB_DISCRETE_INPUTS;
    const int limit = bits ? SPModbus::kMaxReadBits : SPModbus::kMaxReadRegisters;
    if (count < 1 || count > limit || !address_range_ok(address, count)) {
        ++counters.refused;
        return -1;
    }
    // The data size fixes the expected response: 10 coils come back in 2 bytes, 10 registers in
    // 20.
    const std::size_t dataBytes = bits ? bit_bytes(count) : 2 * static_cast<std::size_t>(count);
    begin_request(function, address, count, frame::length(function, FrameSide::Request),
                  frame::length(function, FrameSide::Response, dataBytes));
    return send_frame();
}

// Write single coil (5): slave function address(2) value(2: 0xFF00 on, 0x0000 off) crc(2);
// the response echoes the request.
int Master::write_bit(int address, int value) {
    note(journal(*device_), "modbus_write_bit", address, value);
    if (!address_range_ok(address, 1)) {
        ++counters.refused;
        return -1;
    }
    constexpr std::uint8_t fn = SPModbus::TAB_WRITE_COIL;
    // Any non-zero value switches the coil on. The value takes the place of the count, so
    // pending_.count holds no number of entries for single writes.
    begin_request(fn, address, value ? kCoilOn : kCoilOff, frame::length(fn, FrameSide::Request),
                  frame::length(fn, FrameSide::Response));
    return send_frame();
}

// Write single register (6): slave function address(2) value(2) crc(2); echoed.
int Master::write_register(int address, int value) {
    note(journal(*device_), "modbus_write_register", address, value);
    // begin_request() narrows the value to 16 bits, so without this check 65536 would go out as 0.
    if (!address_range_ok(address, 1) || value < 0 || value > 0xFFFF) {
        ++counters.refused;
        return -1;
    }
    constexpr std::uint8_t fn = SPModbus::TAB_WRITE_REGISTER;
    begin_request(fn, address, value, frame::length(fn, FrameSide::Request), frame::length(fn, FrameSide::Response));
    return send_frame();
}

// Write multiple registers (16):
//   slave function address(2) count(2) byteCount(1) values(2 x count, BE) crc(2) = 9 + 2n
// Response: slave function address(2) count(2) crc(2) = 8
int Master::write_registers(int address, int count, const unsigned short* values) {
    // Decides whether values may be read at all: the journal lists them only when this holds, so a
    // null pointer or an excessive count is recorded by address and count alone.
    const bool countOk = count >= 1 && count <= SPModbus::kMaxWriteRegisters && values != nullptr;
    Journal& journal = standin::journal(*device_);
    if (journal.enabled) {
        Json::Value list = args(address, count);
        if (countOk)
            for (int i = 0; i < count; ++i) list.append(values[i]);
        journal.record("modbus_write_registers", std::move(list));
    }
    if (!countOk || !address_range_ok(address, count)) {
        ++counters.refused;
        return -1;
    }
    constexpr std::uint8_t fn = SPModbus::TAB_WRITE_REGISTERS;
    constexpr std::size_t byteCountAt = frame::layout(fn, FrameSide::Request)->byteCountAt;
    const std::size_t byteCount = 2 * static_cast<std::size_t>(count);
    begin_request(fn, address, count, frame::length(fn, FrameSide::Request, byteCount),
                  frame::length(fn, FrameSide::Response));
    // begin_request() fills only the first six bytes, so byte count and values follow it and
    // precede the CRC. Two registers give byte count 4, values at offsets 7 and 9, and the CRC at
    // 11, 13 bytes in all.
    txFrame_[byteCountAt] = static_cast<std::uint8_t>(byteCount);
    for (int i = 0; i < count; ++i) put_be16(txFrame_ + byteCountAt + 1 + 2 * i, values[i]);
    return send_frame();
}

}  // namespace standin

int SPModbus::modbus_read_bits(int address, int count) {
    return standin::master(*this).read(TAB_COILS, address, count);
}
int SPModbus::modbus_read_input_bits(int address, int count) {
    return standin::master(*this).read(TAB_DISCRETE_INPUTS, address, count);
}
int SPModbus::modbus_read_registers(int address, int count) {
    return standin::master(*this).read(TAB_HOLDING_REGISTERS, address, count);
}
int SPModbus::modbus_read_input_registers(int address, int count) {
    return standin::master(*this).read(TAB_INPUT_REGISTERS, address, count);
}
int SPModbus::modbus_write_bit(int address, int value) {
    return standin::master(*this).write_bit(address, value);
}
int SPModbus::modbus_write_register(int address, int value) {
    return standin::master(*this).write_register(address, value);
}
int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    return standin::master(*this).write_registers(address, count, values);
}
