// The simulated units: their register maps, their model, and the simulation they share.
#include "unit.h"
#include "names.h"
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace unit_sim {

namespace {

struct Span {
    unsigned start;
    unsigned count;
};

// The smallest range covering every block of a table; it sizes the libmodbus mapping.
Span span_of(Table table) {
    unsigned low = 0xFFFF, high = 0;
    for (const Block& b : kBlocks) {
        if (b.table != table) continue;
        low = std::min<unsigned>(low, b.start);
        high = std::max<unsigned>(high, b.start + b.count);
    }
    return {low, high - low};
}

}  // namespace

namespace {
constexpr Named<Table> kTableNames[] = {
    {Table::coil, "coil"}, {Table::input_bit, "input-bit"}, {Table::holding, "holding"}, {Table::input, "input"}};
// The dump's keys name the tables as libmodbus's mapping does.
constexpr Named<Table> kDumpKeys[] = {
    {Table::coil, "coils"}, {Table::input_bit, "inputs"}, {Table::holding, "holding"}, {Table::input, "input"}};
}  // namespace

const char* table_name(Table table) { return name_of(kTableNames, table); }
const char* dump_key(Table table) { return name_of(kDumpKeys, table); }
std::optional<Table> parse_table(const std::string& name) { return parse_name(kTableNames, name); }

bool in_map(Table table, unsigned address, unsigned count) {
    if (count == 0) return false;
    for (const Block& b : kBlocks)
        if (b.table == table && address >= b.start && address + count <= unsigned{b.start} + b.count)
            return true;
    return false;
}

RegisterMap::RegisterMap() {
    const Span coils = span_of(Table::coil), bits = span_of(Table::input_bit);
    const Span holding = span_of(Table::holding), input = span_of(Table::input);
    map_ = modbus_mapping_new_start_address(coils.start, coils.count, bits.start, bits.count,
                                            holding.start, holding.count, input.start, input.count);
    if (!map_) throw std::bad_alloc();
}

RegisterMap::~RegisterMap() { modbus_mapping_free(map_); }

std::uint16_t RegisterMap::get(Table table, unsigned address) const {
    switch (table) {
    case Table::coil: return map_->tab_bits[address - map_->start_bits];
    case Table::input_bit: return map_->tab_input_bits[address - map_->start_input_bits];
    case Table::holding: return map_->tab_registers[address - map_->start_registers];
    case Table::input: return map_->tab_input_registers[address - map_->start_input_registers];
    }
    return 0;
}

void RegisterMap::put(Table table, unsigned address, std::uint16_t value) {
    if (!in_map(table, address, 1)) throw std::out_of_range("address not in the unit's map");
    switch (table) {
    case Table::coil: map_->tab_bits[address - map_->start_bits] = value ? 1 : 0; break;
    case Table::input_bit: map_->tab_input_bits[address - map_->start_input_bits] = value ? 1 : 0; break;
    case Table::holding: map_->tab_registers[address - map_->start_registers] = value; break;
    case Table::input: map_->tab_input_registers[address - map_->start_input_registers] = value; break;
    }
}

Json::Value RegisterMap::to_json() const {
    Json::Value out(Json::objectValue);
    for (Table t : {Table::coil, Table::input_bit, Table::holding, Table::input})
        out[dump_key(t)] = Json::Value(Json::objectValue);
    for (const Block& b : kBlocks) {
        Json::Value& table = out[dump_key(b.table)];
        for (unsigned a = b.start; a < unsigned{b.start} + b.count; ++a)
            table[std::to_string(a)] = get(b.table, a);
    }
    return out;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Addresses (zero-based) that the model reads back.
constexpr unsigned kCoilUnitOn = 0, kCoilAutomatic = 1, kCoilAlarmReset = 2;
constexpr unsigned kHrOutletSetpoint = 6, kHrMixedStart = 262, kHrPumpStart = 263;
constexpr unsigned kHrPower = 1006, kHrEnergyHigh = 1007, kHrEnergyLow = 1008;
constexpr unsigned kIrOutdoor = 2, kIrTarget = 110, kIrMode = 111, kIrFanHours = 202;

enum class Runs { always, unit, fan, compressor1, compressor2, compressor, pump1, pump2, pump };

struct Machines {
    bool unit, fan, compressor1, compressor2, pump1, pump2;
    bool on(Runs r) const {
        switch (r) {
        case Runs::always: return true;
        case Runs::unit: return unit;
        case Runs::fan: return fan;
        case Runs::compressor1: return compressor1;
        case Runs::compressor2: return compressor2;
        case Runs::compressor: return compressor1 || compressor2;
        case Runs::pump1: return pump1;
        case Runs::pump2: return pump2;
        case Runs::pump: return pump1 || pump2;
        }
        return false;
    }
};

// A measurement: `running` while its machine runs, `idle` otherwise (0 stays exactly 0),
// each with a slow swing of the given period.
struct Measurement {
    Table table;
    std::uint16_t address;
    std::uint16_t running, idle, swing, period_s;
    Runs runs;
};

constexpr Measurement kMeasurements[] = {
    {Table::input, 3, 680, 260, 15, 97, Runs::compressor1},     // discharge 1, x10 degC
    {Table::input, 4, 665, 260, 15, 103, Runs::compressor2},    // discharge 2
    {Table::input, 5, 95, 210, 8, 89, Runs::compressor},        // suction
    {Table::input, 6, 178, 205, 4, 131, Runs::unit},            // common liquid outlet
    {Table::input, 7, 165, 215, 6, 113, Runs::pump},            // free-cooling outlet
    {Table::input, 8, 172, 206, 5, 127, Runs::unit},            // plate exchanger outlet
    {Table::input, 10, 179, 204, 4, 137, Runs::unit},           // common liquid outlet 2
    {Table::input, 11, 215, 222, 6, 149, Runs::unit},           // common return gas
    {Table::input, 18, 185, 85, 6, 79, Runs::compressor},       // high pressure, x10 bar
    {Table::input, 19, 62, 80, 3, 83, Runs::compressor},        // low pressure
    {Table::input, 30, 240, 0, 20, 61, Runs::compressor1},      // EEV 1 opening, steps
    {Table::input, 31, 230, 0, 20, 67, Runs::compressor2},      // EEV 2 opening
    {Table::input, 46, 3600, 0, 120, 71, Runs::compressor1},    // compressor 1 speed
    {Table::input, 48, 126, 0, 8, 73, Runs::compressor1},       // drive 1 current, x10 A
    {Table::input, 49, 245, 245, 6, 211, Runs::always},         // indoor
    {Table::input, 54, 3400, 0, 120, 77, Runs::compressor2},    // compressor 2 speed
    {Table::input, 56, 118, 0, 8, 79, Runs::compressor2},       // drive 2 current
    {Table::input, 65, 260, 0, 20, 59, Runs::fan},              // fan current, x100 A
    {Table::input, 85, 4500, 0, 150, 53, Runs::pump1},          // pump 1 frequency, x100 Hz
    {Table::input, 89, 320, 0, 15, 57, Runs::pump1},            // pump 1 current, x100 A
    {Table::input, 97, 4400, 0, 150, 61, Runs::pump2},          // pump 2 frequency
    {Table::input, 101, 310, 0, 15, 63, Runs::pump2},           // pump 2 current
    {Table::input, 109, 55, 0, 15, 47, Runs::unit},             // PID output
    {Table::input, 112, 180, 0, 10, 91, Runs::compressor1},     // discharge 1 superheat
    {Table::input, 113, 175, 0, 10, 93, Runs::compressor2},     // discharge 2 superheat
    {Table::input, 114, 60, 0, 5, 87, Runs::compressor},        // suction superheat
    {Table::input, 115, 55, 50, 5, 101, Runs::always},          // return-gas superheat
    {Table::input, 122, 58, 75, 3, 107, Runs::always},          // return-gas pressure
    {Table::input, 154, 177, 204, 4, 139, Runs::unit},          // common liquid outlet 1
    {Table::holding, 1000, 2200, 2200, 15, 41, Runs::always},   // meter: voltages, x10 V
    {Table::holding, 1001, 2210, 2210, 15, 43, Runs::always},
    {Table::holding, 1002, 2195, 2195, 15, 47, Runs::always},
    {Table::holding, 1003, 125, 12, 6, 53, Runs::compressor},   // currents A, C, B, x10 A
    {Table::holding, 1004, 121, 12, 6, 59, Runs::compressor},
    {Table::holding, 1005, 118, 12, 6, 61, Runs::compressor},
    {Table::holding, kHrPower, 850, 120, 30, 67, Runs::compressor},  // active power, x100 kW
};

// Relays that the unit switches itself in automatic mode, and which mode needs them.
struct AutoRelay {
    std::uint16_t coil;
    Runs runs;  // compressor, pump or fan: which machines the cooling mode calls for
};

constexpr AutoRelay kAutoRelays[] = {
    {16, Runs::fan},   {17, Runs::compressor}, {18, Runs::compressor}, {21, Runs::compressor},
    {22, Runs::pump},  {23, Runs::pump},       {29, Runs::pump},       {30, Runs::pump},
};

struct Point {
    Table table;
    std::uint16_t address;
    std::uint16_t value;
};

// Factory settings: set-points x10, baud-rate code 3 (9600), valve and fan outputs in %.
// Holding 40010 (address 9), the monitoring address, is the slave's own id (set in init).
constexpr Point kFactory[] = {
    {Table::coil, kCoilUnitOn, 1},      {Table::coil, kCoilAutomatic, 1},
    {Table::holding, kHrOutletSetpoint, 180}, {Table::holding, 7, 20}, {Table::holding, 8, 3},
    {Table::holding, kHrMixedStart, 180}, {Table::holding, kHrPumpStart, 100},
    {Table::holding, 2000, 240}, {Table::holding, 2001, 230}, {Table::holding, 2008, 65},
    {Table::holding, 2009, 40},  {Table::holding, 2011, 70},  {Table::holding, 2013, 65},
};

// What --alarms raises: a few discrete inputs (general alarm, fan 1 fault, water leak, low
// liquid level, surge protection), drive 1 over-current and communication fault (bit 5,
// which is no alarm, stays clear), drive 2 fault code 3, and limit status/reason bits.
constexpr Point kAlarmPoints[] = {
    {Table::input_bit, 0, 1},  {Table::input_bit, 1, 1},  {Table::input_bit, 10, 1},
    {Table::input_bit, 40, 1}, {Table::input_bit, 50, 1}, {Table::input, 47, 0x81},
    {Table::input, 55, 3},     {Table::input, 156, 0x21}, {Table::input, 205, 0x02},
    {Table::input, 206, 0x80},
};

// Outdoor temperature, x10 degC: a ten-minute swing between about 7 and 29 degC, placed
// differently for each slave so that units on one line differ.
constexpr double kOutdoorMean = 180, kOutdoorSwing = 110, kOutdoorPeriod = 600;

constexpr std::uint32_t kEnergyStart = 1234567;  // 12345.67 kWh
constexpr std::uint16_t kFanHoursStart = 1200;

std::uint16_t clamp16(double v) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

// A temperature as the controller keeps it: signed tenths in two's complement.
std::uint16_t signed16(int tenths) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(tenths, -32768, 32767)));
}

