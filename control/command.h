#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <json/value.h>
#include "control/command_ids.h"
#include "record/zel_Data_t.h"
#include "host/SPModbus.h"

namespace control {

// Tags under which an echo is awaited: 206 and 210 use their own number, a relay write
// 500 and a set-point write 600. 310 and 320 are tags of a command still being prepared.
constexpr int kRelayEchoTag = 500;
constexpr int kSetpointEchoTag = 600;

// Outcome of the last write, as the host's query reads it.
constexpr int kWritePending = -1;
constexpr int kWriteConfirmed = 1;
constexpr int kWriteFailed = 3;
// An expected echo that no 16-bit echo word equals.
constexpr int kNoEcho = -1;

// The device's one control write: the request tag it runs under, the echo that confirms
// it and how it ended. Commands start it; the echo or the master's error ends it.
struct WriteExchange {
    int tag = 0;               // 0 until the first command
    int expected = kNoEcho;    // the value written, or for 210 the count of registers
    int outcome = kWritePending;
};

// Whether a response under the master's request tag is this write's echo.
bool awaits_echo(const WriteExchange& write, int requestTag);
// What the echo says of the write. 210 echoes the function code (16) and the count of
// registers written, the others the word written (a coil: 0xFF00 or 0x0000).
int echo_outcome(const WriteExchange& write, const unsigned short* echoWords);

// What a command may touch of the device: its Modbus master (the writes, the port, the
// exchange and the host's own command handling), its write exchange, the record and the
// configuration mode; and where it says why it refused, for the device to log.
struct Device {
    SPModbus& master;
    WriteExchange& write;
    const zel_Data_t& record;
    int mode;  // b_mode_
    std::string refusal = {};  // empty unless the command was refused
};

// One DeviceIoControl call exactly as the host made it, so that it can be forwarded
// unchanged.
struct Call {
    int command;
    const void* in;
    int inLength;
    void* out;
    int outLength;
    int& outActual;
};

// The caller's input buffer. Words are in the processor's byte order and read byte-wise:
// the host's buffer carries no alignment, and the target faults on unaligned access.
class Input {
public:
    // Nothing when the buffer cannot be read as given: a negative length, or a null
    // buffer with a length.
    static std::optional<Input> of(const Call& call);
    // Why of() gave nothing.
    static std::string unreadable(const Call& call);

    std::size_t size() const { return size_; }
    std::size_t words() const { return size_ / 2; }
    std::uint16_t word(std::size_t index) const;
    std::string_view text() const { return {bytes_, size_}; }

private:
    Input(const char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    const char* bytes_;
    std::size_t size_;
};

// The input as JSON text; nothing when it does not parse.
std::optional<Json::Value> parse_json(const Input& input);
// Why the input is no JSON text, in the JSON library's words (its first error, one line).
std::string json_error(const Input& input);
// A member of the request; nullptr when it is missing. A request that is neither an
// object nor null makes the JSON library raise its error, which reaches the host as every
// JSON conversion error does.
const Json::Value* member(const Json::Value& object, const char* name);
// A signal id member as text: strings as they are, numbers and booleans in the JSON
// library's text form, a missing or null member as the empty string. An array or an
// object raises the JSON library's conversion error.
std::optional<std::string> id_text(const Json::Value* id);

// Bytes the caller's output buffer can take: none for a null buffer or a negative length.
std::size_t output_room(const Call& call);

// The steps every write shares.
// Takes the exchange over for a command being prepared: tag, outcome pending, port open.
void prepare(Device& device, int tag);
// Arms the echo check right before the write goes out: tag, expected echo, outcome
// pending, port open.
void arm(Device& device, int tag, int expected);
// A refused command: outcome failed, exchange ended; the host gets -1. `reason` says why,
// for a person (plain text, one line, with the numbers).
int reject(Device& device, std::string reason);
// A command that asked for nothing the device can act on: the host gets -1 and the
// exchange is left as it is.
int refuse(Device& device, std::string reason);
// A byte string quoted for a reason: printable bytes as they are, quotes, backslashes and
// control bytes escaped, so that the reason stays one line; a long one cut short, with
// its length.
std::string quoted(std::string_view bytes);
// A number as a person writes it: 35, 25.55, 0.1.
std::string number_text(double value);
// The host framework's own handling, with the six arguments as received.
int forward(Device& device, const Call& call);

// One handler per command.
int write_register(Device& device, const Call& call);
int write_registers(Device& device, const Call& call);
int write_setpoint(Device& device, const Call& call);
int write_relay(Device& device, const Call& call);
int report_outcome(Device& device, const Call& call);
// The snapshot commands get the snapshot once it is the round's.
// Too small an output buffer is refused with its reason in `refusal`.
int snapshot_text(const Json::Value& snapshot, std::mutex& snapshotMutex, const Call& call, std::string& refusal);
int snapshot_object(const Json::Value& snapshot, const Call& call, std::string& refusal);

}  // namespace control
