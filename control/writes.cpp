// The write commands: raw register writes for the host (206, 210), a set-point from the
// set-point table (310) and a coil from the relay table (320), each confirmed by its echo.
#include <array>
#include "control/command.h"
#include "control/relays.h"
#include "control/setpoints.h"

namespace control {

// Command 206. Input: address(2) value(2), zero-based address, processor byte order.
// The input is checked before the exchange is taken over, so a refused command leaves the
// running exchange as it was.
int write_register(Device& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input || input->words() < 2) return reject(device);  // no value to write
    const std::uint16_t address = input->word(0);
    const std::uint16_t value = input->word(1);
    arm(device, kWriteRegister, value);
    if (device.master.modbus_write_register(address, value) != 0) return reject(device);
    return 0;
}

// Command 210. Input: address(2) value(2) x n; an odd last byte is ignored. The echo
// carries the count.
int write_registers(Device& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input || input->words() < 2) return reject(device);  // no value to write
    const std::size_t count = input->words() - 1;
    const std::uint16_t address = input->word(0);
    // One Modbus write carries at most 123 registers, all below 65536.
    if (count > SPModbus::kMaxWriteRegisters || address + count > 0x10000) return reject(device);
    std::array<unsigned short, SPModbus::kMaxWriteRegisters> values;
    for (std::size_t i = 0; i < count; ++i) values[i] = input->word(i + 1);
    arm(device, kWriteRegisters, static_cast<int>(count));
    if (device.master.modbus_write_registers(address, static_cast<int>(count), values.data()) != 0)
        return reject(device);
    return 0;
}

// Command 310. Input: JSON text {"signal_id": "ZEL_AO_4xxxx", "SetValue": number or
// numeric text}, checked against the set-point table.
int write_setpoint(Device& device, const Call& call) {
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
    if (device.master.modbus_write_register(row->address(), *raw) != 0) return reject(device);
    return forward(device, call);
}

// Command 320: a coil from the relay table; relays only in manual mode. Input, mode 1: the
// id as bare text, exactly inLength bytes (a trailing zero or line end is part of it).
// Other modes: JSON text with "signal_id".
int write_relay(Device& device, const Call& call) {
    prepare(device, kWriteRelay);
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject(device);
    std::optional<std::string> id;
    if (device.mode == 1) {
        id = std::string(input->text());
    } else {
        const std::optional<Json::Value> request = parse_json(*input);
        if (!request) return -1;  // nothing was asked for; the outcome stays pending
        id = id_text(member(*request, "signal_id"));
    }

    const std::optional<RelayWrite> relay = id ? find_relay(*id) : std::nullopt;
    if (!relay) return reject(device);
    const std::uint8_t manualAuto = device.record.coil[kManualAutoCoilAddress];
    if (!relay_permitted(*relay->row, device.master.dataReady_, manualAuto)) return reject(device);

    arm(device, kRelayEchoTag, coil_echo(relay->value));
    if (device.master.modbus_write_bit(relay->row->address(), relay->value) != 0) return reject(device);
    return forward(device, call);
}

}  // namespace control
