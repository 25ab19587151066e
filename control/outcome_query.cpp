// Any command number the device does not handle itself is the host's; it is told the
// outcome of the last write on the way.
#include <cstdint>
#include <cstring>
#include "control/command.h"
#include "device/zel.h"

namespace control {

int report_outcome(zel& device, const Call& call) {
    const std::int32_t outcome = device.writeResult_;
    if (output_room(call) >= sizeof outcome) {
        std::memcpy(call.out, &outcome, sizeof outcome);
        call.outActual = static_cast<int>(sizeof outcome);
    } else {
        call.outActual = 0;
    }
    return forward(device, call);
}

}  // namespace control
