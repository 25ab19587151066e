// Command 320: a coil write from the relay table; relays only in manual mode.
#include "control/command.h"
#include "control/relays.h"
#include "device/zel.h"

namespace control {

// Input, mode 1: the id as bare text, exactly inLength bytes (a trailing zero or line
// end is part of it). Other modes: JSON text with "signal_id".
int write_relay(zel& device, const Call& call) {
    prepare(device, kWriteRelay);
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject(device);
    std::optional<std::string> id;
    if (device.b_mode_ == 1) {
        id = std::string(input->text());
    } else {
        const std::optional<Json::Value> request = parse_json(*input);
        if (!request) return -1;  // nothing was asked for; the outcome stays pending
        id = id_text(member(*request, "signal_id"));
    }

    const std::optional<RelayWrite> relay = id ? find_relay(*id) : std::nullopt;
    if (!relay) return reject(device);
    const std::uint8_t manualAuto = device.record_.coil[kManualAutoCoilAddress];
    if (!relay_permitted(*relay->row, device.dataReady_, manualAuto)) return reject(device);

    arm(device, kRelayEchoTag, coil_echo(relay->value));
    if (device.modbus_write_bit(relay->row->address, relay->value) != 0) return reject(device);
    return forward(device, call);
}

}  // namespace control
