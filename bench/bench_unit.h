#pragma once
// What the in-process benchmarks share: a unit with values in every block, the twelve
// response frames of one cycle built once, a full configuration, a clock that moves one
// second per reading, and a sink for the device's log lines.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>
#include "record/poll_table.h"
#include "device/zel.h"
#include "tests/support/memory_link.h"
#include "signals/alarm_points.h"
#include "standin/DeviceState.h"

namespace bench {

// Register and bit values that reach every encoding: some alarms active, enumerations in
// and out of range, scaled values with fractions.
inline void fill_unit(support::MemoryUnit& unit) {
    for (int i = 0; i < 31; ++i) unit.coils[i] = (i % 3 == 0) ? 1 : 0;
    for (int i = 0; i < 53; ++i) unit.inputs[i] = (i % 5 == 0) ? 1 : 0;
    for (int i = 0; i < 3000; ++i) {
        unit.holding[i] = static_cast<std::uint16_t>(100 + (i * 37) % 400);
        unit.inputRegisters[i] = static_cast<std::uint16_t>(150 + (i * 53) % 600);
    }
    unit.inputRegisters[47] = 0x00A1;  // 30048: drive fault bits 0, 5 and 7
}

// The calendar clock of the benchmarks' devices: it stands still within a round and moves
// on by one second per round of every device (tick()), as when each unit is polled once
// a second. Every round thus gets a time of its own and rebuilds the snapshot, and the
// report check sees the time pass as it would.
inline std::time_t clockNow = 1767225600;  // 2026-01-01 00:00:00 UTC

inline std::time_t round_clock(std::time_t* out) {
    if (out != nullptr) *out = clockNow;
    return clockNow;
}

inline void tick() { ++clockNow; }

// One complete cycle: the twelve request frames the device sent and the unit's answers,
// in poll order. The device is left after its first completed round.
struct Cycle {
    std::vector<std::vector<std::uint8_t>> requests;
    std::vector<std::vector<std::uint8_t>> responses;
};

inline Cycle record_cycle(zel& device, support::MemoryLink& link, support::MemoryUnit& unit) {
    Cycle cycle;
    standin::attach(device, &link);
    tick();
    device.RefreshStatus();
    while (link.pending() && cycle.responses.size() < poll::kStepCount) {
        cycle.requests.push_back(link.take());
        cycle.responses.push_back(unit.answer(cycle.requests.back()));
        device.process(cycle.responses.back().data(),
                       static_cast<unsigned int>(cycle.responses.back().size()));
    }
    return cycle;
}

// Issues the read of one poll state, as the handler of the state before it would.
inline void arm(zel& device, int tag) {
    const poll::Step& step = *poll::step_for(tag);
    device.requestTag_ = tag;
    switch (step.read) {
        case poll::Read::Coils: device.modbus_read_bits(step.address, step.count); break;
        case poll::Read::DiscreteInputs: device.modbus_read_input_bits(step.address, step.count); break;
        case poll::Read::HoldingRegisters: device.modbus_read_registers(step.address, step.count); break;
        case poll::Read::InputRegisters: device.modbus_read_input_registers(step.address, step.count); break;
    }
}

// Alarm and analog ids as the map files carry them: twelve digits, so that the check id
// derivation (positions 3 and 8) applies.
inline std::string signal_id(int kind, int index) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d%09d", kind, index);
    return text;
}

// Names of the snapshot's numeric members, in key order. Taken from a built snapshot so
// that the configuration covers exactly what the device publishes as numbers.
inline std::vector<std::string> numeric_signals(zel& device) {
    device.GenJsonData();
    std::vector<std::string> names;
    for (const std::string& name : device.jsonData_.getMemberNames())
        if (device.jsonData_[name].isNumeric()) names.push_back(name);
    return names;
}

// Mode-1 configuration: every alarm point mapped, every numeric signal in "AI" with report
// settings; mode-5 configuration: four limits on the first 20 numeric signals, half of
// them set so that they raise.
inline void full_configuration(zel& device, const std::vector<std::string>& numeric) {
    device.alarmSignalIdMap_.clear();
    for (int i = 0; i < signals::kAlarmCount; ++i)
        device.alarmSignalIdMap_[signals::kAlarmPoints[i].name] = signal_id(140, i);
    device.aiSignalIdMap_.clear();
    device.aoReportSettings_.clear();
    for (std::size_t i = 0; i < numeric.size(); ++i) {
        const std::string id = signal_id(150, static_cast<int>(i));
        device.aiSignalIdMap_[numeric[i]] = {id, numeric[i]};
        SMDVDevice::BAOSetting setting;
        setting.absEnable = true;
        setting.absDelta = 0.5f;
        setting.periodEnable = true;
        setting.periodMinutes = 5.0f;
        std::string checkId = id;
        checkId[3] = '6';
        checkId[8] = '1';
        device.aoReportSettings_[checkId] = setting;
    }
    device.upThresholdMap_.clear();
    device.up2ThresholdMap_.clear();
    device.lowThresholdMap_.clear();
    device.low2ThresholdMap_.clear();
    for (std::size_t i = 0; i < numeric.size() && i < 20; ++i) {
        const bool raise = i % 2 == 0;
        const std::string id = signal_id(160, static_cast<int>(i));
        device.upThresholdMap_[numeric[i]] = {id + "001", raise ? 0.0f : 1e9f, raise ? -1.0f : 1e9f, false, 2};
        device.up2ThresholdMap_[numeric[i]] = {id + "002", raise ? 0.0f : 1e9f, raise ? -1.0f : 1e9f, false, 3};
        device.lowThresholdMap_[numeric[i]] = {id + "003", raise ? 1e9f : -1e9f, raise ? 1e9f : -1e9f, false, 2};
        device.low2ThresholdMap_[numeric[i]] = {id + "004", raise ? 1e9f : -1e9f, raise ? 1e9f : -1e9f, false, 3};
    }
}

// Takes the characters of the device's log lines and drops them: the formatting is
// measured, the terminal is not.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class QuietStdout {
public:
    QuietStdout() : saved_(std::cout.rdbuf(&sink_)) {}
    ~QuietStdout() { std::cout.rdbuf(saved_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    NullBuffer sink_;
    std::streambuf* saved_;
};

}  // namespace bench
