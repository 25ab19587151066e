// Measurements over pseudo-terminals, with unit-sim as the unit:
//   line_bench line --build DIR [--rounds N]
//       poll-cycle time, CPU time and system calls per cycle at 9600 and 115200 baud on a
//       paced line, to a unit that keeps the silence before its answer and to one that
//       answers at once, against the physical bound and against a libmodbus master, with
//       the goals beside the ratios
//   line_bench transport --build DIR [--rounds N]
//       poll-round time through the adapters of the field on a paced 9600-baud line: the
//       direct line, 16 ms USB chunks, an echoing adapter with serial.localEcho, both, and
//       over TCP through socat (a serial device server), taking turns; and whether every
//       round stayed exact (no request repeated)
//   line_bench scale --build DIR [--rounds N] [--repeat N]
//       the runner's CPU time per round per unit and its resident size, with 1, 8 and 32
//       units on lines of their own and 8 on one line
// DIR is the build folder (zel.so, tools/, bench/). Prints "key value" lines; lines that
// begin with "#" explain the figures.
#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include "tools/process/child_process.h"

// The physical bound of one poll cycle, with its derivation printed (line_bound.cpp).
double bound_ms(int baud);

namespace {

struct Paths {
    std::string plugin, zelHost, unitSim, modbusCycle;
    // The build folder made absolute: the runner resolves paths of its configuration file
    // against the file's own folder.
    explicit Paths(const std::string& folder) : Paths(absolute(folder), 0) {}

private:
    static std::string absolute(const std::string& folder) {
        char* path = realpath(folder.c_str(), nullptr);
        if (path == nullptr) throw std::runtime_error("no build folder " + folder);
        std::string text(path);
        std::free(path);
        return text;
    }
    Paths(const std::string& build, int)
        : plugin(build + "/zel.so"),
          zelHost(build + "/tools/zel-host/zel-host"),
          unitSim(build + "/tools/unit-sim/unit-sim"),
          modbusCycle(build + "/bench/modbus_cycle") {}
};

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value();
    return value;
}

using tools::ChildProcess;

// The children are ended by their id with SIGTERM, so that the runner shuts down as it
// does in the field.
constexpr int kEnd = SIGTERM;
constexpr std::chrono::seconds kAnswerTime{60};

// The next line of a child's standard output (or standard error); a figure cannot do
// without it.
std::string line_of(ChildProcess& child, bool errors = false) {
    const std::optional<std::string> line = errors ? child.stderr_line(kAnswerTime) : child.stdout_line(kAnswerTime);
    if (!line) throw std::runtime_error("process " + std::to_string(child.pid()) + ": no line in time, or its output ended");
    return *line;
}

void send(ChildProcess& child, const std::string& line) {
    if (!child.write_line(line)) throw std::runtime_error("process " + std::to_string(child.pid()) + ": cannot write its input");
}

std::string pty_of(ChildProcess& child) {
    const Json::Value first = parse(line_of(child));
    if (!first.isObject() || !first["pty"].isString()) throw std::runtime_error("no pseudo-terminal named");
    return first["pty"].asString();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- line efficiency -----------------------------------------------------------------

// unit-sim --pace keeps the line's timing on a pseudo-terminal: an answer starts once the
// request would have arrived (its bytes at the baud rate) and the 3.5-character silence
// has passed, and its bytes leave one character time apart. With --prompt the answer
// starts right after the request, as many controllers answer.
struct PacedLine {
    ChildProcess sim;
    std::string pty;

    PacedLine(const Paths& paths, int baud, bool prompt)
        : sim(sim_argv(paths, baud, prompt), ChildProcess::Errors::Discard, kEnd), pty(pty_of(sim)) {}

private:
    static std::vector<std::string> sim_argv(const Paths& paths, int baud, bool prompt) {
        std::vector<std::string> argv{paths.unitSim, "--baud", std::to_string(baud), "--pace", "--freeze"};
        if (prompt) argv.push_back("--prompt");
        return argv;
    }
};

// One master's run against the paced line: its cycle times after the warm-up cycle and its
// CPU time per cycle over the same cycles.
struct MasterRun {
    std::vector<double> ms;
    double cpuUsPerCycle = 0;
};

// CPU time of every thread of a process so far, in microseconds: the first field of each
// thread's schedstat (the time it ran). Threads that ended are not in it; the runner's
// threads live as long as it does.
double process_cpu_us(pid_t pid);

// strace -c -f in front of a master, counting every system call of all its threads into
// `summary`.
std::vector<std::string> traced(const std::string& summary, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"strace", "-f", "-c", "-o", summary});
    return argv;
}

