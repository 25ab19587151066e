// The header of a Modbus RTU frame, decoded for a person: the trace of a line and the
// line of a failed round name functions, addresses and exceptions alike.
#include "standin/FrameHeader.h"
#include "record/byte_order.h"
#include "record/poll_table.h"
#include "standin/crc16.h"

namespace standin {

namespace {

using Table = poll::Read;  // the four tables of a Modbus unit, with their reference bases

// Ties a function code to its display name and to the table it works on; reference() takes the
// base of its addresses from that table.
struct FunctionRow {
    std::uint8_t code;
    const char* name;
    Table table;  // the function works on
};

// Codes 7 to 14 have no row, so rows are searched by code and not indexed by it. decode_frame
// tests the codes itself: a row added here gives a function its name and reference, but its fields
// stay undecoded until the layout tests there know the code too.
constexpr FunctionRow kFunctions[] = {
    {1, "read coils", Table::Coils},
    {2, "read discrete inputs", Table::DiscreteInputs},
    {3, "read holding registers", Table::HoldingRegisters},
    {4, "read input registers", Table::InputRegisters},
    {5, "write single coil", Table::Coils},
    {6, "write single register", Table::HoldingRegisters},
    {15, "write multiple coils", Table::Coils},
    {16, "write multiple registers", Table::HoldingRegisters},
};

// Each exception code's name and what a person bringing up a unit checks first for it.
struct ExceptionRow {
    std::uint8_t code;
    const char* name;
    const char* hint;
};

// Codes 7 and 9 have no row. Such an exception is still reported by number, with "unknown" as its
// name and the general hint below.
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

// Null when no row has the code, so callers test the result before they use it.
const ExceptionRow* exception_row(std::uint8_t code) {
    for (const ExceptionRow& row : kExceptions)
        if (row.code == code) return &row;
    return nullptr;
}

// Expects the code without the exception bit: 3 finds its row, 0x83 finds none. decode_frame
// strips the bit before it stores the function.
const FunctionRow* function_row(std::uint8_t function) {
    for (const FunctionRow& row : kFunctions)
        if (row.code == function) return &row;
    return nullptr;
}

}  // namespace

// Null for a function of no row; describe() then prints "unknown". The text is a literal, so the
// pointer stays valid.
const char* function_name(std::uint8_t function) {
    const FunctionRow* row = function_row(function);
    return row ? row->name : nullptr;
}

const char* exception_name(std::uint8_t code) {
    const ExceptionRow* row = exception_row(code);
    return row ? row->name : nullptr;
}

// Unlike exception_name() this does not return null: a code of no row gets the general hint.
const char* exception_hint(std::uint8_t code) {
    const ExceptionRow* row = exception_row(code);
    return row ? row->hint : kUnknownExceptionHint;
}

// Empty for a function of no row, which describe() takes as a sign to leave the brackets out.
// Shorter numbers are filled up to five digits, so 17 becomes "00017"; a number that already has
// five or more is left as it is.
std::string reference(std::uint8_t function, std::uint16_t address) {
    const FunctionRow* row = function_row(function);
    if (!row) return {};
    std::string digits = std::to_string(poll::reference(row->table, address));
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return digits;
}

// The layouts are those of FrameLength.h: slave(1) function(1), then by function and side
// an exception code, address and count or value, a byte count and data; crc(2, LE).
FrameHeader decode_frame(const std::uint8_t* frame, std::size_t length, FrameSide side) {
    // Fields are filled as far as the bytes reach, each group with its own flag, so a truncated
    // frame still gives what it holds. A field means something only when its flag is set.
    FrameHeader h;
    h.length = length;
    if (length >= 1) {
        h.hasSlave = true;
        h.slave = frame[0];
    }
    if (length >= 2) {
        h.hasFunction = true;
        // The top bit of the function byte marks an exception: 0x83 is an exception to function 3.
        h.exception = (frame[1] & frame::kExceptionBit) != 0;
        h.function = frame[1] & 0x7F;
    }
    // Four bytes are the least that hold slave, function and CRC. The sum runs over everything but
    // the last two bytes, which hold it low byte first; in a shorter frame crcGood tells nothing.
    if (length >= 4) {
        h.crcChecked = true;
        h.crcGood = crc16(frame, length - 2) == record::le16(frame + length - 2);
    }
    if (!h.hasFunction) return h;
    const std::size_t declared = frame::declared_length(frame, length, side);
    // Zero stands for a length that cannot be told from the header; describe() then makes no
    // comparison.
    h.expected = declared == frame::kUnknown ? 0 : declared;
    // An exception carries its code where other frames have an address or a byte count, so
    // decoding has to end here.
    if (h.exception) {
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
    // A read response repeats no address: its third byte counts the data bytes. The request of the
    // same function goes on to address and count below.
    if (read && side == FrameSide::Response) {
        if (length >= 3) {
            h.hasByteCount = true;
            h.byteCount = frame[2];
        }
        return h;
    }
    if (!read && !single && !multiple) return h;  // a function we do not know
    if (length >= 4) {
        h.hasAddress = true;
        // Addresses, counts and values are sent high byte first, the opposite of the CRC: 0x01
        // 0x2C is 300.
        h.address = record::be16(frame + 2);
    }
    if (length >= 6) {
        // The same two bytes are the value written for functions 5 and 6, and the number of coils
        // or registers for the others.
        if (single) {
            h.hasValue = true;
            h.value = record::be16(frame + 4);
        } else {
            h.hasCount = true;
            h.count = record::be16(frame + 4);
        }
    }
    // The response to a multiple write ends after the count, so only the request has a byte count
    // here.
    if (multiple && side == FrameSide::Request && length >= 7) {
        h.hasByteCount = true;
        h.byteCount = frame[6];
    }
    return h;
}

// Works from the flags alone and appends the parts in frame order. Pass withCrc as false for a
// frame that crossed a network, where a verdict on the CRC would say nothing about the line.
std::string describe(const FrameHeader& h, bool withCrc) {
    if (!h.hasSlave) return "empty";
    std::string text = "slave " + std::to_string(h.slave);
    if (h.hasFunction) {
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
    // Without a checked CRC there is no verdict to print, so the line ends here, ahead of the
    // length comparison.
    if (withCrc && !h.crcChecked) return text + ", too short (" + std::to_string(h.length) + " bytes)";
    // With 9 expected and 7 received the text gains "7 bytes where the header says 9".
    if (h.expected != 0 && h.expected != h.length)
        text += ", " + std::to_string(h.length) + " bytes where the header says " + std::to_string(h.expected);
    if (!withCrc) return text;
    return text + (h.crcGood ? ", CRC good" : ", CRC bad");
}

}  // namespace standin
