// Command 310: a set-point write, checked against the set-point table.
#include "control/command.h"
#include "control/setpoints.h"
#include "device/zel.h"

namespace control {

// Input: JSON text {"signal_id": "ZEL_AO_4xxxx", "SetValue": number or numeric text}.
int write_setpoint(zel& device, const Call& call) {
    prepare(device, kWriteSetpoint);
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject(device);
    const std::optional<Json::Value> request = parse_json(*input);
    if (!request) return -1;  // nothing was asked for; the outcome stays pending
    const Json::Value* signalId = member(*request, "signal_id");
    if (signalId == nullptr || signalId->isNull()) return forward(device, call);  // the host's own

    const std::optional<std::string> id = id_text(signalId);
    const SetpointRow* row = id ? find_setpoint(*id) : nullptr;
    if (row == nullptr) return reject(device);
    const Json::Value* setValue = member(*request, "SetValue");
    const std::optional<double> value = setValue ? setpoint_value(*setValue) : std::nullopt;
    if (!value) return reject(device);
    const std::optional<std::uint16_t> raw = setpoint_raw(*row, *value);
    if (!raw) return reject(device);

    arm(device, kSetpointEchoTag, *raw);
    if (device.modbus_write_register(row->address, *raw) != 0) return reject(device);
    return forward(device, call);
}

}  // namespace control
