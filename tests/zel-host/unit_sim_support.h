#pragma once
// unit-sim as a child of the test: its pseudo-terminal, its control channel, and the
// record its registers should give.
#include <cstdint>
#include <string>
#include <vector>
#include "runner_support.h"

namespace test {

class UnitSim {
public:
    explicit UnitSim(std::vector<std::string> options) : process_(command(std::move(options))) {
        const std::optional<std::string> first = process_.stdout_line();
        if (first) pty_ = parse_json(*first)["pty"].asString();
    }
    const std::string& pty() const { return pty_; }
    // One control command; its one-line JSON answer.
    Json::Value control(const std::string& line) { return ask(process_, line); }
    bool set(int slave, const std::string& table, int address, int value) {
        return control("set " + std::to_string(slave) + " " + table + " " + std::to_string(address) + " " +
                       std::to_string(value))["ok"].asBool();
    }
    Json::Value dump(int slave) { return control("dump")[std::to_string(slave)]; }

private:
    static std::vector<std::string> command(std::vector<std::string> options) {
        options.insert(options.begin(), ZEL_UNIT_SIM_PATH);
        return options;
    }
    ChildProcess process_;
    std::string pty_;
};

// The twelve blocks of a round and where they land in the 411-byte record, written out
// here from the record layout (not taken from the plug-in).
struct RecordBlock {
    const char* table;  // key of unit-sim's dump
    int address, count, offset;
    bool bits;
};
inline const RecordBlock kRecordBlocks[] = {
    {"coils", 0, 31, 4, true},      {"inputs", 0, 53, 35, true},    {"holding", 6, 4, 88, false},
    {"holding", 262, 2, 96, false}, {"holding", 1000, 9, 100, false}, {"holding", 2000, 14, 118, false},
    {"input", 2, 18, 146, false},   {"input", 30, 27, 182, false},  {"input", 65, 58, 236, false},
    {"input", 154, 4, 352, false},  {"input", 202, 5, 360, false},  {"input", 85, 17, 370, false},
};

// Bytes 4..403 of the record that a round over these registers must hand over.
inline std::vector<std::uint8_t> expected_values(const Json::Value& dump) {
    std::vector<std::uint8_t> record(411, 0);
    for (const RecordBlock& block : kRecordBlocks) {
        const Json::Value& table = dump[block.table];
        for (int i = 0; i < block.count; ++i) {
            const unsigned value = table[std::to_string(block.address + i)].asUInt();
            if (block.bits) {
                record[static_cast<std::size_t>(block.offset + i)] = static_cast<std::uint8_t>(value);
            } else {
                record[static_cast<std::size_t>(block.offset + 2 * i)] = static_cast<std::uint8_t>(value & 0xFF);
                record[static_cast<std::size_t>(block.offset + 2 * i + 1)] = static_cast<std::uint8_t>(value >> 8);
            }
        }
    }
    return std::vector<std::uint8_t>(record.begin() + 4, record.begin() + 404);
}

// Bytes 4..403 of the record in a cache file the runner wrote (--cache): what a round
// handed over; empty when the file holds no record.
inline std::vector<std::uint8_t> record_values(const std::string& cacheFile) {
    const std::vector<std::uint8_t> file = read_file(cacheFile);
    if (file.size() != 413) return {};
    return std::vector<std::uint8_t>(file.begin() + 4, file.begin() + 404);
}

}  // namespace test
