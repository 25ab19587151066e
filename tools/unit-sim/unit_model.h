#pragma once
#include <cstdint>
#include <optional>
#include "register_map.h"

namespace unit_sim {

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

}  // namespace unit_sim