// The calls column of strace -c's table, summed over its rows (the total row left out).
double traced_calls(const std::string& summary) {
    std::ifstream in(summary);
    double calls = 0;
    bool rows = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("------", 0) == 0) {
            rows = !rows;  // the rows lie between the first rule and the one above the total
            continue;
        }
        if (!rows) continue;
        std::istringstream fields(line);
        std::string percent, seconds, perCall, count;
        if (fields >> percent >> seconds >> perCall >> count) calls += std::atof(count.c_str());
    }
    std::remove(summary.c_str());
    return calls;
}

std::vector<std::string> zel_host_argv(const Paths& paths, const std::string& pty, int baud,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{paths.zelHost, "--port", pty, "--baud", std::to_string(baud), "--interval", "0",
                                  "--plugin", paths.plugin, "--log", "/dev/null", "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// `rounds` rounds after a warm-up round, each asked for on standard input; `requests` (if
// given) gets the requests sent in all of them, the warm-up included.
MasterRun zel_host_cycles(const std::vector<std::string>& argv, int rounds, double* requests = nullptr) {
    ChildProcess host(argv, ChildProcess::Errors::Discard, kEnd);
    MasterRun run;
    double cpuAfterWarmUp = 0;
    for (int i = 0; i <= rounds; ++i) {
        send(host, "poll");
        const Json::Value answer = parse(line_of(host));
        if (!answer["ok"].asBool()) throw std::runtime_error("zel-host: a round failed: " + answer.toStyledString());
        if (i == 0) cpuAfterWarmUp = process_cpu_us(host.pid());
        else run.ms.push_back(answer["durationMs"].asDouble());  // the first round warms up
    }
    run.cpuUsPerCycle = (process_cpu_us(host.pid()) - cpuAfterWarmUp) / rounds;
    if (requests != nullptr) {
        send(host, "stats");
        *requests = parse(line_of(host))["units"][0]["counters"]["requests"].asDouble();
    }
    send(host, "quit");
    host.wait_exit(kAnswerTime);
    return run;
}

// The whole machine's CPU time (all states) and the part the hypervisor took (steal), in
// clock ticks, from the first line of /proc/stat.
struct MachineTicks {
    unsigned long long total = 0, steal = 0;
};

MachineTicks machine_ticks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    MachineTicks t;
    unsigned long long v = 0;
    for (int i = 0; i < 10 && stat >> v; ++i) {
        t.total += v;
        if (i == 7) t.steal = v;
    }
    return t;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

std::vector<std::string> modbus_cycle_argv(const Paths& paths, const std::string& pty, int baud, int rounds, bool gap) {
    std::vector<std::string> argv{paths.modbusCycle, "--port", pty, "--baud", std::to_string(baud),
                                  "--cycles", std::to_string(rounds)};
    if (gap) argv.insert(argv.end(), {"--gap", "1"});
    return argv;
}

// The cycle times of modbus_cycle after its warm-up cycle, and its own CPU time per cycle.
MasterRun modbus_cycles(const std::vector<std::string>& argv) {
    ChildProcess master(argv, ChildProcess::Errors::Discard, kEnd);
    MasterRun run;
    double failures = -1;
    // Until its output ends: then all figures are in.
    while (const std::optional<std::string> text = master.stdout_line(kAnswerTime)) {
        std::istringstream in(*text);
        std::string key;
        double value = 0;
        if (!(in >> key >> value)) continue;
        if (key == "cycle_ms") run.ms.push_back(value);
        if (key == "cpu_us_per_cycle") run.cpuUsPerCycle = value;
        if (key == "failures") failures = value;
    }
    master.wait_exit(kAnswerTime);
    if (failures != 0 || run.ms.empty()) throw std::runtime_error("modbus_cycle failed");
    return run;
}

// System calls per cycle of a master: two traced runs, of `few` and of `few + more`
// cycles; the difference leaves start-up and shut-down out.
template <typename Run>
double calls_per_cycle(const Run& run, int few, int more) {
    char path[] = "/tmp/zel-bench-strace-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("cannot make a file for strace");
    close(fd);
    run(path, few);
    const double shortRun = traced_calls(path);
    run(path, few + more);
    const double longRun = traced_calls(path);
    return (longRun - shortRun) / more;
}

void print_cycles(const std::string& key, const std::vector<double>& ms) {
    std::printf("%s_ms %.3f\n", key.c_str(), median(ms));
    std::printf("%s_min_ms %.3f\n", key.c_str(), *std::min_element(ms.begin(), ms.end()));
    std::printf("%s_max_ms %.3f\n", key.c_str(), *std::max_element(ms.begin(), ms.end()));
}

// The kinds of unit on the line: one that keeps the 3.5-character silence before its
// answer, and one that answers at once. The silent one's keys are "line_BAUD_...", the
// prompt one's "line_BAUD_prompt_...".
struct UnitKind {
    const char* key;
    bool prompt;
};
constexpr UnitKind kUnitKinds[] = {{"", false}, {"prompt_", true}};

// The goals, printed beside the figures ("..._goal"): the cycle against libmodbus keeping
// the silence, CPU time and system calls against plain libmodbus.
double cycle_goal(int baud) { return baud <= 19200 ? 1.02 : 1.04; }
constexpr double kCpuGoal = 0.5;
constexpr double kCallsGoal = 0.25;

// What one unit kind at one rate gave.
struct LineFigures {
    std::vector<double> zel, plain, gapped, zelCpu, plainCpu;
    double zelCalls = 0, plainCalls = 0;
};

// The masters take turns, a few rounds at a time, and the two kinds of unit with them, so
// that a busy spell of the machine falls on all of them alike: zel-host, libmodbus as it is
// (the anchor of CPU time and system calls), and libmodbus keeping the 3.5-character
// silence as our line does. Then each master's system calls per cycle under strace, in
// runs of their own (tracing slows every call, so the timed runs are untraced).
int run_line(const Paths& paths, int rounds) {
    constexpr int kTurns = 3;
    constexpr int kTracedFew = 2;
    const int perTurn = std::max(1, rounds / kTurns);
    const int tracedMore = std::max(2, perTurn);
    std::printf("# CPU per cycle: zel-host's threads' time on a CPU (/proc/PID/task/*/schedstat), libmodbus's\n"
                "# getrusage, both after a warm-up cycle; system calls per cycle: strace -f -c, runs of %d and\n"
                "# %d cycles, the difference divided by %d. Units: line_BAUD_ keeps the silence before its\n"
                "# answer, line_BAUD_prompt_ answers right after the request\n",
                kTracedFew, kTracedFew + tracedMore, tracedMore);
    for (int baud : {9600, 115200}) {
        const double bound = bound_ms(baud);
        std::vector<std::unique_ptr<PacedLine>> lines;
        for (const UnitKind& kind : kUnitKinds) lines.push_back(std::make_unique<PacedLine>(paths, baud, kind.prompt));
        std::vector<LineFigures> figures(std::size(kUnitKinds));
        const MachineTicks m0 = machine_ticks();
        for (int turn = 0; turn < kTurns; ++turn)
            for (std::size_t u = 0; u < std::size(kUnitKinds); ++u) {
                const std::string& pty = lines[u]->pty;
                LineFigures& f = figures[u];
                const MasterRun z = zel_host_cycles(zel_host_argv(paths, pty, baud), perTurn);
                const MasterRun p = modbus_cycles(modbus_cycle_argv(paths, pty, baud, perTurn, false));
                const MasterRun g = modbus_cycles(modbus_cycle_argv(paths, pty, baud, perTurn, true));
                f.zel.insert(f.zel.end(), z.ms.begin(), z.ms.end());
                f.plain.insert(f.plain.end(), p.ms.begin(), p.ms.end());
                f.gapped.insert(f.gapped.end(), g.ms.begin(), g.ms.end());
                f.zelCpu.push_back(z.cpuUsPerCycle);
                f.plainCpu.push_back(p.cpuUsPerCycle);
            }
        const MachineTicks m1 = machine_ticks();
        for (std::size_t u = 0; u < std::size(kUnitKinds); ++u) {
            const std::string& pty = lines[u]->pty;
            figures[u].zelCalls = calls_per_cycle(
                [&](const std::string& summary, int n) { zel_host_cycles(traced(summary, zel_host_argv(paths, pty, baud)), n); },
                kTracedFew, tracedMore);
            figures[u].plainCalls = calls_per_cycle(
                [&](const std::string& summary, int n) {
                    modbus_cycles(traced(summary, modbus_cycle_argv(paths, pty, baud, n, false)));
                },
                kTracedFew, tracedMore);
        }
        for (std::size_t u = 0; u < std::size(kUnitKinds); ++u) {
            const LineFigures& f = figures[u];
            const std::string k = "line_" + std::to_string(baud) + "_" + kUnitKinds[u].key;
            std::printf("%sbound_ms %.3f\n", k.c_str(), bound);
            std::printf("%srounds %zu\n", k.c_str(), f.zel.size());
            print_cycles(k + "zel", f.zel);
            print_cycles(k + "libmodbus", f.plain);
            print_cycles(k + "libmodbus_gap", f.gapped);
            std::printf("%szel_over_bound %.4f\n", k.c_str(), median(f.zel) / bound);
            std::printf("%szel_over_libmodbus %.4f\n", k.c_str(), median(f.zel) / median(f.plain));
            std::printf("%szel_over_libmodbus_gap %.4f\n", k.c_str(), median(f.zel) / median(f.gapped));
            std::printf("%szel_over_libmodbus_gap_goal %.2f\n", k.c_str(), cycle_goal(baud));
            std::printf("%szel_cpu_us %.1f\n", k.c_str(), median(f.zelCpu));
            std::printf("%slibmodbus_cpu_us %.1f\n", k.c_str(), median(f.plainCpu));
            std::printf("%scpu_over_libmodbus %.3f\n", k.c_str(), median(f.zelCpu) / median(f.plainCpu));
            std::printf("%scpu_over_libmodbus_goal %.2f\n", k.c_str(), kCpuGoal);
            std::printf("%szel_calls %.1f\n", k.c_str(), f.zelCalls);
            std::printf("%slibmodbus_calls %.1f\n", k.c_str(), f.plainCalls);
            std::printf("%scalls_over_libmodbus %.3f\n", k.c_str(), f.zelCalls / f.plainCalls);
            std::printf("%scalls_over_libmodbus_goal %.2f\n", k.c_str(), kCallsGoal);
            if (m1.total > m0.total)
                std::printf("%ssteal_pct %.1f\n", k.c_str(),
                            100.0 * static_cast<double>(m1.steal - m0.steal) / static_cast<double>(m1.total - m0.total));
            std::printf("%sload %.1f\n", k.c_str(), load_average());
        }
        std::fflush(stdout);
    }
    return 0;
}

// ---- adapters and device servers -------------------------------------------------------

// socat as a serial device server: a TCP listener on 127.0.0.1 (a port the kernel picks)
// whose every connection opens the unit's pseudo-terminal.
struct DeviceServer {
    ChildProcess socat;
    std::string port;

    explicit DeviceServer(const std::string& pty)
        : socat({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "FILE:" + pty + ",rawer"},
                ChildProcess::Errors::Pipe, kEnd) {
        for (;;) {
            const std::string line = line_of(socat, true);
            const std::size_t at = line.find("listening on AF=2 127.0.0.1:");
            if (at == std::string::npos) continue;
            port = "tcp://127.0.0.1:" + line.substr(at + std::string("listening on AF=2 127.0.0.1:").size());
            return;
        }
    }
};

struct Transport {
    const char* name;
    std::vector<std::string> sim;   // unit-sim's adapter switches
    std::vector<std::string> host;  // zel-host's own settings
    bool tcp;
};

// The five take turns, a few rounds at a time, on units of their own with the same paced
// line, so that a busy spell of the machine falls on all of them alike.
int run_transport(const Paths& paths, int rounds) {
    constexpr int kBaud = 9600, kTurns = 3, kRequestsPerRound = 12;
    const int perTurn = std::max(1, rounds / kTurns);
    const Transport transports[] = {
        {"direct", {}, {}, false},
        {"chunks16", {"--chunk-ms", "16"}, {}, false},
        {"echo", {"--echo"}, {"--local-echo"}, false},
        {"echo_chunks16", {"--echo", "--chunk-ms", "16"}, {"--local-echo"}, false},
        {"tcp", {}, {}, true},
    };
    std::printf("# transport: one poll round (12 exchanges) on a paced %d-baud line, median of %d rounds\n"
                "# per transport in %d turns; chunks: bytes for the master held and handed over at most every\n"
                "# 16 ms (a USB latency timer); echo: every byte sent comes back first, taken off by\n"
                "# serial.localEcho; tcp: through socat on 127.0.0.1 to the unit's pty\n",
                kBaud, perTurn * kTurns, kTurns);
    std::map<std::string, std::vector<double>> ms;
    std::map<std::string, double> sent, expected;
    std::vector<std::unique_ptr<ChildProcess>> sims;
    std::vector<std::string> ports;
    std::vector<std::unique_ptr<DeviceServer>> servers;
    for (const Transport& t : transports) {
        std::vector<std::string> argv{paths.unitSim, "--baud", std::to_string(kBaud), "--pace", "--freeze"};
        argv.insert(argv.end(), t.sim.begin(), t.sim.end());
        sims.push_back(std::make_unique<ChildProcess>(argv, ChildProcess::Errors::Discard, kEnd));
        ports.push_back(pty_of(*sims.back()));
        if (t.tcp) {
            servers.push_back(std::make_unique<DeviceServer>(ports.back()));
            ports.back() = servers.back()->port;
        }
    }
    for (int turn = 0; turn < kTurns; ++turn)
        for (std::size_t i = 0; i < std::size(transports); ++i) {
            const Transport& t = transports[i];
            double requests = 0;
            for (double v : zel_host_cycles(zel_host_argv(paths, ports[i], kBaud, t.host), perTurn, &requests).ms)
                ms[t.name].push_back(v);
            sent[t.name] += requests;
            expected[t.name] += kRequestsPerRound * (perTurn + 1);
        }
    const double direct = median(ms["direct"]);
    for (const Transport& t : transports) {
        const std::string k = std::string("transport_") + t.name;
        print_cycles(k, ms[t.name]);
        std::printf("%s_over_direct %.4f\n", k.c_str(), median(ms[t.name]) / direct);
        std::printf("%s_repeated %.0f\n", k.c_str(), sent[t.name] - expected[t.name]);
    }
    std::printf("transport_rounds %zu\n", ms["direct"].size());
    std::printf("transport_load %.1f\n", load_average());
    std::fflush(stdout);
    return 0;
}

// ---- scaling and resident size -------------------------------------------------------

struct ProcSample {
    double cpuSeconds = 0;
    long rssKiB = 0;
    unsigned long long switches = 0;  // voluntary and involuntary, all threads
};

// CPU time of every thread of the process, in nanoseconds (the first field of each
// thread's schedstat), and the resident size.
ProcSample sample(pid_t pid) {
    ProcSample s;
    const std::string base = "/proc/" + std::to_string(pid);
    unsigned long long ns = 0;
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = base + "/task/" + entry->d_name;
            std::ifstream stat(task + "/schedstat");
            unsigned long long onCpu = 0;
            if (stat >> onCpu) ns += onCpu;
            std::ifstream status(task + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    s.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        closedir(tasks);
    }
    s.cpuSeconds = static_cast<double>(ns) / 1e9;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::atol(line.c_str() + 6);
    return s;
}

double process_cpu_us(pid_t pid) { return sample(pid).cpuSeconds * 1e6; }

// Round number in a status line "zel-host: unit ID round R ok ..."; 0 for other lines.
bool parse_round(const std::string& line, unsigned& unit, unsigned long& round) {
    return std::sscanf(line.c_str(), "zel-host: unit %u round %lu ok", &unit, &round) == 2 &&
           line.find(" ok ") != std::string::npos;
}

struct Layout {
    const char* name;
    int lines;
    int unitsPerLine;
};

// The runner with `layout` against unpaced units at 115200 baud, a round of every unit
// every 100 ms. Rounds back to back would load this machine so much that the hypervisor
// takes a large share of the CPU time (steal), which the threads' CPU time then includes.
// CPU time is read from /proc between two points in the run (after a warm-up), so start-up
// and shut-down are not in it.
struct LayoutRun {
    unsigned units = 0;
    unsigned long rounds = 0;
    double cpuUsPerRoundUnit = 0;
    double switchesPerRoundUnit = 0;
    long rssKiB = 0;
    double stealPct = 0;  // of the machine's CPU time during the measurement
    double load = 0;      // one-minute load average at its end
};

LayoutRun run_layout(const Paths& paths, const Layout& layout, int rounds) {
    Json::Value config;
    config["plugin"] = paths.plugin;
    config["interval"] = 0.1;
    unsigned id = 1;
    for (int l = 0; l < layout.lines; ++l) {
        Json::Value line;
        line["simulate"] = true;
        line["serial"]["baud"] = 115200;
        for (int u = 0; u < layout.unitsPerLine; ++u) {
            Json::Value unit;
            unit["dataId"] = id++;
            unit["slave"] = u + 1;
            line["units"].append(unit);
        }
        config["lines"].append(line);
    }
    char path[] = "/tmp/zel-bench-XXXXXX.json";
    const int fd = mkstemps(path, 5);
    if (fd < 0) throw std::runtime_error("cannot make a configuration file");
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), config);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) throw std::runtime_error("cannot write the configuration file");

    const unsigned units = id - 1;
    ChildProcess host({paths.zelHost, "--config", path, "--sim", paths.unitSim, "--log", "/dev/null"},
                      ChildProcess::Errors::Pipe, kEnd);
    std::vector<unsigned long> done(units + 1, 0);
    auto wait_all = [&](unsigned long atLeast) {
        unsigned long total = 0;
        for (;;) {
            const auto least = *std::min_element(done.begin() + 1, done.end());
            if (least >= atLeast) break;
            unsigned unit = 0;
            unsigned long round = 0;
            if (parse_round(line_of(host, true), unit, round) && unit >= 1 && unit <= units) done[unit] = round;
        }
        for (unsigned u = 1; u <= units; ++u) total += done[u];
        return total;
    };
    const unsigned long warm = 3;
    const unsigned long total0 = wait_all(warm);
    const ProcSample s0 = sample(host.pid());
    const MachineTicks m0 = machine_ticks();
    const unsigned long total1 = wait_all(warm + static_cast<unsigned long>(rounds));
    const ProcSample s1 = sample(host.pid());
    const MachineTicks m1 = machine_ticks();
    send(host, "quit");
    host.end(kEnd);
    std::remove(path);

    LayoutRun run;
    run.units = units;
    run.rounds = total1 - total0;
    run.cpuUsPerRoundUnit = (s1.cpuSeconds - s0.cpuSeconds) * 1e6 / static_cast<double>(run.rounds);
    run.switchesPerRoundUnit = static_cast<double>(s1.switches - s0.switches) / static_cast<double>(run.rounds);
    run.rssKiB = s1.rssKiB;
    if (m1.total > m0.total)
        run.stealPct = 100.0 * static_cast<double>(m1.steal - m0.steal) / static_cast<double>(m1.total - m0.total);
    run.load = load_average();
    return run;
}

