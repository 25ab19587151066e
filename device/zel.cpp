#include "device/zel.h"
#include "device/poll_table.h"

zel::zel() {
    deviceType_ = "zel";
    baudRate_ = 9600;
    slaveAddress_ = 1;  // the master's one-byte setting
}

zel::~zel() = default;

int zel::InitSetting(const Json::Value& settings) {
    record::put_data_id(record_, DataId());
    return UniDataDevice::InitSetting(settings);
}

namespace {

void issue(SPModbus& master, const poll::Step& step) {
    switch (step.read) {
        case poll::Read::Coils: master.modbus_read_bits(step.address, step.count); break;
        case poll::Read::DiscreteInputs: master.modbus_read_input_bits(step.address, step.count); break;
        case poll::Read::HoldingRegisters: master.modbus_read_registers(step.address, step.count); break;
        case poll::Read::InputRegisters: master.modbus_read_input_registers(step.address, step.count); break;
    }
}

// Tags under which the echo of a control write is awaited: raw single (206) and multiple
// (210) register writes, the relay coil (500) and the set-point register (600).
bool awaits_write_echo(int tag) { return tag == 206 || tag == 210 || tag == 500 || tag == 600; }

}  // namespace

int zel::RefreshStatus() {
    SMDSPDevice::RefreshStatus();
    requestTag_ = poll::kFirstTag;
    issue(*this, *poll::step_for(poll::kFirstTag));
    return 1;
}

// Acts on the tag alone: the master delivers only checked responses to the request that
// the tag belongs to, with the counts that request asked for.
int zel::process_payload(SPModbus::tab_type table, unsigned int length) {
    (void)table;
    (void)length;
    if (const poll::Step* step = poll::step_for(requestTag_)) {
        std::uint8_t* into = record::bytes(record_) + step->recordOffset;
        if (step->read == poll::Read::Coils || step->read == poll::Read::DiscreteInputs) {
            for (unsigned int i = 0; i < step->count; ++i) into[i] = respBits_[i];
        } else {
            for (unsigned int i = 0; i < step->count; ++i) host::put_le16(into + 2 * i, respRegs_[i]);
        }
        if (requestTag_ == poll::kLastTag) {
            RoundDone();
            return 0;
        }
        ++requestTag_;
        issue(*this, *poll::step_for(requestTag_));
        return 1;
    }
    if (!awaits_write_echo(requestTag_)) return 1;  // not ours (310 and 320 are still being prepared)
    const bool confirmed = requestTag_ == 210
                               ? respRegs_[0] == 16 && static_cast<int>(respRegs_[1]) == writeExpected_
                               : static_cast<int>(respRegs_[0]) == writeExpected_;
    writeResult_ = confirmed ? 1 : 3;
    Reset();
    return 0;
}

// The exchange of a write ended without its echo: the unit answered with an exception, or
// every attempt timed out. The write is failed, not pending for ever. A frame that is
// merely dropped while the answer is still awaited (another slave's, a wrong echo) decides
// nothing yet. Should a retry of the same request still get its echo, process_payload
// confirms the write after all.
// A failed poll exchange changes nothing here: the cycle waits for the next RefreshStatus.
int zel::on_error() {
    if (awaits_write_echo(requestTag_) && writeResult_ == -1 && !awaiting_response()) writeResult_ = 3;
    return SPModbus::on_error();
}
