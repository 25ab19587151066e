#pragma once
// How the runner presents the unit's values: what each register signal measures, and with
// it the unit a person reads beside the value and the /metrics family that exports it; the
// digits each encoding carries; the snapshot member that a set-point or relay command
// writes. The plug-in publishes the values; their presentation is the runner's alone.
#include <cstddef>
#include <cstdint>
#include "control/relays.h"
#include "control/setpoints.h"
#include "signals/tables.h"

namespace zelhost {

// What a register signal measures, and with it its unit. Views show the value with the
// symbol; /metrics puts each quantity in a family of its own, in the family's base unit.
enum class Quantity : std::uint8_t {
    Temperature,            // °C
    TemperatureSetpoint,    // °C: a set-point, or the target the control works to
    TemperatureDifference,  // K: superheats, the dead band around the set-point
    Pressure,               // bar
    Voltage,                // V
    Current,                // A
    Power,                  // kW
    Energy,                 // kWh, counting up
    Frequency,              // Hz
    CompressorSpeed,        // unit not stated by the register list
    ValveOpening,           // unit not stated
    Output,                 // unit not stated: the present output to a valve or fan
    PidOutput,              // unit not stated
    RunningTime,            // counting up; unit not stated
    ModbusAddress,          // a setting: no unit
    StatusWord,             // a bit field, published whole
    State,                  // an enumeration: one of the row's texts
};

enum class FamilyType : std::uint8_t { Gauge, Counter, StateSet };

// One row per quantity. `symbol` is what a person reads beside the value (empty where the
// unit is not known); the family holds the value times `toBase`, which the signal's
// digits make exact (kW to W: × 1000; bar to Pa: × 100000; kWh to J: × 3600000).
struct QuantityRow {
    Quantity quantity;
    const char* symbol;
    const char* family;
    FamilyType type;
    std::uint32_t toBase;
    const char* help;
};

inline constexpr QuantityRow kQuantities[] = {
    {Quantity::Temperature, "°C", "zel_temperature_celsius", FamilyType::Gauge, 1,
     "Temperature measured by the unit, in degrees Celsius"},
    {Quantity::TemperatureSetpoint, "°C", "zel_temperature_setpoint_celsius", FamilyType::Gauge, 1,
     "Temperature set-point or control target of the unit, in degrees Celsius"},
    {Quantity::TemperatureDifference, "K", "zel_temperature_difference_kelvin", FamilyType::Gauge, 1,
     "Temperature difference (superheat, dead band), in kelvin (1 K = 1 degree Celsius of difference)"},
    {Quantity::Pressure, "bar", "zel_pressure_pascals", FamilyType::Gauge, 100000,
     "Refrigerant pressure, in pascals (the unit reports tenths of a bar; 1 bar = 100000 Pa)"},
    {Quantity::Voltage, "V", "zel_voltage_volts", FamilyType::Gauge, 1,
     "Phase voltage of the optional electricity meter, in volts"},
    {Quantity::Current, "A", "zel_current_amperes", FamilyType::Gauge, 1,
     "Current of a phase, drive board, fan or pump, in amperes"},
    {Quantity::Power, "kW", "zel_power_watts", FamilyType::Gauge, 1000,
     "Total active power of the optional electricity meter, in watts (the unit reports kW)"},
    {Quantity::Energy, "kWh", "zel_energy_joules_total", FamilyType::Counter, 3600000,
     "Total active energy of the optional electricity meter, in joules (the unit reports kWh; 1 kWh = 3600000 J)"},
    {Quantity::Frequency, "Hz", "zel_frequency_hertz", FamilyType::Gauge, 1,
     "Running frequency of a refrigerant pump, in hertz"},
    {Quantity::CompressorSpeed, "", "zel_compressor_speed", FamilyType::Gauge, 1,
     "Compressor speed as the unit reports it, unscaled; the register list states no unit"},
    {Quantity::ValveOpening, "", "zel_expansion_valve_opening", FamilyType::Gauge, 1,
     "Present opening of an electronic expansion valve as the unit reports it; the register list states no unit"},
    {Quantity::Output, "", "zel_output", FamilyType::Gauge, 1,
     "Present output to a valve or fan as the unit reports it; the register list states no unit"},
    {Quantity::PidOutput, "", "zel_pid_output", FamilyType::Gauge, 1,
     "Present output of the unit's PID control as it reports it; the register list states no unit"},
    {Quantity::RunningTime, "", "zel_fan_running_time_total", FamilyType::Counter, 1,
     "Fan running time as the unit counts it (16 bits, wraps at 65535); the register list states no unit"},
    {Quantity::ModbusAddress, "", "zel_monitoring_modbus_address", FamilyType::Gauge, 1,
     "Slave address of the unit's monitoring Modbus port (a setting)"},
    {Quantity::StatusWord, "", "zel_status_word", FamilyType::Gauge, 1,
     "Status word of the unit as its raw 16-bit code; the signal label names its bits (BITn), which are "
     "also exported one by one in zel_alarm_active (30048) and zel_limit_flag_active (30157, 30158, 30206, 30207)"},
    {Quantity::State, "", "zel_state", FamilyType::StateSet, 1,
     "Enumerated state or setting of the unit (cooling-source mode, monitoring baud rate) as a state set: 1 for "
     "the state the unit reports, 0 for the others; all 0 while it reports a value outside the list"},
};

// The table holds its rows in the order of the enumeration, one for each.
constexpr bool rows_in_order() {
    std::size_t index = 0;
    for (const QuantityRow& row : kQuantities)
        if (static_cast<std::size_t>(row.quantity) != index++) return false;
    return index == static_cast<std::size_t>(Quantity::State) + 1;
}
static_assert(rows_in_order(), "kQuantities: one row per quantity, in the enumeration's order");

constexpr const QuantityRow& quantity_row(Quantity quantity) { return kQuantities[static_cast<std::size_t>(quantity)]; }

// Digits after the point that the encoding's values carry; -1 for a text.
constexpr int decimals_of(signals::Encoding encoding) {
    switch (encoding) {
        case signals::Encoding::Number: return 0;
        case signals::Encoding::Tenths:
        case signals::Encoding::SignedTenths: return 1;
        case signals::Encoding::Hundredths:
        case signals::Encoding::Energy: return 2;
        case signals::Encoding::Enumeration: break;
    }
    return -1;
}

// What each register signal measures, by the reference of its register (holding and input
// references never meet: 4xxxx, 3xxxx).
struct RegisterQuantity {
    std::uint16_t reference;
    Quantity quantity;
};

inline constexpr RegisterQuantity kRegisterQuantities[] = {
    {40007, Quantity::TemperatureSetpoint},  // 制冷出液温度设定值
    {40008, Quantity::TemperatureDifference},  // 温度静区
    {40009, Quantity::State},  // 监控Modbus波特率
    {40010, Quantity::ModbusAddress},  // 监控Modbus地址
    {40263, Quantity::TemperatureSetpoint},  // 混合模式开启温度
    {40264, Quantity::TemperatureSetpoint},  // 氟泵模式开启温度
    {41001, Quantity::Voltage},  // A相电压-选配
    {41002, Quantity::Voltage},  // B相电压-选配
    {41003, Quantity::Voltage},  // C相电压-选配
    {41004, Quantity::Current},  // A相电流-选配
    {41005, Quantity::Current},  // C相电流-选配
    {41006, Quantity::Current},  // B相电流-选配
    {41007, Quantity::Power},  // 有功总功率-选配
    {41008, Quantity::Energy},  // 有功总电能-选配(32位,格式2_1_4_3)
    {42001, Quantity::Output},  // 模块X-EEV-1输出
    {42002, Quantity::Output},  // 模块X-EEV-2输出
    {42009, Quantity::Output},  // 模块X-室外EC-1风机输出
    {42010, Quantity::Output},  // 模块X-自然冷源进阀输出
    {42012, Quantity::Output},  // 模块X-压机进液阀输出
    {42014, Quantity::Output},  // 模块X-室外EC-2风机输出
    {30003, Quantity::Temperature},  // 室外温度
    {30004, Quantity::Temperature},  // 模块X-排气1温度
    {30005, Quantity::Temperature},  // 模块X-排气2温度
    {30006, Quantity::Temperature},  // 模块X-吸气温度
    {30007, Quantity::Temperature},  // 总出液温度
    {30008, Quantity::Temperature},  // 模块X-自然冷源出温度
    {30009, Quantity::Temperature},  // 模块X-板换出液温度
    {30011, Quantity::Temperature},  // 总出液温度-2
    {30012, Quantity::Temperature},  // 总回气温度
    {30019, Quantity::Pressure},  // 模块X-压机高压压力
    {30020, Quantity::Pressure},  // 模块X-压机低压压力
    {30031, Quantity::ValveOpening},  // 模块X-EEV_1当前开度
    {30032, Quantity::ValveOpening},  // 模块X-EEV_2当前开度
    {30047, Quantity::CompressorSpeed},  // 模块X-压缩机1转速
    {30048, Quantity::StatusWord},  // 模块X-压缩机1驱动故障编码
    {30049, Quantity::Current},  // 模块X-压缩机1驱动板电流
    {30050, Quantity::Temperature},  // 室内温度
    {30055, Quantity::CompressorSpeed},  // 模块X-压缩机2转速
    {30056, Quantity::StatusWord},  // 模块X-压缩机2驱动故障编码
    {30057, Quantity::Current},  // 模块X-压缩机2驱动板电流
    {30066, Quantity::Current},  // 模块X-风机运行电流
    {30110, Quantity::PidOutput},  // 当前PID
    {30111, Quantity::TemperatureSetpoint},  // 控制目标温度
    {30112, Quantity::State},  // 当前冷源模式
    {30113, Quantity::TemperatureDifference},  // 模块X-排气1过热度
    {30114, Quantity::TemperatureDifference},  // 模块X-排气2过热度
    {30115, Quantity::TemperatureDifference},  // 模块X-吸气过热度
    {30116, Quantity::TemperatureDifference},  // 总回气过热度
    {30123, Quantity::Pressure},  // 总回气压力
    {30155, Quantity::Temperature},  // 总出液温度-1
    {30157, Quantity::StatusWord},  // 模块X-压机1限频状态
    {30158, Quantity::StatusWord},  // 模块X-压机2限频状态
    {30203, Quantity::RunningTime},  // 模块X-风机运行时间
    {30206, Quantity::StatusWord},  // 模块X-压机1限制原因
    {30207, Quantity::StatusWord},  // 模块X-压机2限制原因
    {30086, Quantity::Frequency},  // 氟泵1运行频率
    {30090, Quantity::Current},  // 氟泵1运行电流
    {30098, Quantity::Frequency},  // 氟泵2运行频率
    {30102, Quantity::Current},  // 氟泵2运行电流
};

// The quantity of a register signal; the check below makes sure every one has one.
constexpr const QuantityRow* quantity_of_reference(int reference) {
    for (const RegisterQuantity& row : kRegisterQuantities)
        if (row.reference == reference) return &quantity_row(row.quantity);
    return nullptr;
}
constexpr const QuantityRow& quantity_of(const signals::RegisterSignal& row) {
    return *quantity_of_reference(row.source.reference);
}

// Every register signal has exactly one quantity, a state exactly when it is an
// enumeration, and every row names a register signal.
constexpr bool every_register_signal_has_a_quantity() {
    bool good = true;
    std::size_t count = 0;
    signals::for_each_signal(signals::Overloaded{
        [&](signals::Table, const signals::RegisterSignal& row) {
            ++count;
            std::size_t rows = 0;
            for (const RegisterQuantity& q : kRegisterQuantities)
                if (q.reference == row.source.reference) {
                    ++rows;
                    good = good && (q.quantity == Quantity::State) == (row.encoding == signals::Encoding::Enumeration);
                }
            good = good && rows == 1;
        },
        [](signals::Table, const auto&) {}});
    return good && count == std::size(kRegisterQuantities);
}
static_assert(every_register_signal_has_a_quantity(),
              "kRegisterQuantities: one row per register signal, State for the enumerations only");

// The snapshot member a set-point writes: the signal of its holding register.
constexpr const char* snapshot_signal(const control::SetpointRow& row) {
    return signals::register_signal_at(row.reference)->name;  // there: see the check below
}
// The snapshot member a relay switches: the state of its coil.
constexpr const char* snapshot_signal(const control::RelayRow& row) {
    return signals::coil_state_at(row.reference)->name;
}

constexpr bool every_command_row_has_a_signal() {
    for (const control::SetpointRow& row : control::kSetpoints)
        if (signals::rows_at<signals::RegisterSignal>(row.reference) != 1) return false;
    for (const control::RelayRow& row : control::kRelays)
        if (signals::rows_at<signals::CoilState>(row.reference) != 1) return false;
    return true;
}
static_assert(every_command_row_has_a_signal(), "every set-point and relay writes a register the snapshot publishes");

}  // namespace zelhost
