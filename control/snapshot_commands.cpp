// Commands 801 and 803: the snapshot for the host, as text or as the live object.
#include <cstring>
#include <mutex>
#include <string>
#include <json/writer.h>
#include "control/command.h"
#include "device/zel.h"

namespace control {

int snapshot_text(zel& device, const Call& call) {
    device.GenJsonData();  // takes jsonMutex_ itself; it is not recursive
    std::string text;
    {
        // A round completing on the serial thread rebuilds jsonData_ under this lock.
        std::lock_guard<std::mutex> lock(device.jsonMutex_);
        text = Json::FastWriter().write(device.jsonData_);
    }
    call.outActual = static_cast<int>(text.size());
    if (output_room(call) < text.size()) return -1;
    std::memcpy(call.out, text.data(), text.size());  // no terminating zero
    return 0;
}

// The host reads the object through the pointer without our lock.
int snapshot_object(zel& device, const Call& call) {
    device.GenJsonData();
    const Json::Value* snapshot = &device.jsonData_;
    call.outActual = static_cast<int>(sizeof snapshot);
    if (output_room(call) < sizeof snapshot) return -1;
    std::memcpy(call.out, &snapshot, sizeof snapshot);
    return 0;
}

}  // namespace control
