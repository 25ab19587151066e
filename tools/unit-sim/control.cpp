// What the unit is told: its command line and its control channel.
#include "control.h"
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <json/writer.h>

namespace unit_sim {

const char kUsage[] =
    "usage: unit-sim [options]\n"
    "  --port DEV          serve on a serial device (default: create a pseudo-terminal)\n"
    "  --baud N            1200..230400 (default 9600)\n"
    "  --parity N|E|O      (default N)\n"
    "  --stop-bits 1|2     (default 1)\n"
    "  --slave ID          simulate this slave address, 1..247; repeatable (default 1)\n"
    "  --seed N            seed of the fault draws (default 1)\n"
    "  --fault KIND=RATE   KIND none|late|crc|exception|garbage|truncated, RATE 0..1; repeatable\n"
    "  --late-ms MS        delay of a late answer (default 800)\n"
    "  --exception-code C  code of an injected exception (default 4)\n"
    "  --fault-turns LIST  the first answers' faults in turn, then the draws: ok, a KIND or\n"
    "                      exception:CODE, comma-separated (exception:4,crc)\n"
    "  --pace              send at the line's baud rate, byte by byte\n"
    "  --prompt            with --pace: answer right after the request, without the 3.5-character silence\n"
    "  --echo              hand every byte the master sends back to it (an echoing adapter)\n"
    "  --echo-collide      as --echo, with the last byte of each request changed on the bus (a collision)\n"
    "  --chunk-ms MS       hand bytes to the master in chunks, one every MS (a USB latency timer)\n"
    "  --outdoor TENTHS    hold the outdoor temperature, x10 degC, e.g. -50 for -5.0\n"
    "  --no-pace           undo an earlier --pace\n"
    "  --alarms            start with alarms raised\n"
    "  --freeze            start with the slow changes stopped\n"
    "  --dump              print the registers as JSON and exit\n"
    "  --no-stdin          ignore standard input (no control channel; end by signal)\n"
    "  --replay FILE       answer as the unit did in a recording of zel-host --record\n"
    "                      (its line's settings; the faults and slaves are the recording's)\n"
    "  --line N            with --replay: the recording's line N (default 0)\n"
    "  --cut-told          with --replay: a cut last line was told already (zel-host does)\n"
    "  --verbose           log each request on stderr\n"
    "  --version           print the version and exit\n"
    "Control on stdin, one JSON line answers each: dump | stats | set SLAVE TABLE ADDRESS VALUE\n"
    "  (TABLE coil|input-bit|holding|input) | fault KIND RATE | alarms on|off | freeze on|off\n"
    "  | echo on|off | chunk MS | outdoor TENTHS|off | quit\n";

namespace {

// Callers rely on this never returning: fault_option, for one, dereferences its optional right
// after the check that calls it.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// Converts the text in base 10 and accepts it only when the whole of it is a number within
// low..high, both ends included. The option's name is passed in just for the message.
long long integer(const std::string& option, const std::string& text, long long low, long long high) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // strtoll leaves end at the first character it did not use, so "12x" fails on the 'x'. Empty
    // text needs its own test: it would give 0 with end on the terminator, which --late-ms would
    // take as a valid 0.
    if (text.empty() || *end != '\0' || v < low || v > high)
        bad(option + ": expected a number " + std::to_string(low) + ".." + std::to_string(high) + ", got '" + text + "'");
    return v;
}

// Each rate is checked together with those set by earlier options. After late=0.6, crc=0.5 is
// refused because the sum would be 1.1, while a second late=0.9 simply replaces the first.
void fault_option(Options& o, const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) bad("--fault: expected KIND=RATE, got '" + text + "'");
    const auto kind = parse_fault(text.substr(0, eq));
    if (!kind) bad("--fault: unknown kind '" + text.substr(0, eq) + "'");
    const std::string rate_text = text.substr(eq + 1);
    char* end = nullptr;
    const double rate = std::strtod(rate_text.c_str(), &end);
    if (rate_text.empty() || *end != '\0' || !o.faults.set(*kind, rate))
        bad("--fault: rate must be 0..1 and all rates together at most 1, got '" + rate_text + "'");
}

