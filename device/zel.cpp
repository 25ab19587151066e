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
    bool confirmed;
    switch (requestTag_) {
        case 206:
        case 500:
        case 600:
            confirmed = static_cast<int>(respRegs_[0]) == writeExpected_;
            break;
        case 210:
            confirmed = respRegs_[0] == 16 && static_cast<int>(respRegs_[1]) == writeExpected_;
            break;
        default:
            return 1;  // not an exchange of ours (310 and 320 are still being prepared)
    }
    writeResult_ = confirmed ? 1 : 3;
    Reset();
    return 0;
}
