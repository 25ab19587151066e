#pragma once
// The unit's signals in register order, each with its Modbus reference, the snapshot's value
// and the raw value from the record; and whether a unit has data to show at all. Plain
// structs and JSON, no formatting: the terminal table and any other view are built on them.
#include <cstdint>
#include <string>
#include <vector>
#include <json/value.h>

namespace zelhost {

struct SignalRow {
    std::string reference;          // "00001", "10002", "30003", "30048.0" (bit 0); empty: no register
    std::string name;               // the snapshot's member name
    Json::Value value;              // the snapshot's value (null when the snapshot lacks it)
    std::vector<std::uint16_t> raw; // from the record: a register (two for the energy count), a coil or input byte, a bit
    std::string scale;              // "/10", "/100", "2-1-4-3 /100"; empty when the value is the raw one
    bool alarm = false;             // one of the alarm points
    bool active = false;            // ... and true in "AlertArray"
    int decimals = -1;              // a number's digits after the point, as its encoding carries them; -1: a text
    std::string unit;               // the number's unit symbol ("°C", "kW"); empty where none is known
    // A set-point whose register holds a code: the id that writes it, and the text of each
    // code in code order (ZEL_AO_40009: "1200" ... "57600").
    std::string codesWrittenBy;
    std::vector<std::string> codes;
};

// Every member of the snapshot (but "AlertArray") as a row: first those of the signal tables
// in register order (coils, discrete inputs, input registers, holding registers; the bits of
// a status word right after it), then the members that are no register (the update time)
// by name. The raw values come from the 411-byte record; with any other size there are none.
std::vector<SignalRow> signal_rows(const Json::Value& snapshot, const std::vector<std::uint8_t>& record);

// What the runner knows of a unit's data.
struct DataFacts {
    std::uint64_t completedRounds = 0;
    double secondsSinceLastGood = 0;  // meaningful once a round completed
    std::uint32_t failedInARow = 0;   // rounds failed since the last completed one
    bool cacheRestored = false;       // the device took a record from the cache at start
};

// A unit has data once a round completed, or once it took a restored cache (the unit's last
// known record, which the device itself then treats as its data). Before that, every value
// the plug-in gives is a zero of an empty record, never the unit's.
bool has_data(const DataFacts& facts);

// What follows "-- unit N" in a heading: nothing while the rounds succeed;
// ": no data yet (数据未就绪): no round completed" before the first one;
// ": restored from the cache, no round completed yet"; or once rounds fail after a good one
// ": last good round 12.3 s ago, 4 rounds failed since".
std::string data_note(const DataFacts& facts);

// Where the unit stands, as the page's card says it ("unitState" of its stats): "portDown";
// "noRoundYet"; "answering" (its last round completed); "notAnswering" (rounds failed since
// its last good one); "neverAnswered" (rounds failed, none completed since the start).
const char* unit_state(const DataFacts& facts, bool portDown);

}  // namespace zelhost
