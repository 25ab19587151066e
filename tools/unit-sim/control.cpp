#include "control.h"
#include <cstdlib>
#include <sstream>
#include <vector>
#include <json/writer.h>

namespace unit_sim {

namespace {

Json::Value ok() {
    Json::Value v(Json::objectValue);
    v["ok"] = true;
    return v;
}

Json::Value error(const std::string& text) {
    Json::Value v(Json::objectValue);
    v["error"] = text;
    return v;
}

// Whole-word unsigned number, decimal or 0x hex.
bool parse_number(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    out = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' && out <= max;
}

// Whole-word signed decimal number within [low, high].
bool parse_signed(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && out >= low && out <= high;
}

bool parse_switch(const std::vector<std::string>& words, bool& out) {
    if (words.size() != 2) return false;
    if (words[1] != "on" && words[1] != "off") return false;
    out = words[1] == "on";
    return true;
}

Json::Value set(Simulation& sim, const std::vector<std::string>& w) {
    if (w.size() != 5) return error("usage: set SLAVE TABLE ADDRESS VALUE");
    unsigned long id = 0, address = 0, value = 0;
    if (!parse_number(w[1], 247, id)) return error("bad slave: " + w[1]);
    Slave* slave = sim.find(static_cast<int>(id));
    if (!slave) return error("no such slave: " + w[1]);
    const auto table = parse_table(w[2]);
    if (!table) return error("bad table (coil|input-bit|holding|input): " + w[2]);
    if (!parse_number(w[3], 0xFFFF, address) || !in_map(*table, address, 1))
        return error("address not in the unit's map: " + w[3]);
    const bool bit = *table == Table::coil || *table == Table::input_bit;
    // A register also takes a value below zero, stored as two's complement (-50: 0xFFCE).
    long negative = 0;
    if (!bit && parse_signed(w[4], -32768, -1, negative)) value = static_cast<unsigned long>(negative + 0x10000);
    else if (!parse_number(w[4], bit ? 1 : 0xFFFF, value)) return error("bad value: " + w[4]);
    slave->map.put(*table, address, static_cast<std::uint16_t>(value));
    return ok();
}

Json::Value fault(Simulation& sim, const std::vector<std::string>& w) {
    if (w.size() != 3) return error("usage: fault KIND RATE");
    const auto kind = parse_fault(w[1]);
    if (!kind) return error("bad fault kind (none|late|crc|exception|garbage|truncated): " + w[1]);
    char* end = nullptr;
    const double rate = std::strtod(w[2].c_str(), &end);
    if (w[2].empty() || *end != '\0' || !sim.faults.set(*kind, rate))
        return error("bad rate (0..1, all kinds together at most 1): " + w[2]);
    return ok();
}

}  // namespace

std::string to_line(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

ControlReply execute(Simulation& sim, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return {error("empty command"), false};
    const std::string& cmd = words[0];
    if (cmd == "dump" && words.size() == 1) return {sim.dump(), false};
    if (cmd == "stats" && words.size() == 1) return {sim.stats.to_json(), false};
    if (cmd == "set") return {set(sim, words), false};
    if (cmd == "fault") return {fault(sim, words), false};
    if (cmd == "quit" && words.size() == 1) return {ok(), true};
    bool on = false;
    if (cmd == "alarms") {
        if (!parse_switch(words, on)) return {error("usage: alarms on|off"), false};
        sim.set_alarms(on);
        return {ok(), false};
    }
    if (cmd == "echo") {
        if (!parse_switch(words, on)) return {error("usage: echo on|off"), false};
        sim.echo = on;
        return {ok(), false};
    }
    if (cmd == "chunk") {
        unsigned long ms = 0;
        if (words.size() != 2 || !parse_number(words[1], 1000, ms)) return {error("usage: chunk MS (0..1000)"), false};
        sim.chunk = std::chrono::milliseconds(ms);
        return {ok(), false};
    }
    if (cmd == "outdoor") {
        long tenths = 0;
        if (words.size() == 2 && words[1] == "off") {
            sim.hold_outdoor(std::nullopt);
        } else if (words.size() == 2 && parse_signed(words[1], -32768, 32767, tenths)) {
            sim.hold_outdoor(static_cast<int>(tenths));
        } else {
            return {error("usage: outdoor TENTHS|off (x10 degC, -32768..32767)"), false};
        }
        return {ok(), false};
    }
    if (cmd == "freeze") {
        if (!parse_switch(words, on)) return {error("usage: freeze on|off"), false};
        sim.frozen = on;
        return {ok(), false};
    }
    return {error("unknown command: " + line), false};
}

}  // namespace unit_sim
