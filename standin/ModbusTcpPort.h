#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "host/HostApi.h"
#include "standin/TcpPort.h"

namespace standin {

// A unit behind a Modbus TCP gateway, written "modbus-tcp://HOST:PORT": the gateway takes
// Modbus TCP on the network and speaks RTU on its RS-485 bus. The master's frames and its
// checks stay those of RTU; this port reframes each request and answer on the way:
//
//   RTU (the master's side):   unit(1) PDU(n) crc(2, LE)
//   Modbus TCP (the network):  transaction(2, BE) protocol(2, BE: 0) length(2, BE: 1 + n)
//                              unit(1) PDU(n)                         no CRC
//
// Each request gets a transaction id of its own, a retry too. An answer is handed to the
// master only when its transaction id is the request's: the late answer of an earlier
// request that timed out, or a second answer, is turned away (take_rejected) and never
// taken as data. A protocol id other than 0, or a length no frame has, means the stream is
// out of step: the connection is lost, and made anew. One request is outstanding at a
// time, as on a serial line.
class HOST_API ModbusTcpPort : public TcpPort {
public:
    static constexpr std::size_t kMbapLength = 7;  // transaction, protocol, length, unit
    static constexpr std::size_t kMaxPdu = 253;
    // The MBAP length field counts the unit id and the PDU: at least a function code.
    static constexpr std::size_t kMinMbapCount = 2;
    static constexpr std::size_t kMaxMbapCount = 1 + kMaxPdu;
    static constexpr std::uint16_t kModbusProtocol = 0;

    // Connects as TcpPort does; throws std::runtime_error naming the port and what failed.
    explicit ModbusTcpPort(const SerialSettings& settings);

    // The RTU frame of the master goes out as one Modbus TCP frame.
    bool write_all(const std::uint8_t* data, std::size_t length, std::string* problem = nullptr) override;
    // Reads away whole frames that are waiting (answers to no request on the line); a frame
    // whose rest has not come yet is kept, so that the stream stays in step.
    std::size_t discard_input() override;
    // The answer to the request on the line, in RTU form, once it is whole; 0 until then.
    // -1 when the connection is lost, or when its bytes are no Modbus TCP (a protocol id
    // other than 0, a length no frame has: the stream is out of step).
    long read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem = nullptr) override;
    bool take_rejected(RejectedFrame& frame) override;
    int transaction() const override { return transaction_; }

private:
    // Takes whole frames from the front of in_: the answer goes to `buffer` (its length
    // returned), every other one to the rejected ones; 0 when none is the answer, -1 when
    // the bytes are out of step.
    long take_frames(std::uint8_t* buffer, std::size_t capacity, bool discard, std::size_t* discarded,
                     std::string* problem);

    std::uint8_t out_[kMbapLength + kMaxPdu] = {};
    std::uint8_t in_[2 * (kMbapLength + kMaxPdu)] = {};
    std::size_t inLength_ = 0;
    std::uint16_t lastTransaction_ = 0;
    int transaction_ = -1;  // of the request on the line
    bool awaiting_ = false;  // its answer has not come
    std::string outOfStep_;  // why the stream is out of step, found while reading away
    std::vector<RejectedFrame> rejected_;
    std::size_t rejectedTaken_ = 0;
};

}  // namespace standin
