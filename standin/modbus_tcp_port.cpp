// A line to a Modbus TCP gateway: the master's RTU frames reframed with an MBAP header on
// the way out, and the gateway's answers checked against the request's transaction and
// turned back into RTU frames on the way in.
#include "standin/ModbusTcpPort.h"
#include <cstring>
#include <string>
#include "record/byte_order.h"
#include "standin/FrameLength.h"
#include "standin/crc16.h"

namespace standin {

namespace {

// Offsets in the MBAP header.
constexpr std::size_t kTransactionAt = 0, kProtocolAt = 2, kCountAt = 4, kUnitAt = 6;
// The MBAP length field starts behind transaction, protocol and itself.
constexpr std::size_t kCountedFrom = kUnitAt;
// The rejected frames a read may leave before the line takes them: room for this many held
// from the start. Each one's bytes are an allocation of its own, which only a stale or
// stray answer costs: a sound exchange rejects nothing.
constexpr std::size_t kRejectedKept = 8;

}  // namespace

ModbusTcpPort::ModbusTcpPort(const SerialSettings& settings) : TcpPort(settings, "gateway") {
    rejected_.reserve(kRejectedKept);
}

bool ModbusTcpPort::write_all(const std::uint8_t* data, std::size_t length, std::string* problem) {
    // The master's frame: unit, a PDU of at least a function code, its CRC.
    if (length < 2 + frame::kCrcLength || length - frame::kCrcLength - 1 > kMaxPdu) {
        if (problem != nullptr) *problem = "a request of " + std::to_string(length) + " bytes is no Modbus frame";
        return false;
    }
    const std::size_t counted = length - frame::kCrcLength;  // unit and PDU
    lastTransaction_ = static_cast<std::uint16_t>(lastTransaction_ + 1);
    record::put_be16(out_ + kTransactionAt, lastTransaction_);
    record::put_be16(out_ + kProtocolAt, kModbusProtocol);
    record::put_be16(out_ + kCountAt, static_cast<std::uint16_t>(counted));
    std::memcpy(out_ + kUnitAt, data, counted);
    transaction_ = lastTransaction_;
    awaiting_ = true;
    return TcpPort::write_all(out_, kCountedFrom + counted, problem);
}

long ModbusTcpPort::take_frames(std::uint8_t* buffer, std::size_t capacity, bool discard, std::size_t* discarded,
                                std::string* problem) {
    std::size_t at = 0;
    long answer = 0;
    while (answer == 0 && inLength_ - at >= kMbapLength) {
        const std::uint8_t* f = in_ + at;
        const std::uint16_t protocol = record::be16(f + kProtocolAt);
        const std::size_t counted = record::be16(f + kCountAt);
        // A gateway answers in protocol 0 alone, with a length some frame has. Anything
        // else means the bytes are not where a frame begins (or no Modbus TCP at all, as
        // from a serial device server): no later length can be trusted either.
        if (protocol != kModbusProtocol || counted < kMinMbapCount || counted > kMaxMbapCount) {
            if (problem != nullptr)
                *problem = "the gateway sent no Modbus TCP frame (protocol id " + std::to_string(protocol) +
                           ", length " + std::to_string(counted) + ")";
            inLength_ = 0;
            return -1;
        }
        const std::size_t whole = kCountedFrom + counted;
        if (inLength_ - at < whole) break;
        at += whole;
        if (discard) {
            *discarded += whole;
            continue;
        }
        const std::uint16_t transaction = record::be16(f + kTransactionAt);
        // The RTU form: unit and PDU, and the CRC the master checks every frame by.
        const std::size_t rtuLength = counted + frame::kCrcLength;
        std::uint8_t* rtu;
        if (awaiting_ && transaction == transaction_ && rtuLength <= capacity) {
            rtu = buffer;
            awaiting_ = false;
            answer = static_cast<long>(rtuLength);
        } else {
            RejectedFrame rejected;
            rejected.why = ModbusError::OtherTransaction;
            rejected.transaction = transaction;
            rejected.bytes.resize(rtuLength);
            rejected_.push_back(std::move(rejected));
            rtu = rejected_.back().bytes.data();
        }
        std::memcpy(rtu, f + kUnitAt, counted);
        const std::uint16_t crc = crc16(rtu, counted);
        rtu[counted] = static_cast<std::uint8_t>(crc & 0xFF);
        rtu[counted + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
    std::memmove(in_, in_ + at, inLength_ - at);
    inLength_ -= at;
    return answer;
}

long ModbusTcpPort::read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem) {
    if (!outOfStep_.empty()) {
        if (problem != nullptr) *problem = outOfStep_;
        return -1;
    }
    for (;;) {
        const long answer = take_frames(buffer, capacity, false, nullptr, problem);
        if (answer != 0) return answer;
        const long got = TcpPort::read_some(in_ + inLength_, sizeof in_ - inLength_, problem);
        if (got <= 0) return got;
        inLength_ += static_cast<std::size_t>(got);
    }
}

std::size_t ModbusTcpPort::discard_input() {
    std::size_t discarded = 0;
    for (;;) {
        if (take_frames(nullptr, 0, true, &discarded, &outOfStep_) < 0) return discarded;
        const long got = TcpPort::read_some(in_ + inLength_, sizeof in_ - inLength_);
        // A failed or closed connection shows at the line's next read.
        if (got <= 0) return discarded;
        inLength_ += static_cast<std::size_t>(got);
    }
}

bool ModbusTcpPort::take_rejected(RejectedFrame& frame) {
    if (rejectedTaken_ == rejected_.size()) {
        rejected_.clear();
        rejectedTaken_ = 0;
        return false;
    }
    frame = std::move(rejected_[rejectedTaken_++]);
    return true;
}

}  // namespace standin
