// What every command shares: the caller's buffers, the write exchange, and the commands
// that only read (the outcome query, the snapshot).
#include "control/command.h"
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>
#include <json/reader.h>
#include <json/writer.h>

namespace control {

// The tag must be the current write's and also one of the echo tags, so a response under 310 or
// 320, while a command is still being prepared, is never taken for an echo.
bool awaits_echo(const WriteExchange& write, int requestTag) {
    if (requestTag != write.tag) return false;
    return requestTag == kWriteRegister || requestTag == kWriteRegisters || requestTag == kRelayEchoTag ||
           requestTag == kSetpointEchoTag;
}

// Only a 210 write reads the second word: three registers are confirmed by the words 16 and 3. The
// words are unsigned and widen to 0..65535, so an expected kNoEcho (-1) matches none and gives
// kWriteFailed.
int echo_outcome(const WriteExchange& write, const unsigned short* echoWords) {
    const bool confirmed = write.tag == kWriteRegisters
                               ? echoWords[0] == SPModbus::TAB_WRITE_REGISTERS &&
                                     static_cast<int>(echoWords[1]) == write.expected
                               : static_cast<int>(echoWords[0]) == write.expected;
    return confirmed ? kWriteConfirmed : kWriteFailed;
}

std::optional<Input> Input::of(const Call& call) {
    // A null buffer of length 0 passes as an empty input, so callers check size() or words()
    // before reading.
    if (call.inLength < 0 || (call.in == nullptr && call.inLength != 0)) return std::nullopt;
    return Input(static_cast<const char*>(call.in), static_cast<std::size_t>(call.inLength));
}

// Meaningful only after of() gave nothing: a length that is not negative is reported as a missing
// buffer.
std::string Input::unreadable(const Call& call) {
    if (call.inLength < 0) return "input length " + std::to_string(call.inLength) + " is negative";
    return "no input buffer for its length of " + std::to_string(call.inLength) + " bytes";
}

// The index counts words, so index 2 reads bytes 4 and 5. The caller keeps it below words(); an
// odd last byte belongs to no word.
std::uint16_t Input::word(std::size_t index) const {
    std::uint16_t value;
    std::memcpy(&value, bytes_ + 2 * index, sizeof value);
    return value;
}

std::optional<Json::Value> parse_json(const Input& input) {
    Json::Value root;
    Json::Reader reader;
    const std::string_view text = input.text();
    // The end pointer bounds the text, so the host's buffer needs no terminating zero; false tells
    // the reader not to collect comments.
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) return std::nullopt;
    return root;
}

std::string json_error(const Input& input) {
    Json::Value root;
    Json::Reader reader;
    const std::string_view text = input.text();
    // Parsed a second time only to fill the reader's error list, since parse_json does not keep
    // its reader.
    reader.parse(text.data(), text.data() + text.size(), root, false);
    const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    std::string reason = "input is not JSON text";
    if (!errors.empty()) {
        reason += ": " + errors.front().message + " (at byte " + std::to_string(errors.front().offset_start) + ")";
    }
    return reason;
}

// The result points into the object and holds only while that object lives unchanged; looking a
// name up adds nothing.
const Json::Value* member(const Json::Value& object, const char* name) {
    return object.find(name, name + std::strlen(name));
}

// Each return holds a string, so a caller recognises a missing id by its empty text, not by an
// empty optional.
std::optional<std::string> id_text(const Json::Value* id) {
    if (id == nullptr || id->isNull()) return std::string();
    return id->asString();
}

std::size_t output_room(const Call& call) {
    if (call.out == nullptr || call.outLength < 0) return 0;
    return static_cast<std::size_t>(call.outLength);
}

// The expected echo keeps its earlier value here; arm sets it once the write is ready to go out.
void prepare(Device& device, int tag) {
    device.master.requestTag_ = tag;
    device.write.tag = tag;
    device.write.outcome = kWritePending;
    device.master.OpenPort();
}

