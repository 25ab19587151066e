// The commands that only read: the outcome of the last write and the snapshot.
#include <cstdint>
#include <cstring>
#include <json/writer.h>
#include "control/handlers.h"

namespace control {

// Numbers we do not own belong to the host framework. Its outcome query (0) is one of
// them: the framework answers from the output buffer, so we fill that in first and then
// pass the call on untouched.
int report_outcome(Device& device, const Call& call) {
    const std::int32_t outcome = device.write.outcome;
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
        text = Json::FastWriter().write(snapshot);
    }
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
    std::memcpy(call.out, &address, sizeof address);
    return 0;
}

}  // namespace control