// Each layout `repeat` times, the layouts taking turns, so that a busy spell of the machine
// does not fall on one layout only; the medians are printed.
int run_scale(const Paths& paths, int rounds, int repeat) {
    std::printf("# runner CPU: all its threads' time on a CPU (/proc/PID/task/*/schedstat), between round %d\n"
                "# and round %d of every unit; unpaced units at 115200 baud, a round of each every 100 ms;\n"
                "# median of %d runs per layout\n",
                3, 3 + rounds, repeat);
    const Layout layouts[] = {{"1x1", 1, 1}, {"8x1", 8, 1}, {"32x1", 32, 1}, {"1x8", 1, 8}};
    std::map<std::string, std::vector<LayoutRun>> runs;
    for (int r = 0; r < repeat; ++r)
        for (const Layout& layout : layouts) runs[layout.name].push_back(run_layout(paths, layout, rounds));
    for (const Layout& layout : layouts) {
        const std::vector<LayoutRun>& all = runs[layout.name];
        std::vector<double> cpu, switches, rss, steal, load;
        unsigned long total = 0;
        for (const LayoutRun& run : all) {
            cpu.push_back(run.cpuUsPerRoundUnit);
            switches.push_back(run.switchesPerRoundUnit);
            rss.push_back(static_cast<double>(run.rssKiB));
            steal.push_back(run.stealPct);
            load.push_back(run.load);
            total += run.rounds;
        }
        std::printf("scale_%s_units %u\n", layout.name, all.front().units);
        std::printf("scale_%s_rounds %lu\n", layout.name, total);
        std::printf("scale_%s_cpu_us_per_round_unit %.1f\n", layout.name, median(cpu));
        std::printf("scale_%s_cpu_min_us %.1f\n", layout.name, *std::min_element(cpu.begin(), cpu.end()));
        std::printf("scale_%s_cpu_max_us %.1f\n", layout.name, *std::max_element(cpu.begin(), cpu.end()));
        std::printf("scale_%s_switches_per_round_unit %.1f\n", layout.name, median(switches));
        std::printf("scale_%s_rss_kib %.0f\n", layout.name, median(rss));
        std::printf("scale_%s_steal_pct %.1f\n", layout.name, median(steal));
        std::printf("scale_%s_load %.1f\n", layout.name, median(load));
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: line_bench line|scale|transport --build DIR [--rounds N]\n");
        return 2;
    }
    const std::string what = argv[1];
    std::string build = ".";
    int rounds = what == "line" || what == "transport" ? 10 : 100;
    int repeat = 3;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--build") build = argv[i + 1];
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        const Paths paths(build);
        if (what == "line") return run_line(paths, rounds);
        if (what == "scale") return run_scale(paths, rounds, repeat);
        if (what == "transport") return run_transport(paths, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "line_bench: unknown measurement %s\n", what.c_str());
    return 2;
}