std::uint16_t swap_bytes(std::uint16_t v) { return static_cast<std::uint16_t>((v << 8) | (v >> 8)); }

}  // namespace

CoolingMode cooling_mode(std::uint16_t outdoor, std::uint16_t mixed_start, std::uint16_t pump_start,
                         bool unit_on) {
    if (!unit_on) return kStandby;
    // The unit's controller compares temperatures as signed tenths: winter is below zero.
    const auto t = static_cast<std::int16_t>(outdoor);
    if (t < static_cast<std::int16_t>(pump_start)) return kFreeCooling;
    if (t < static_cast<std::int16_t>(mixed_start)) return kMixed;
    return kCompressor;
}

void put_energy(RegisterMap& map, std::uint32_t count) {
    map.put(Table::holding, kHrEnergyHigh, swap_bytes(static_cast<std::uint16_t>(count >> 16)));
    map.put(Table::holding, kHrEnergyLow, swap_bytes(static_cast<std::uint16_t>(count & 0xFFFF)));
}

std::uint32_t get_energy(const RegisterMap& map) {
    return std::uint32_t{swap_bytes(map.get(Table::holding, kHrEnergyHigh))} << 16 |
           swap_bytes(map.get(Table::holding, kHrEnergyLow));
}

UnitModel::UnitModel(int slave_id)
    : slave_(slave_id), phase_(1.3 * slave_id), energy_(kEnergyStart + 1000.0 * slave_id) {}

