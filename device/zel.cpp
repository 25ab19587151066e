#include "device/zel.h"
#include <mutex>
#include <stdexcept>
#include "alarms/alarm_report.h"
#include "control/handlers.h"
#include "texts/host_lines.h"
#include "device/host_contract.h"
#include "device/local_time.h"
#include "record/poll_table.h"
#include "signals/snapshot.h"
#include "signals/value_query.h"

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
    return device::kCycleStarted;
}

// Acts on the tag alone: the master delivers only checked responses to the request that
// the tag belongs to, with the counts that request asked for.
int zel::process_payload(SPModbus::tab_type table, unsigned int length) {
    (void)table;
    (void)length;
    if (const poll::Step* step = poll::step_for(requestTag_)) {
        std::uint8_t* into = record::bytes(record_) + step->recordOffset;
        if (poll::width(step->read) == 1) {
            for (unsigned int i = 0; i < step->count; ++i) into[i] = respBits_[i];
        } else {
            for (unsigned int i = 0; i < step->count; ++i) record::put_le16(into + 2 * i, respRegs_[i]);
        }
        if (requestTag_ == poll::kLastTag) {
            RoundDone();
            return device::kExchangeEnded;
        }
        ++requestTag_;
        issue(*this, *poll::step_for(requestTag_));
        return device::kExchangeGoesOn;
    }
    // Not ours, or a command still being prepared: the exchange goes on.
    return write_.settle(writePort_, requestTag_, respRegs_) ? device::kExchangeEnded : device::kExchangeGoesOn;
}

// The master gave the exchange up after its last attempt: the unit answered with an
// exception, or no attempt got an answer. An awaited write is failed, not pending for
// ever; a failed poll exchange changes nothing, the cycle waits for the next RefreshStatus.
int zel::on_error() {
    write_.give_up(requestTag_);
    return SPModbus::on_error();
}

void zel::MasterPort::tag_request(int tag) { device_.requestTag_ = tag; }
void zel::MasterPort::open_port() { device_.OpenPort(); }
void zel::MasterPort::end_exchange() { device_.Reset(); }
void zel::MasterPort::request_write_bit(int address, int value) { (void)device_.modbus_write_bit(address, value); }
void zel::MasterPort::request_write_register(int address, int value) {
    (void)device_.modbus_write_register(address, value);
}
void zel::MasterPort::request_write_registers(int address, int count, const unsigned short* values) {
    (void)device_.modbus_write_registers(address, count, values);
}

int zel::DeviceIoControl(int command, const void* in, int inLength, void* out, int outLength,
                         int& outActual) {
    texts::host_lines::device_io_control(command);
    const control::Call call{command, in, inLength, out, outLength, outActual};
    control::Device device{writePort_, write_, *this, record_, b_mode_};
    const int result = [&] {
        switch (command) {
            case control::kWriteRegister: return control::write_register(device, call);
            case control::kWriteRegisters: return control::write_registers(device, call);
            case control::kWriteSetpoint: return control::write_setpoint(device, call);
            case control::kWriteRelay: return control::write_relay(device, call);
            case control::kSnapshotText:
                GenJsonData();  // takes jsonMutex_ itself; it is not recursive
                return control::snapshot_text(jsonData_, jsonMutex_, call, device.refusal);
            case control::kSnapshotObject:
                GenJsonData();
                return control::snapshot_object(jsonData_, call, device.refusal);
            default: return control::report_outcome(device, call);
        }
    }();
    if (!device.refusal.empty()) texts::host_lines::control_refused(command, device.refusal);
    return result;
}

// Once per round: a request in the round that built the snapshot gets it unchanged, even
// though the next poll cycle is already overwriting the record. A round is told by its
// time stamp and by its count: a second round (or a cache restore) within the same second
// is a new record all the same, and its check pass and commands must see its values. The
// round counts as built only once every member is assigned: a build that throws part-way
// is tried again by the next request instead of leaving a mixed snapshot passed off as the
// round's.
void zel::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (snapshotTime_ == lastUpdate_ && snapshotRound_ == recordRound_) return;
    snapshotHandles_.assign(record_, jsonData_);
    snapshotTime_ = lastUpdate_;
    snapshotRound_ = recordRound_;
}

float zel::Get_Value(unsigned int, const std::string&) const {
    if (!dataReady_) throw std::out_of_range(signals::kNotReadyText);
    throw std::out_of_range(signals::value_refusal(device::local_time_now(clock_) - lastUpdate_));
}

// Mode 1: the round's alarm points to the host, numbered on from its alarmSeq_.
void zel::RunCheckThreshold() {
    if (b_mode_ != config::kModeAlarmSignalMap) return;
    for (const alarms::AlarmPointReport& report : alarms::alarm_point_reports(record_, alarmSignalIdMap_)) {
        CheckThresholdBool(alarms::kAlarmPointLevel, *report.id, *report.id, *report.name, *report.name,
                           report.active, alarmSeq_);
        ++alarmSeq_;
    }
}
