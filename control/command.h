#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <json/value.h>

class zel;

namespace control {

// Command numbers the device handles itself; every other number is the host's.
constexpr int kWriteRegister = 206;    // raw single register write
constexpr int kWriteRegisters = 210;   // raw multiple register write
constexpr int kWriteSetpoint = 310;    // set-point from the set-point table
constexpr int kWriteRelay = 320;       // coil from the relay table
constexpr int kSnapshotText = 801;     // snapshot as compact JSON text
constexpr int kSnapshotObject = 803;   // address of the live snapshot object

// Tags under which process_payload confirms an echo (206 and 210 use their own number).
constexpr int kRelayEchoTag = 500;
constexpr int kSetpointEchoTag = 600;

// Outcome of the last write, as the host's query reads it.
constexpr int kWritePending = -1;
constexpr int kWriteConfirmed = 1;
constexpr int kWriteFailed = 3;
// writeExpected_ that no 16-bit echo word equals.
constexpr int kNoEcho = -1;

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
void prepare(zel& device, int tag);
// Arms the echo check right before the write goes out.
void arm(zel& device, int tag, int expected);
// A refused command: outcome failed, exchange ended; the host gets -1.
int reject(zel& device);
// The host framework's own handling, with the six arguments as received.
int forward(zel& device, const Call& call);

// One handler per command.
int write_register(zel& device, const Call& call);
int write_registers(zel& device, const Call& call);
int write_setpoint(zel& device, const Call& call);
int write_relay(zel& device, const Call& call);
int snapshot_text(zel& device, const Call& call);
int snapshot_object(zel& device, const Call& call);
int report_outcome(zel& device, const Call& call);

}  // namespace control