void UnitModel::init(RegisterMap& map) {
    for (const Point& p : kFactory) map.put(p.table, p.address, p.value);
    map.put(Table::holding, 9, static_cast<std::uint16_t>(slave_));
    step(map, 0);
}

void UnitModel::step(RegisterMap& map, double seconds) {
    const double dt = std::max(0.0, seconds - last_seconds_);
    last_seconds_ = seconds;

    // Alarm reset: the unit clears its alarms and drops the coil again.
    if (map.get(Table::coil, kCoilAlarmReset)) {
        set_alarms(map, false);
        map.put(Table::coil, kCoilAlarmReset, 0);
    }

    const std::uint16_t outdoor =
        outdoor_ ? signed16(*outdoor_)
                 : clamp16(kOutdoorMean + kOutdoorSwing * std::sin(2 * kPi * seconds / kOutdoorPeriod + phase_));
    map.put(Table::input, kIrOutdoor, outdoor);
    const bool unit_on = map.get(Table::coil, kCoilUnitOn) != 0;
    const CoolingMode mode = cooling_mode(outdoor, map.get(Table::holding, kHrMixedStart),
                                          map.get(Table::holding, kHrPumpStart), unit_on);
    map.put(Table::input, kIrMode, mode);
    map.put(Table::input, kIrTarget, map.get(Table::holding, kHrOutletSetpoint));

    if (map.get(Table::coil, kCoilAutomatic)) {
        const bool running = mode != kStandby;
        const bool compressors = mode == kCompressor || mode == kMixed;
        const bool pumps = mode == kMixed || mode == kFreeCooling;
        for (const AutoRelay& r : kAutoRelays) {
            const bool on = r.runs == Runs::fan ? running : r.runs == Runs::compressor ? compressors : pumps;
            map.put(Table::coil, r.coil, on);
        }
    }
    const bool running = unit_on && mode != kStandby;
    const Machines machines{running,
                            running && map.get(Table::coil, 16) != 0,
                            running && map.get(Table::coil, 17) != 0,
                            running && map.get(Table::coil, 18) != 0,
                            running && map.get(Table::coil, 22) != 0,
                            running && map.get(Table::coil, 23) != 0};

    for (const Measurement& m : kMeasurements) {
        const bool on = machines.on(m.runs);
        const double base = on ? m.running : m.idle;
        const double swing = base == 0 ? 0 : m.swing * std::sin(2 * kPi * seconds / m.period_s + phase_ + m.address);
        map.put(m.table, m.address, clamp16(base + swing));
    }

    // Power register x100 kW; the count is in 0.01 kWh.
    energy_ += map.get(Table::holding, kHrPower) * dt / 3600.0;
    put_energy(map, static_cast<std::uint32_t>(energy_));
    if (machines.fan) fan_seconds_ += dt;
    map.put(Table::input, kIrFanHours,
            clamp16(kFanHoursStart + 37.0 * slave_ + std::floor(fan_seconds_ / 3600)));
}

