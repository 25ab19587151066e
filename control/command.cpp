#include "control/command.h"
#include <cstring>
#include <json/reader.h>
#include "device/zel.h"

namespace control {

std::optional<Input> Input::of(const Call& call) {
    if (call.inLength < 0 || (call.in == nullptr && call.inLength != 0)) return std::nullopt;
    return Input(static_cast<const char*>(call.in), static_cast<std::size_t>(call.inLength));
}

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

const Json::Value* member(const Json::Value& object, const char* name) {
    return object.find(name, name + std::strlen(name));
}

std::optional<std::string> id_text(const Json::Value* id) {
    if (id == nullptr || id->isNull()) return std::string();
    return id->asString();
}

std::size_t output_room(const Call& call) {
    if (call.out == nullptr || call.outLength < 0) return 0;
    return static_cast<std::size_t>(call.outLength);
}

void prepare(zel& device, int tag) {
    device.requestTag_ = tag;
    device.writeResult_ = kWritePending;
    device.OpenPort();
}

void arm(zel& device, int tag, int expected) {
    device.requestTag_ = tag;
    device.writeExpected_ = expected;
    device.writeResult_ = kWritePending;
    device.OpenPort();
}

int reject(zel& device) {
    device.writeResult_ = kWriteFailed;
    device.writeExpected_ = kNoEcho;  // a late echo of an earlier write must not confirm this one
    device.Reset();
    return -1;
}

int forward(zel& device, const Call& call) {
    return device.SMDVDevice::DeviceIoControl(call.command, call.in, call.inLength, call.out,
                                              call.outLength, call.outActual);
}

}  // namespace control
