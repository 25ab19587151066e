#pragma once
#include <cstddef>
#include <cstdint>

namespace standin {

// Exception responses are counted by their code up to 15; the codes above share slot 0
// (no exception has code 0).
constexpr std::size_t kExceptionCodeSlots = 16;
constexpr std::size_t exception_slot(std::uint8_t code) { return code < kExceptionCodeSlots ? code : 0; }

// What happened to a device's Modbus exchanges; one counter per kind of failure.
struct ModbusCounters {
    std::uint32_t requests = 0;       // frames sent, retries included
    std::uint32_t refused = 0;        // requests outside Modbus limits, never sent
    std::uint32_t good = 0;           // responses that reached process_payload
    std::uint32_t timeouts = 0;       // nothing came back
    std::uint32_t crcErrors = 0;
    std::uint32_t exceptions = 0;     // all exception responses
    std::uint32_t exceptionByCode[kExceptionCodeSlots] = {};  // by exception_slot()
    std::uint32_t retriesAfterException[kExceptionCodeSlots] = {};  // retries sent after an exception, likewise
    std::uint32_t otherSlave = 0;
    std::uint32_t otherFunction = 0;
    std::uint32_t badByteCount = 0;
    std::uint32_t badEcho = 0;        // write echo for another address
    std::uint32_t truncated = 0;      // frame cut short before the response timeout
    std::uint32_t overlong = 0;       // frame longer than its function allows
    std::uint32_t garbage = 0;        // bytes that form no frame of this slave
    std::uint32_t stale = 0;          // bytes left over from an earlier exchange
    std::uint32_t collisions = 0;     // the adapter's echo of a request differed from it
    std::uint32_t otherTransaction = 0;  // a gateway's answer under another transaction id

    // Whole frames with a good CRC that were no answer to the request: dropped, the
    // exchange went on waiting.
    std::uint32_t dropped() const {
        return otherSlave + otherFunction + badByteCount + badEcho + otherTransaction;
    }
    // Bytes that came corrupt: a bad CRC, cut short, too long, or no frame at all.
    std::uint32_t corrupt() const { return crcErrors + truncated + overlong + garbage; }
    // Every frame that was no good answer, exceptions included.
    std::uint32_t badFrames() const { return corrupt() + exceptions + dropped(); }
    // The bad frames that are neither CRC errors nor exceptions ("bad" of a round's line).
    std::uint32_t otherBadFrames() const { return dropped() + truncated + overlong + garbage; }
};

// Kinds of failure of one exchange; never share a value.
enum class ModbusError : std::uint8_t {
    None = 0,
    Timeout,
    Crc,
    Exception,
    OtherSlave,
    OtherFunction,
    ByteCount,
    Echo,
    Truncated,
    Overlong,
    Garbage,
    Collision,  // the line's own echo of the request came back other than it was sent
    OtherTransaction,  // Modbus TCP: an answer under another transaction id (a late one)
};

// A response that came corrupt: a bad CRC, garbage, cut short or too long.
inline bool corrupted(ModbusError e) {
    return e == ModbusError::Crc || e == ModbusError::Garbage || e == ModbusError::Truncated ||
           e == ModbusError::Overlong;
}

// An address the unit does not hold: asking again gets the same.
constexpr std::uint8_t kExceptionIllegalDataAddress = 2;

// The exception codes that mean "ask again later", not "never": the unit could not serve
// the request this time (a device failure may pass), is still working on it, or is busy;
// or the gateway in front of it got no answer on its bus, which is what a timeout is on a
// line of our own.
constexpr std::uint8_t kExceptionServerDeviceFailure = 4;
constexpr std::uint8_t kExceptionAcknowledge = 5;
constexpr std::uint8_t kExceptionServerBusy = 6;
constexpr std::uint8_t kExceptionGatewayTargetFailed = 11;

inline bool transient_exception(std::uint8_t code) {
    return code == kExceptionServerDeviceFailure || code == kExceptionAcknowledge || code == kExceptionServerBusy ||
           code == kExceptionGatewayTargetFailed;
}

// A response that came corrupt or not at all, or a request that collided on the bus, may be
// asked for again, and so may one that says the unit is busy; any other exception response
// (illegal function, address, value) is the unit's answer, and asking again would get the same.
inline bool retryable(ModbusError error, std::uint8_t exceptionCode = 0) {
    return error == ModbusError::Timeout || corrupted(error) || error == ModbusError::Collision ||
           (error == ModbusError::Exception && transient_exception(exceptionCode));
}

// How one attempt at an exchange ended, as the master saw it: its answer, or why not.
struct ExchangeEnd {
    ModbusError error = ModbusError::None;  // None: the answer reached process_payload
    std::uint8_t exceptionCode = 0;         // of an exception response
    int attempt = 1;                        // from 1
    int attempts = 1;                       // retries + 1
    bool final = true;                      // false: a retry is due
    std::size_t frameLength = 0;            // the answer's (or the failing frame's) length
    bool resynchronised = false;            // bytes that formed no frame came in front of it
    std::size_t staleBehind = 0;            // bytes of the same read behind it, read away
    std::uint32_t dropped = 0;              // frames dropped during this attempt
    std::uint16_t droppedKinds = 0;         // bit (1 << ModbusError) for each kind dropped
};

// A frame with a good CRC that was no answer to the outstanding request.
struct DroppedFrame {
    ModbusError why = ModbusError::None;
    bool resynchronised = false;  // bytes that formed no frame came in front of it
};

// Who hears of a master's exchanges (the line: trace, failed rounds, answers). Called
// inside the master's calls, before the device hears of the same end.
class ExchangeListener {
public:
    // `source`: what the listener named the master when it began to listen.
    virtual void dropped(std::size_t source, const DroppedFrame& frame) = 0;
    virtual void ended(std::size_t source, const ExchangeEnd& end) = 0;

protected:
    ~ExchangeListener() = default;
};

}  // namespace standin
