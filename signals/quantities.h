#pragma once
#include <cstddef>
#include <cstdint>

namespace signals {

// What a register signal measures, and with it its unit: the unit column of the signal
// tables. Views show the value with the symbol; /metrics puts each quantity in a family
// of its own, in the family's base unit.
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

}  // namespace signals
