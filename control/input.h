#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <json/value.h>

namespace control {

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

// What the host passed in. Its words are native-endian, but the buffer may sit at any
// address and the ARM target traps unaligned halfword loads, so words are put together
// from their bytes.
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
// "signal_id" read as text: a host may send the id as a number, so anything jsoncpp can
// print (strings, numbers, booleans) counts, and no id at all is the empty text, which
// no table row has. Arrays and objects make jsoncpp throw, and that reaches the host.
std::optional<std::string> id_text(const Json::Value* id);

// Bytes the caller's output buffer can take: none for a null buffer or a negative length.
std::size_t output_room(const Call& call);

}  // namespace control
