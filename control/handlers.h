#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <json/value.h>
#include "control/input.h"
#include "control/write_exchange.h"
#include "record/zel_Data_t.h"
#include "host/SMDVDevice.h"

// The control commands, one handler each, over what a command may touch of the device.
namespace control {

// What a command may touch of the device: its write port and write exchange, the host's
// own command handling and whether a round has completed, the record and the
// configuration mode; and where it says why it refused, for the device to log.
struct Device {
    WritePort& port;
    WriteExchange& write;
    SMDVDevice& host;
    const zel_Data_t& record;
    int mode;  // b_mode_
    std::string refusal = {};  // empty unless the command was refused
};

// A refused command: outcome failed, exchange ended; the host gets -1. `reason` says why,
// for a person (plain text, one line, with the numbers).
inline int reject(Device& device, std::string reason) {
    device.refusal = std::move(reason);
    device.write.fail(device.port);
    return -1;
}

// A raw write refused on its input, before it took the exchange over: -1 and outcome
// failed as for any rejection, while the exchange that runs (a poll cycle) goes on.
inline int reject_untaken(Device& device, std::string reason) {
    device.refusal = std::move(reason);
    device.write.fail_untaken();
    return -1;
}

// A command that asked for nothing the device can act on: the host gets -1 and the
// exchange is left as it is.
inline int refuse(Device& device, std::string reason) {
    device.refusal = std::move(reason);
    return -1;
}

// The host framework's own handling, with the six arguments as received.
inline int forward(Device& device, const Call& call) {
    return device.host.SMDVDevice::DeviceIoControl(call.command, call.in, call.inLength, call.out,
                                                   call.outLength, call.outActual);
}

// The writes (writes.cpp).
int write_register(Device& device, const Call& call);
int write_registers(Device& device, const Call& call);
int write_setpoint(Device& device, const Call& call);
int write_relay(Device& device, const Call& call);

// The commands that only read (queries.cpp).
int report_outcome(Device& device, const Call& call);
// The snapshot commands get the snapshot once it is the round's.
// Too small an output buffer is refused with its reason in `refusal`.
int snapshot_text(const Json::Value& snapshot, std::mutex& snapshotMutex, const Call& call, std::string& refusal);
int snapshot_object(const Json::Value& snapshot, const Call& call, std::string& refusal);

}  // namespace control
