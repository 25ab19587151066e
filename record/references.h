#pragma once

// Modbus references as the unit's documents number them: each table's address 0 has the
// reference of its base, and a table holds references up to its base +
// kReferencesPerTable - 1 (00001..09999, 10001..19999, ...). Apart from the poll table:
// the tables of the tools read these without the namespace poll, which cannot stand
// beside the poll() of <poll.h>.
namespace record {

constexpr int kCoilBase = 1;                 // 00001
constexpr int kDiscreteInputBase = 10001;    // 10001
constexpr int kInputRegisterBase = 30001;    // 30001
constexpr int kHoldingRegisterBase = 40001;  // 40001
constexpr int kReferencesPerTable = 9999;

}  // namespace record
