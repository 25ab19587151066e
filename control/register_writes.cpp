// Commands 206 and 210: raw register writes for the host, confirmed by their echo. The
// input is checked before the exchange is taken over, so a refused command leaves the
// running exchange as it was.
#include <array>
#include "control/command.h"
#include "device/zel.h"

namespace control {

// Input: address(2) value(2), zero-based address, processor byte order.
int write_register(zel& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input || input->words() < 2) return reject(device);  // no value to write
    const std::uint16_t address = input->word(0);
    const std::uint16_t value = input->word(1);
    prepare(device, kWriteRegister);
    device.writeExpected_ = value;
    if (device.modbus_write_register(address, value) != 0) return reject(device);
    return 0;
}

// Input: address(2) value(2) x n; an odd last byte is ignored. The echo carries the count.
int write_registers(zel& device, const Call& call) {
    const std::optional<Input> input = Input::of(call);
    if (!input || input->words() < 2) return reject(device);  // no value to write
    const std::size_t count = input->words() - 1;
    const std::uint16_t address = input->word(0);
    // One Modbus write carries at most 123 registers, all below 65536.
    if (count > SPModbus::kMaxWriteRegisters || address + count > 0x10000) return reject(device);
    std::array<unsigned short, SPModbus::kMaxWriteRegisters> values;
    for (std::size_t i = 0; i < count; ++i) values[i] = input->word(i + 1);
    prepare(device, kWriteRegisters);
    device.writeExpected_ = static_cast<int>(count);
    if (device.modbus_write_registers(address, static_cast<int>(count), values.data()) != 0)
        return reject(device);
    return 0;
}

}  // namespace control
