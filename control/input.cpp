// The caller's buffers: the input as words, bytes or a JSON request, the room for output.
#include "control/input.h"
#include <cstring>
#include <vector>
#include <json/reader.h>

namespace control {

// A null buffer of length 0 passes as an empty input with no words, so a handler that needs words
// must still check words(). The Input only points into the caller's buffer and must not outlive
// it.
std::optional<Input> Input::of(const Call& call) {
    if (call.inLength < 0 || (call.in == nullptr && call.inLength != 0)) return std::nullopt;
    return Input(static_cast<const char*>(call.in), static_cast<std::size_t>(call.inLength));
}

// Meant for a call that of() turned down: the second text is true only because a negative length
// has been ruled out.
std::string Input::unreadable(const Call& call) {
    if (call.inLength < 0) return "input length " + std::to_string(call.inLength) + " is negative";
    return "no input buffer for its length of " + std::to_string(call.inLength) + " bytes";
}

// Does no range check: index must be below words(). Index 1 copies bytes 2 and 3.
std::uint16_t Input::word(std::size_t index) const {
    std::uint16_t value;
    std::memcpy(&value, bytes_ + 2 * index, sizeof value);
    return value;
}

std::optional<Json::Value> parse_json(const Input& input) {
    Json::Value root;
    Json::Reader reader;
    const std::string_view text = input.text();
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) return std::nullopt;
    return root;
}

// Parses the text a second time, because parse_json drops its reader and the errors with it.
std::string json_error(const Input& input) {
    Json::Value root;
    Json::Reader reader;
    const std::string_view text = input.text();
    reader.parse(text.data(), text.data() + text.size(), root, false);
    const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    std::string reason = "input is not JSON text";
    if (!errors.empty()) {
        reason += ": " + errors.front().message + " (at byte " + std::to_string(errors.front().offset_start) + ")";
    }
    return reason;
}

const Json::Value* member(const Json::Value& object, const char* name) {
    return object.find(name, name + std::strlen(name));
}

std::optional<std::string> id_text(const Json::Value* id) {
    if (id == nullptr || id->isNull()) return std::string();
    return id->asString();
}

// With 0 for an unusable buffer, a handler's size comparison fails before it copies through a null
// pointer.
std::size_t output_room(const Call& call) {
    if (call.out == nullptr || call.outLength < 0) return 0;
    return static_cast<std::size_t>(call.outLength);
}

}  // namespace control