// Both tags get the same number because awaits_echo compares them, and all is set before the
// caller sends, so even an immediate echo finds its expected value.
void arm(Device& device, int tag, int expected) {
    device.master.requestTag_ = tag;
    device.write = WriteExchange{tag, expected, kWritePending};
    device.master.OpenPort();
}

int reject(Device& device, std::string reason) {
    device.refusal = std::move(reason);
    device.write.outcome = kWriteFailed;
    device.write.expected = kNoEcho;  // a late echo of an earlier write must not confirm this one
    device.master.Reset();
    return -1;
}

// Since the outcome and expected echo stay, an earlier write still pending can yet be confirmed.
int refuse(Device& device, std::string reason) {
    device.refusal = std::move(reason);
    return -1;
}

std::string quoted(std::string_view bytes) {
    constexpr std::size_t kShown = 80;  // a log line, not a dump
    std::string text = "\"";
    for (const char c : bytes.substr(0, kShown)) {
        // Where char is signed, a byte such as 0xE9 would be negative and fall under the 0x20
        // test; unsigned, it passes through unescaped.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, the x, two hex digits and the terminating zero: byte 0x1B
            // becomes \x1B.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    if (bytes.size() > kShown) return text + "...\" (" + std::to_string(bytes.size()) + " bytes)";
    return text + '"';
}

std::string number_text(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());  // a point, whatever locale the host runs in
    // Fifteen digits keep 0.1 as 0.1, where seventeen would show 0.10000000000000001.
    text.precision(15);
    text << value;
    return text.str();
}

int forward(Device& device, const Call& call) {
    // The qualified name calls the SMDVDevice version without virtual dispatch, so an override in
    // a derived class is not entered again.
    return device.master.SMDVDevice::DeviceIoControl(call.command, call.in, call.inLength, call.out,
                                                     call.outLength, call.outActual);
}

// Any command number the device does not handle itself is the host's; it is told the
// outcome of the last write on the way.
int report_outcome(Device& device, const Call& call) {
    const std::int32_t outcome = device.write.outcome;
    // Too little room is no refusal here: nothing is copied, and the command still goes on to the
    // host's handling, which gives the return value.
    if (output_room(call) >= sizeof outcome) {
        std::memcpy(call.out, &outcome, sizeof outcome);
        call.outActual = static_cast<int>(sizeof outcome);
    } else {
        call.outActual = 0;
    }
    return forward(device, call);
}

// Command 801: the snapshot as compact JSON text, without a terminating zero.
int snapshot_text(const Json::Value& snapshot, std::mutex& snapshotMutex, const Call& call, std::string& refusal) {
    std::string text;
    {
        // A round completing on the serial thread rebuilds the snapshot under this lock.
        std::lock_guard<std::mutex> lock(snapshotMutex);
        // Only the serialising needs the lock; the copy to the caller works on this local text.
        text = Json::FastWriter().write(snapshot);
    }
    // Set before the room is checked, so a refused caller learns the size to retry with.
    call.outActual = static_cast<int>(text.size());
    if (output_room(call) < text.size()) {
        refusal = "output room " + std::to_string(output_room(call)) + " bytes, the snapshot text needs " +
                  std::to_string(text.size());
        return -1;
    }
    std::memcpy(call.out, text.data(), text.size());
    return 0;
}

// Command 803: the address of the live snapshot. The host reads the object through the
// pointer without our lock.
int snapshot_object(const Json::Value& snapshot, const Call& call, std::string& refusal) {
    const Json::Value* address = &snapshot;
    call.outActual = static_cast<int>(sizeof address);
    if (output_room(call) < sizeof address) {
        refusal = "output room " + std::to_string(output_room(call)) + " bytes, the snapshot's address needs " +
                  std::to_string(sizeof address);
        return -1;
    }
    // Copies the pointer's own bytes, not the object, which must outlive the host's use of it.
    std::memcpy(call.out, &address, sizeof address);
    return 0;
}

}  // namespace control