// "exception:4,crc,ok": one turn each, "ok" an honest answer among them.
void fault_turns_option(Options& o, const std::string& text) {
    std::vector<FaultTurn> turns;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        FaultTurn turn;
        const auto colon = item.find(':');
        const std::string kind = item.substr(0, colon);
        if (kind == "ok") {
            turn.kind = Fault::ok;
        } else if (const auto fault = parse_fault(kind)) {
            turn.kind = *fault;
        } else {
            bad("--fault-turns: unknown kind '" + kind + "'");
        }
        if (colon != std::string::npos) {
            if (turn.kind != Fault::exception) bad("--fault-turns: only an exception takes a code, got '" + item + "'");
            turn.exception_code = static_cast<unsigned>(integer("--fault-turns", item.substr(colon + 1), 1, 255));
        }
        turns.push_back(turn);
    }
    if (turns.empty() || text.back() == ',') bad("--fault-turns: expected KIND[,KIND]..., got '" + text + "'");
    o.fault_turns = std::move(turns);
}

bool* flag_of(Options& o, const std::string& name) {
    if (name == "--pace") return &o.pace;
    if (name == "--prompt") return &o.prompt;
    if (name == "--echo") return &o.echo;
    if (name == "--echo-collide") return &o.echo_collide;
    if (name == "--alarms") return &o.alarms;
    if (name == "--freeze") return &o.freeze;
    if (name == "--dump") return &o.dump;
    if (name == "--no-stdin") return &o.no_stdin;
    if (name == "--verbose") return &o.verbose;
    if (name == "--cut-told") return &o.cut_told;
    if (name == "--help" || name == "-h") return &o.help;
    if (name == "--version") return &o.version;
    return nullptr;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inline_value = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        auto arg = [&]() -> const std::string& {
            if (inline_value) return value;
            if (i + 1 >= args.size()) bad(name + ": missing value");
            return args[++i];
        };
        if (name == "--port") o.port = arg();
        else if (name == "--baud") {
            o.line.baud = static_cast<int>(integer(name, arg(), 1, 4000000));
            if (!supported_baud(o.line.baud)) bad("--baud: unsupported rate " + std::to_string(o.line.baud));
        } else if (name == "--parity") {
            const std::string& p = arg();
            if (p != "N" && p != "E" && p != "O") bad("--parity: expected N, E or O, got '" + p + "'");
            o.line.parity = p[0];
        } else if (name == "--stop-bits") o.line.stop_bits = static_cast<int>(integer(name, arg(), 1, 2));
        else if (name == "--slave") {
            const int id = static_cast<int>(integer(name, arg(), 1, 247));
            if (std::find(o.slaves.begin(), o.slaves.end(), id) != o.slaves.end())
                bad("--slave: " + std::to_string(id) + " given twice");
            o.slaves.push_back(id);
        } else if (name == "--seed") o.seed = static_cast<std::uint64_t>(integer(name, arg(), 0, 0x7FFFFFFFFFFFFFFFLL));
        else if (name == "--fault") fault_option(o, arg());
        else if (name == "--fault-turns") fault_turns_option(o, arg());
        else if (name == "--replay") {
            o.replay = arg();
            if (o.replay.empty()) bad("--replay: missing value");
        } else if (name == "--line") o.replay_line = static_cast<std::size_t>(integer(name, arg(), 0, 255));
        else if (name == "--late-ms") o.late = std::chrono::milliseconds(integer(name, arg(), 0, 600000));
        else if (name == "--chunk-ms") o.chunk = std::chrono::milliseconds(integer(name, arg(), 0, 1000));
        else if (name == "--outdoor") o.outdoor = static_cast<int>(integer(name, arg(), -32768, 32767));
        else if (name == "--exception-code") o.exception_code = static_cast<unsigned>(integer(name, arg(), 1, 255));
        else if (name == "--no-pace") {
            // After --pace (zel-host --replay gives it): the recorded chunks as they were read.
            if (inline_value) bad(name + ": takes no value");
            o.pace = false;
        } else if (bool* flag = flag_of(o, name)) {
            if (inline_value) bad(name + ": takes no value");
            *flag = true;
        } else bad("unknown argument '" + name + "'");
    }
    if (o.slaves.empty()) o.slaves.push_back(1);
    if (o.echo_collide) o.echo = true;
    return o;
}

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
    // strtoul accepts a minus sign and wraps the result into the unsigned range, so a signed word
    // is turned away before the conversion.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    out = std::strtoul(text.c_str(), &end, 0);
    // An overflowing number comes back as ULONG_MAX, above the limits used here, and so fails the
    // range test. out is written even on failure; use it only after true.
    return *end == '\0' && out <= max;
}

