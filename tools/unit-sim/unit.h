#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <json/value.h>
#include <modbus/modbus.h>
#include "faults.h"

// The simulated units: their register maps, their model, and the simulation they share.
namespace unit_sim {

enum class Table { coil, input_bit, holding, input };

// One block that the unit answers: zero-based start address and count.
struct Block {
    Table table;
    std::uint16_t start;
    std::uint16_t count;
};

// The blocks the poll cycle reads, in its order. 85..101 lies inside 65..122: the cycle
// reads it twice, the unit holds it once.
inline constexpr Block kBlocks[] = {
    {Table::coil, 0, 31},       {Table::input_bit, 0, 53}, {Table::holding, 6, 4},
    {Table::holding, 262, 2},   {Table::holding, 1000, 9}, {Table::holding, 2000, 14},
    {Table::input, 2, 18},      {Table::input, 30, 27},    {Table::input, 65, 58},
    {Table::input, 154, 4},     {Table::input, 202, 5},    {Table::input, 85, 17},
};

// Names as the control channel and the dump write them.
const char* table_name(Table table);          // "coil", "input-bit", "holding", "input"
const char* dump_key(Table table);            // "coils", "inputs", "holding", "input"
std::optional<Table> parse_table(const std::string& name);

// True when addresses [address, address + count) all lie in one block of the table. The
// unit answers nothing between its blocks: such requests get "illegal data address".
bool in_map(Table table, unsigned address, unsigned count);

// One slave's tables: a libmodbus mapping that spans each table's blocks (the gaps exist
// in memory but are never served, see in_map). It owns the mapping, and is not copied
// (as ReplyBuilder owns its context).
class RegisterMap {
public:
    RegisterMap();
    ~RegisterMap();
    RegisterMap(const RegisterMap&) = delete;
    RegisterMap& operator=(const RegisterMap&) = delete;

    modbus_mapping_t* mapping() { return map_; }

    // Values by zero-based address; address must be in the map.
    std::uint16_t get(Table table, unsigned address) const;
    void put(Table table, unsigned address, std::uint16_t value);

    // {"coils": {"0": 1, ...}, "inputs": {...}, "holding": {...}, "input": {...}}, every
    // mapped address once.
    Json::Value to_json() const;

private:
    modbus_mapping_t* map_;
};

// Present cooling-source mode, input register 30112 (address 111).
enum CoolingMode : std::uint16_t { kCompressor = 0, kMixed = 1, kFreeCooling = 2, kStandby = 3 };

// The controller's choice: below the pump-mode start temperature the refrigerant pumps
// carry the load alone, below the mixed-mode start temperature pumps and compressors
// share it, above it the compressors do. All temperatures x10, as the registers hold them.
CoolingMode cooling_mode(std::uint16_t outdoor, std::uint16_t mixed_start, std::uint16_t pump_start,
                         bool unit_on);

// The 32-bit meter count as registers 41008/41009 carry it: bytes 2,1,4,3 (1 = most
// significant), i.e. each half with its bytes exchanged.
void put_energy(RegisterMap& map, std::uint32_t count);
std::uint32_t get_energy(const RegisterMap& map);

// A running unit behind one slave address: set-points and switches as written, measurements
// that follow the outdoor temperature, the cooling mode and the relays.
class UnitModel {
public:
    explicit UnitModel(int slave_id);

    // Factory values of the set-points and switches, then the measurements at time 0.
    void init(RegisterMap& map);
    // Measurements at `seconds` since start. In automatic mode (coil 00002 on) the unit
    // drives its relays from the cooling mode; in manual mode they stay as written and the
    // machines follow them.
    void step(RegisterMap& map, double seconds);
    // Raises or clears the alarm points (discrete inputs and drive/limit status words). Only
    // on a change: a point set by hand stays until the next change.
    void set_alarms(RegisterMap& map, bool on);
    bool alarms() const { return alarms_; }
    // Holds the outdoor temperature (x10 degC, below zero too: the register carries it as
    // two's complement, -50 as 0xFFCE) instead of its swing, written at once; nullopt lets
    // it swing again. The cooling mode and the relays follow it at the next step.
    void hold_outdoor(RegisterMap& map, std::optional<int> tenths);

private:
    int slave_;
    double phase_;
    bool alarms_ = false;
    double last_seconds_ = 0;
    double energy_ = 0;      // meter count, 0.01 kWh
    double fan_seconds_ = 0;  // running time beyond the factory hours
    std::optional<int> outdoor_;  // held outdoor temperature, x10 degC
};

// One unit on the line.
struct Slave {
    explicit Slave(int id_) : id(id_), model(id_) { model.init(map); }
    int id;
    RegisterMap map;
    UnitModel model;
};

// What the line has seen, for the control channel's "stats".
struct Stats {
    std::map<int, std::uint64_t> requests;  // per slave, frames addressed to it
    std::array<std::uint64_t, 7> outcomes{};  // by Fault, ok included
    std::uint64_t bad_frames = 0;    // CRC errors, unframeable bytes, partial frames
    std::uint64_t foreign = 0;       // frames for slave ids not simulated here
    std::uint64_t broadcasts = 0;
    Json::Value to_json() const;
};

// Everything the line and the control channel share. Single-threaded.
struct Simulation {
    std::map<int, std::unique_ptr<Slave>> slaves;
    FaultRates faults;
    bool frozen = false;
    // The master's adapter as some 2-wire RS-485 adapters are: every byte the master sends
    // comes back to it, before the unit's answer.
    bool echo = false;
    // The master's adapter as a USB one is: the bytes for the master are handed over in
    // chunks, at most one every `chunk` (its latency timer); zero: at once.
    std::chrono::milliseconds chunk{0};
    double model_seconds = 0;  // advances only while not frozen
    Stats stats;

    Slave* find(int id) {
        auto it = slaves.find(id);
        return it == slaves.end() ? nullptr : it->second.get();
    }
    void set_alarms(bool on) {
        for (auto& [id, s] : slaves) s->model.set_alarms(s->map, on);
    }
    // Holds every unit's outdoor temperature (x10 degC, below zero too) at once; nullopt lets
    // it swing again. Unless frozen, the cooling mode and the relays follow at once.
    void hold_outdoor(std::optional<int> tenths) {
        for (auto& [id, s] : slaves) {
            s->model.hold_outdoor(s->map, tenths);
            if (!frozen) s->model.step(s->map, model_seconds);
        }
    }
    void advance(double seconds) {
        if (frozen) return;
        model_seconds += seconds;
        for (auto& [id, s] : slaves) s->model.step(s->map, model_seconds);
    }
    // {"1": {"coils": ..., "inputs": ..., "holding": ..., "input": ...}, "2": ...}
    Json::Value dump() const {
        Json::Value out(Json::objectValue);
        for (const auto& [id, s] : slaves) out[std::to_string(id)] = s->map.to_json();
        return out;
    }
};

}  // namespace unit_sim
