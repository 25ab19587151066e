/*
 * Turns the block list kBlocks into the storage and the address checks of one slave. The
 * constructor allocates one contiguous range per table, and get and put subtract that range's
 * start to find the element. Because the ranges also contain the gaps between blocks, in_map tests
 * the blocks themselves, and put asks it before writing. to_json walks the same list and reads
 * through get.
 */
#include "register_map.h"
#include <algorithm>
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
    // Here high is one past the last address. Holding runs from 6 to 2000 + 14 = 2014, giving {6,
    // 2008}. A table needs at least one block, or high - low would wrap around.
    unsigned low = 0xFFFF, high = 0;
    for (const Block& b : kBlocks) {
        if (b.table != table) continue;
        low = std::min<unsigned>(low, b.start);
        high = std::max<unsigned>(high, b.start + b.count);
    }
    return {low, high - low};
}

}  // namespace

const char* table_name(Table table) {
    switch (table) {
    case Table::coil: return "coil";
    case Table::input_bit: return "input-bit";
    case Table::holding: return "holding";
    case Table::input: return "input";
    }
    return "?";
}

const char* dump_key(Table table) {
    switch (table) {
    case Table::coil: return "coils";
    case Table::input_bit: return "inputs";
    case Table::holding: return "holding";
    case Table::input: return "input";
    }
    return "?";
}

std::optional<Table> parse_table(const std::string& name) {
    for (Table t : {Table::coil, Table::input_bit, Table::holding, Table::input})
        if (name == table_name(t)) return t;
    return std::nullopt;
}

// The whole range must fit in a single block. Input 100 with count 20 ends at 120, within 65 + 58
// = 123, so it passes; input 18 with count 4 ends at 22, past 2 + 18 = 20, and fails.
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

// Does no check of its own: an address below the table's start or past its span would index
// outside the array.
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
    // Bit tables hold 0 or 1, so any nonzero value is stored as 1.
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
        // Overlapping blocks write the same key twice with the same value, so input 85 still
        // appears once.
        for (unsigned a = b.start; a < unsigned{b.start} + b.count; ++a)
            table[std::to_string(a)] = get(b.table, a);
    }
    return out;
}

}  // namespace unit_sim
