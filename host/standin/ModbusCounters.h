#pragma once
#include <cstdint>

namespace host {

// What happened to a device's Modbus exchanges; one counter per kind of failure.
struct ModbusCounters {
    std::uint32_t requests = 0;       // frames sent, retries included
    std::uint32_t refused = 0;        // requests outside Modbus limits, never sent
    std::uint32_t good = 0;           // responses that reached process_payload
    std::uint32_t timeouts = 0;       // nothing came back
    std::uint32_t crcErrors = 0;
    std::uint32_t exceptions = 0;     // all exception responses
    std::uint32_t exceptionByCode[16] = {};  // index = code (0: codes above 15)
    std::uint32_t otherSlave = 0;
    std::uint32_t otherFunction = 0;
    std::uint32_t badByteCount = 0;
    std::uint32_t badEcho = 0;        // write echo for another address
    std::uint32_t truncated = 0;      // frame cut short before the response timeout
    std::uint32_t overlong = 0;       // frame longer than its function allows
    std::uint32_t garbage = 0;        // bytes that form no frame of this slave
    std::uint32_t stale = 0;          // bytes left over from an earlier exchange
    std::uint32_t collisions = 0;     // the adapter's echo of a request differed from it

    std::uint32_t badFrames() const {
        return crcErrors + exceptions + otherSlave + otherFunction + badByteCount + badEcho +
               truncated + overlong + garbage;
    }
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
};

// A response that came corrupt: a bad CRC, garbage, cut short or too long.
inline bool corrupted(ModbusError e) {
    return e == ModbusError::Crc || e == ModbusError::Garbage || e == ModbusError::Truncated ||
           e == ModbusError::Overlong;
}

}  // namespace host