void UnitModel::hold_outdoor(RegisterMap& map, std::optional<int> tenths) {
    outdoor_ = tenths;
    if (tenths) map.put(Table::input, kIrOutdoor, signed16(*tenths));
}

void UnitModel::set_alarms(RegisterMap& map, bool on) {
    if (on == alarms_) return;
    alarms_ = on;
    for (const Point& p : kAlarmPoints) map.put(p.table, p.address, on ? p.value : 0);
}

Json::Value Stats::to_json() const {
    Json::Value out(Json::objectValue);
    Json::Value& per_slave = out["requests"] = Json::Value(Json::objectValue);
    for (const auto& [id, n] : requests) per_slave[std::to_string(id)] = Json::UInt64(n);
    Json::Value& by_kind = out["outcomes"] = Json::Value(Json::objectValue);
    for (Fault k : {Fault::ok, Fault::none, Fault::late, Fault::crc, Fault::exception, Fault::garbage,
                    Fault::truncated})
        by_kind[fault_name(k)] = Json::UInt64(outcomes[static_cast<std::size_t>(k)]);
    out["bad_frames"] = Json::UInt64(bad_frames);
    out["foreign"] = Json::UInt64(foreign);
    out["broadcasts"] = Json::UInt64(broadcasts);
    return out;
}

}  // namespace unit_sim
