// The write commands: raw register writes for the host (206, 210), a set-point from the
// set-point table (310) and a coil from the relay table (320), each confirmed by its echo.
// Every refusal says why, in the words a person bringing a unit up needs.
#include <array>
#include "config/settings.h"
#include "control/handlers.h"
#include "control/reason_text.h"
#include "control/relays.h"
#include "control/setpoints.h"
#include "host/SPModbus.h"

namespace control {

namespace {

std::string too_short(int command, const Input& input) {
    const char* needs = command == kWriteRegister
                            ? "206 needs 4 bytes: the register address word and the value word"
                            : "210 needs 4 bytes or more: the start address word and at least one value word";
    return std::string("input too short: ") + needs + ", got " + std::to_string(input.size());
}

std::string setvalue_refusal(const SetpointRow& row, const Json::Value* setValue) {
    const std::string id = row.signalId;
    if (setValue == nullptr) return id + ": SetValue missing";
    if (setValue->isNull()) return id + ": SetValue is null";
    return id + ": SetValue " + request_value_text(*setValue) + " is not a number";
}

std::string range_text(const SetpointRow& row) {
    return number_text(row.minimum) + ".." + number_text(row.maximum);
}

std::string relay_gate_refusal(std::string_view id, bool dataReady, std::uint8_t manualAuto) {
    std::string reason(id);
    reason += " switches a relay, allowed only in manual mode: ";
    if (!dataReady) return reason + "no round has completed yet, so the mode is unknown";
    return reason + "the unit is in automatic mode (coil 00002 reads " + std::to_string(manualAuto) + ")";
}

}  // namespace

// Command 206. Input: address(2) value(2), zero-based address, processor byte order.
// The input is checked before the exchange is taken over, so a refused command leaves the
// running exchange (a poll cycle) as it was; only the outcome says it failed.
int write_register(Device& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject_untaken(device, Input::unreadable(call));
    if (input->words() < 2) return reject_untaken(device, too_short(kWriteRegister, *input));  // no value to write
    const std::uint16_t address = input->word(0);
    const std::uint16_t value = input->word(1);
    device.write.write_register(device.port, WriteTag::Register, address, value);
    return 0;
}

// Command 210. Input: address(2) value(2) x n; an odd last byte is ignored. The echo
// carries the count. Refused input leaves the running exchange as 206's does.
int write_registers(Device& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject_untaken(device, Input::unreadable(call));
    if (input->words() < 2) return reject_untaken(device, too_short(kWriteRegisters, *input));  // no value to write
    const std::size_t count = input->words() - 1;
    const std::uint16_t address = input->word(0);
    // One Modbus write carries at most 123 registers, all below 65536.
    if (count > SPModbus::kMaxWriteRegisters) {
        return reject_untaken(device, "210 writes at most " + std::to_string(SPModbus::kMaxWriteRegisters) +
                                  " registers in one request, got " + std::to_string(count));
    }
    if (address + count > 0x10000) {
        return reject_untaken(device, "210 writes " + std::to_string(count) + " registers from address " +
                                  std::to_string(address) + ": past the last address, 65535");
    }
    std::array<unsigned short, SPModbus::kMaxWriteRegisters> values;
    for (std::size_t i = 0; i < count; ++i) values[i] = input->word(i + 1);
    device.write.write_registers(device.port, address, static_cast<int>(count), values.data());
    return 0;
}

// Command 310. Input: JSON text {"signal_id": "ZEL_AO_4xxxx", "SetValue": number or
// numeric text}, checked against the set-point table.
int write_setpoint(Device& device, const Call& call) {
    device.write.prepare(device.port, WriteTag::PreparingSetpoint);
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject(device, Input::unreadable(call));
    const std::optional<Json::Value> request = parse_json(*input);
    if (!request) return refuse(device, json_error(*input));  // nothing was asked for; the outcome stays pending
    const Json::Value* signalId = member(*request, "signal_id");
    if (signalId == nullptr || signalId->isNull()) return forward(device, call);  // the host's own

    const std::optional<std::string> id = id_text(signalId);
    const SetpointRow* row = id ? find_setpoint(*id) : nullptr;
    if (row == nullptr) {
        return reject(device, "unknown signal id " + quoted(id.value_or("")) + ": not in the set-point table");
    }
    const Json::Value* setValue = member(*request, "SetValue");
    const std::optional<double> value = setValue ? setpoint_value(*setValue) : std::nullopt;
    if (!value) return reject(device, setvalue_refusal(*row, setValue));
    if (!setpoint_in_range(*row, *value)) {
        return reject(device, std::string(row->signalId) + " SetValue " + number_text(*value) + " out of range " +
                                  range_text(*row));
    }
    const std::optional<std::uint16_t> raw = setpoint_raw(*row, *value);
    if (!raw) {
        return reject(device, std::string(row->signalId) + " SetValue " + number_text(*value) +
                                  " is not a multiple of " + number_text(1.0 / row->scale));
    }

    device.write.write_register(device.port, WriteTag::SetpointEcho, row->address(), *raw);
    return forward(device, call);
}

// Command 320: one row of the relay table written to its coil. The unit's relays obey
// only while it runs in manual mode, so those rows are gated on it. Mode 1 hosts send the
// id as raw bytes, all inLength of them (a trailing zero or newline makes it no id of
// ours); the others wrap it in JSON as "signal_id".
int write_relay(Device& device, const Call& call) {
    device.write.prepare(device.port, WriteTag::PreparingRelay);
    const std::optional<Input> input = Input::of(call);
    if (!input) return reject(device, Input::unreadable(call));
    std::optional<std::string> id;
    if (device.mode == config::kModeAlarmSignalMap) {
        id = std::string(input->text());
    } else {
        const std::optional<Json::Value> request = parse_json(*input);
        if (!request) {
            return refuse(device, json_error(*input) + "; in mode " + std::to_string(device.mode) +
                                      " 320 takes {\"signal_id\": ...}");  // the outcome stays pending
        }
        id = id_text(member(*request, "signal_id"));
    }

    const std::optional<RelayWrite> relay = id ? find_relay(*id) : std::nullopt;
    if (!relay) {
        std::string reason = "unknown relay id " + quoted(id.value_or("")) + ": not in the relay table";
        if (device.mode == config::kModeAlarmSignalMap)
            reason += " (in mode 1 the input is the id's bytes exactly, a line end or zero included)";
        return reject(device, reason);
    }
    const std::uint8_t manualAuto = device.record.coil[kManualAutoCoilAddress];
    if (!relay_permitted(*relay->row, device.host.dataReady_, manualAuto))
        return reject(device, relay_gate_refusal(*id, device.host.dataReady_, manualAuto));

    device.write.write_coil(device.port, relay->row->address(), relay->value);
    return forward(device, call);
}

}  // namespace control
