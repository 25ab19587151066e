#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <json/value.h>
#include <modbus/modbus.h>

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
// in memory but are never served, see in_map).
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

}  // namespace unit_sim