// Whole-word signed decimal number within [low, high].
bool parse_signed(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    // strtol clamps an overflowing number to LONG_MIN or LONG_MAX, which the 16-bit bounds passed
    // by the callers then refuse.
    return *end == '\0' && out >= low && out <= high;
}

// The count of two includes the command word itself. out stays as it was unless the result is
// true.
bool parse_switch(const std::vector<std::string>& words, bool& out) {
    if (words.size() != 2) return false;
    if (words[1] != "on" && words[1] != "off") return false;
    out = words[1] == "on";
    return true;
}

// Checks the words in order and reports the first bad one. The map is written only after all of
// them have passed, so a refused command changes nothing.
Json::Value set(Simulation& sim, const std::vector<std::string>& w) {
    if (w.size() != 5) return error("usage: set SLAVE TABLE ADDRESS VALUE");
    unsigned long id = 0, address = 0, value = 0;
    if (!parse_number(w[1], 247, id)) return error("bad slave: " + w[1]);
    Slave* slave = sim.find(static_cast<int>(id));
    if (!slave) return error("no such slave: " + w[1]);
    const auto table = parse_table(w[2]);
    if (!table) return error("bad table (coil|input-bit|holding|input): " + w[2]);
    // The table has to be known by now, since the address is looked up in that table's part of the
    // map.
    if (!parse_number(w[3], 0xFFFF, address) || !in_map(*table, address, 1))
        return error("address not in the unit's map: " + w[3]);
    const bool bit = *table == Table::coil || *table == Table::input_bit;
    // A register also takes a value below zero, stored as two's complement (-50: 0xFFCE).
    long negative = 0;
    // The range stops at -1, so zero and above go on to parse_number, which also reads hex. -1 is
    // stored as 65535. -32769 fails here and then again below, where any sign is refused; a coil
    // given -1 ends the same way.
    if (!bit && parse_signed(w[4], -32768, -1, negative)) value = static_cast<unsigned long>(negative + 0x10000);
    else if (!parse_number(w[4], bit ? 1 : 0xFFFF, value)) return error("bad value: " + w[4]);
    slave->map.put(*table, address, static_cast<std::uint16_t>(value));
    return ok();
}

// A new rate counts from the next request on, as Responder::handle draws from these rates for each
// one. The sum rule applies to every single command: with late at 1, "fault crc 1" is refused
// until "fault late 0" has made room.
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
    // With an empty indentation jsoncpp puts no line breaks between the members, which keeps each
    // answer to one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Bad input comes back as an error object, and quit is only reported in the reply; ending the
// program is left to the caller. Words are split at white space, so extra blanks do no harm.
ControlReply execute(Simulation& sim, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return {error("empty command"), false};
    const std::string& cmd = words[0];
    // Commands without arguments insist on standing alone: "dump now" matches nothing and ends as
    // an unknown command. set and fault count their own words, to answer with their usage.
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
        // "off" is tried before the number and passed on as an empty optional, so that 0 remains
        // an ordinary temperature to hold.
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
    // Repeats the whole line, not just its first word, because a known command with a surplus word
    // also ends here.
    return {error("unknown command: " + line), false};
}

}  // namespace unit_sim
