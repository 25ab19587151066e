/*
 * Logs the command number, bundles the host's arguments into one Call and picks the handler by
 * number. The Call holds outActual by reference, so a length set by a handler reaches the host.
 * Numbers without a case, 0 among them, go to report_outcome, which also forwards them.
 */
#include <iostream>
#include "control/command.h"
#include "device/zel.h"

int zel::DeviceIoControl(int command, const void* in, int inLength, void* out, int outLength,
                         int& outActual) {
    std::cout << "zel::DeviceIoControl " << command << std::endl;
    const control::Call call{command, in, inLength, out, outLength, outActual};
    switch (command) {
        case control::kWriteRegister: return control::write_register(*this, call);
        case control::kWriteRegisters: return control::write_registers(*this, call);
        case control::kWriteSetpoint: return control::write_setpoint(*this, call);
        case control::kWriteRelay: return control::write_relay(*this, call);
        case control::kSnapshotText: return control::snapshot_text(*this, call);
        case control::kSnapshotObject: return control::snapshot_object(*this, call);
        default: return control::report_outcome(*this, call);
    }
}
