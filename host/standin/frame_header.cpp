// The header of a Modbus RTU frame, decoded for a person: the trace of a line and the
// line of a failed round name functions, addresses and exceptions alike.
#include "host/standin/FrameHeader.h"
#include "record/byte_order.h"
#include "host/standin/crc16.h"

namespace host {

namespace {

// One row serves both function_name() and reference(). decode_frame() does not read the table, so
// a new row adds a name and a reference but no frame layout.
struct FunctionRow {
    std::uint8_t code;
    const char* name;
    int referenceBase;  // reference of address 0, minus one; -1: no table
};

// A write shares the base of the table it writes to: 5 and 15 go with 1, 6 and 16 with 3.
constexpr FunctionRow kFunctions[] = {
    {1, "read coils", 0},
    {2, "read discrete inputs", 10000},
    {3, "read holding registers", 40000},
    {4, "read input registers", 30000},
    {5, "write single coil", 0},
    {6, "write single register", 40000},
    {15, "write multiple coils", 0},
    {16, "write multiple registers", 40000},
};

// Each exception code's name and what a person bringing up a unit checks first for it.
struct ExceptionRow {
    std::uint8_t code;
    const char* name;
    const char* hint;
};

// Searched by code, not indexed, so gaps such as 7 and 9 are harmless; those codes get no name and
// the general hint.
constexpr ExceptionRow kExceptions[] = {
    {1, "illegal function", "the unit does not take that function code: check the unit model and its firmware"},
    {2, "illegal data address", "the unit does not hold that register: check the unit model"},
    {3, "illegal data value",
     "the unit refused the count or value asked for: check it against the unit's range and register list"},
    {4, "server device failure",
     "the unit failed while handling the request: check the unit itself (its controller and its own alarms)"},
    {5, "acknowledge", "the unit took the request and is still carrying it out: poll it less often"},
    {6, "server device busy", "the unit is busy with a long task: poll it less often or wait until it is done"},
    {8, "memory parity error", "the unit found its own memory faulty: have the unit serviced"},
    {10, "gateway path unavailable", "the gateway has no path to that slave: check the gateway's routing settings"},
    {11, "gateway target device failed to respond",
     "the gateway got no answer from the unit: check the slave address, baud rate and wiring behind the gateway"},
};

// For a code of no row: the unit answered, so the line works; what it refused is unknown.
constexpr const char* kUnknownExceptionHint = "the unit refused the request: check the unit model";

// The result points into the constant table, so it stays valid and nobody frees it; null means the
// code has no row.
const ExceptionRow* exception_row(std::uint8_t code) {
    for (const ExceptionRow& row : kExceptions)
        if (row.code == code) return &row;
    return nullptr;
}

const FunctionRow* function_row(std::uint8_t function) {
    for (const FunctionRow& row : kFunctions)
        if (row.code == function) return &row;
    return nullptr;
}

}  // namespace

// Expects the code without the exception bit: 3 is found, 0x83 gives null.
const char* function_name(std::uint8_t function) {
    const FunctionRow* row = function_row(function);
    return row ? row->name : nullptr;
}

const char* exception_name(std::uint8_t code) {
    const ExceptionRow* row = exception_row(code);
    return row ? row->name : nullptr;
}

// Unlike exception_name(), this returns text for every code.
const char* exception_hint(std::uint8_t code) {
    const ExceptionRow* row = exception_row(code);
    return row ? row->hint : kUnknownExceptionHint;
}

// Turns a zero-based address into the one-based reference of its table: function 3, address 0
// gives 40000 + 0 + 1 = "40001". The sum is made in int, so address 65535 gives "105536" without
// wrapping. A function with no row gives an empty string.
std::string reference(std::uint8_t function, std::uint16_t address) {
    const FunctionRow* row = function_row(function);
    if (!row) return {};
    std::string digits = std::to_string(row->referenceBase + address + 1);
    // Pads to at least five digits: function 1, address 9 gives "10", then "00010".
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return digits;
}

// Layouts, after slave(1) function(1), each closed by crc(2, LE):
//   exception response:          code(1)                                = 5
//   read request (1..4):         address(2) count(2)                    = 8
//   read response (1..4):        byteCount(1) data(byteCount)           = 5 + byteCount
//   single write (5, 6), either: address(2) value(2)                    = 8
//   multiple write request:      address(2) count(2) byteCount(1) data  = 9 + byteCount
//   multiple write response:     address(2) count(2)                    = 8
FrameHeader decode_frame(const std::uint8_t* frame, std::size_t length, FrameSide side) {
    // Fills in fields only as far as the bytes reach and marks each with its has flag, so a cut
    // frame still shows what arrived. The guards count bytes up to the end of a field, not the CRC
    // behind it, and a bad CRC does not stop the decoding. With length 0 the frame pointer is not
    // read.
    FrameHeader h;
    h.length = length;
    if (length >= 1) {
        h.hasSlave = true;
        h.slave = frame[0];
    }
    if (length >= 2) {
        h.hasFunction = true;
        // The top bit marks an exception and the low seven bits keep the function asked for: 0x83
        // is an exception to function 3.
        h.exception = (frame[1] & 0x80) != 0;
        h.function = frame[1] & 0x7F;
    }
    // Four bytes are the least that hold slave, function and CRC. The CRC is taken from the end of
    // the bytes received, not from the expected end, and is low byte first, whereas the data
    // fields are high byte first.
    if (length >= 4) {
        h.crcChecked = true;
        h.crcGood = crc16(frame, length - 2) == le16(frame + length - 2);
    }
    if (!h.hasFunction) return h;
    if (h.exception) {
        h.expected = 5;
        if (length >= 3) {
            h.hasExceptionCode = true;
            h.exceptionCode = frame[2];
        }
        return h;
    }
    const std::uint8_t fn = h.function;
    const bool read = fn >= 1 && fn <= 4;
    const bool single = fn == 5 || fn == 6;
    const bool multiple = fn == 15 || fn == 16;
    // The side decides what byte 2 is: the byte count in a read response, the high byte of the
    // address in a request.
    if (read && side == FrameSide::Response) {
        if (length >= 3) {
            h.hasByteCount = true;
            h.byteCount = frame[2];
            // Two registers make a byte count of 4 and a frame of 9 bytes.
            h.expected = 5 + static_cast<std::size_t>(h.byteCount);
        }
        return h;
    }
    if (!read && !single && !multiple) return h;  // a function we do not know
    if (length >= 4) {
        h.hasAddress = true;
        h.address = be16(frame + 2);
    }
    if (length >= 6) {
        // Bytes 4 and 5 are the value in a single write, but a count in the other layouts that get
        // here.
        if (single) {
            h.hasValue = true;
            h.value = be16(frame + 4);
        } else {
            h.hasCount = true;
            h.count = be16(frame + 4);
        }
    }
    h.expected = 8;
    if (multiple && side == FrameSide::Request) {
        // The length depends on the byte count in byte 6. Until that has arrived, 0 tells
        // describe() to make no length comparison; keeping 8 would report a wrong size. Two
        // registers give 9 + 4 = 13.
        h.expected = 0;
        if (length >= 7) {
            h.hasByteCount = true;
            h.byteCount = frame[6];
            h.expected = 9 + static_cast<std::size_t>(h.byteCount);
        }
    }
    return h;
}

// A good request for two holding registers from address 0 of slave 1 reads "slave 1, function 3
// (read holding registers), address 0 (40001), count 2, CRC good".
std::string describe(const FrameHeader& h) {
    if (!h.hasSlave) return "empty";
    std::string text = "slave " + std::to_string(h.slave);
    if (h.hasFunction) {
        // The name may be null, which must not be appended to a string, hence the fallback word.
        const char* name = function_name(h.function);
        text += ", function " + std::to_string(h.function) + " (" + (name ? name : "unknown") + ")";
    }
    if (h.exception) text += ", exception";
    if (h.hasExceptionCode) {
        const char* name = exception_name(h.exceptionCode);
        text += " " + std::to_string(h.exceptionCode) + " (" + (name ? name : "unknown") + ")";
    }
    if (h.hasAddress) {
        text += ", address " + std::to_string(h.address);
        const std::string ref = reference(h.function, h.address);
        if (!ref.empty()) text += " (" + ref + ")";
    }
    if (h.hasCount) text += ", count " + std::to_string(h.count);
    if (h.hasValue) text += ", value " + std::to_string(h.value);
    if (h.hasByteCount) text += ", byte count " + std::to_string(h.byteCount);
    // Without a CRC check there is no verdict to give, so the text ends here, before the length
    // comparison.
    if (!h.crcChecked) return text + ", too short (" + std::to_string(h.length) + " bytes)";
    if (h.expected != 0 && h.expected != h.length)
        text += ", " + std::to_string(h.length) + " bytes where the header says " + std::to_string(h.expected);
    return text + (h.crcGood ? ", CRC good" : ", CRC bad");
}

}  // namespace host
