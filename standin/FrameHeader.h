#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "standin/FrameLength.h"

namespace standin {

// The header of one Modbus RTU frame as a person reads it. Fields the frame does not carry
// (or is too short to carry) are flagged absent.
struct FrameHeader {
    std::size_t length = 0;     // bytes given
    std::size_t expected = 0;   // length the header says the frame has; 0: not known
    bool hasSlave = false;
    std::uint8_t slave = 0;
    bool hasFunction = false;
    std::uint8_t function = 0;  // without the exception bit
    bool exception = false;
    bool hasExceptionCode = false;
    std::uint8_t exceptionCode = 0;
    bool hasAddress = false;
    std::uint16_t address = 0;  // zero-based
    bool hasCount = false;
    std::uint16_t count = 0;    // bits or registers
    bool hasValue = false;
    std::uint16_t value = 0;    // of a single write (5, 6)
    bool hasByteCount = false;
    std::uint8_t byteCount = 0;
    bool crcChecked = false;    // at least slave, function and CRC are there
    bool crcGood = false;
};

// Decodes what the frame's bytes say; a pure function of them.
FrameHeader decode_frame(const std::uint8_t* frame, std::size_t length, FrameSide side);
// "slave 1, function 3 (read holding registers), address 6 (40007), count 4, CRC good"
// withCrc false: a frame whose CRC the wire does not carry (Modbus TCP), nothing said of it.
std::string describe(const FrameHeader& header, bool withCrc = true);

// Name of a function code ("read holding registers"); nullptr for one we do not know.
const char* function_name(std::uint8_t function);
// Name of an exception code ("illegal data address"); nullptr for one we do not know.
const char* exception_name(std::uint8_t code);
// What to check first when the unit answers with that exception code ("the unit does not
// hold that register: check the unit model" for 2); a general hint for a code we do not know.
const char* exception_hint(std::uint8_t code);
// The one-based reference of a zero-based address in the table a function works on
// (coil 00001, discrete input 10001, input register 30001, holding register 40001), as
// five digits; empty for a function without a table.
std::string reference(std::uint8_t function, std::uint16_t address);

}  // namespace standin
