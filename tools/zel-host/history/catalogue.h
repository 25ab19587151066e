#pragma once
// The signals the history keeps, each decoded from a stored record to the number the
// snapshot shows (a number's own value; a state, alarm or flag as its code: 0 or 1, an
// enumeration's index), in one order: the column order of the per-minute records.
#include <cstdint>
#include <string>
#include <vector>
#include "record/zel_Data_t.h"

namespace zelhost::history {

struct CatalogueSignal {
    std::string name;
    std::string reference;          // "00001", "10002", "30048.7"
    std::string unit;               // "°C"; empty where the unit's list states none, or for a code
    int decimals = 0;               // digits its values carry
    std::vector<std::string> texts; // a code's texts, the first for 0 (empty for a number)
    bool alarm = false;             // one of the alarm points: 1 is raised
    // How it is decoded from the record.
    enum class Decode : std::uint8_t { Byte, Bit, Number, Tenths, SignedTenths, Hundredths, Energy } decode{};
    std::uint16_t offset = 0;
    std::uint8_t bit = 0;
    double value(const zel_Data_t& record) const;
};

// Every signal of the snapshot, in register order (coils, discrete inputs and the bits of
// 30048, holding and input registers, the flag bits); made once.
const std::vector<CatalogueSignal>& catalogue();
// The signal of that name, or nullptr.
const CatalogueSignal* find_signal(const std::string& name);
// Its place in catalogue().
std::size_t index_of(const CatalogueSignal& signal);

}  // namespace zelhost::history
