// What the runner's lines wait for, measured with zel-host as a process against an
// in-process slave on a pseudo-terminal (each side by side with its anchor in one run):
//   line_waits --build DIR [--stall S] [--outage S]
//   - the round rate while nobody reads standard output and standard error for S seconds
//     (default 10), against the rate with a reader over as long;
//   - the data gap after an outage of S seconds (default 30) of a unit alone on its line
//     and of one beside a live unit: from the moment it answers again to its first
//     completed round;
//   - the live unit's rate beside the dead one, against its rate alone.
// Prints "key value" lines; lines that begin with "#" explain the figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include "tests/support/pty_slave.h"
#include "tools/process/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tools::ChildProcess;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}

Json::Value ask(ChildProcess& host, const std::string& command) {
    if (!host.write_line(command)) throw std::runtime_error("zel-host takes no more input");
    const std::optional<std::string> line = host.stdout_line(60s);
    if (!line) throw std::runtime_error("zel-host gave no answer to " + command);
    return parse(*line);
}

std::uint64_t rounds_of(ChildProcess& host, int index = 0) {
    return ask(host, "stats")["units"][index]["counters"]["roundsCompleted"].asUInt64();
}

// Standard error until a line holds `text`; the time it came.
Clock::time_point await(ChildProcess& host, const std::string& text, std::chrono::seconds limit = 120s) {
    const Clock::time_point until = Clock::now() + limit;
    while (Clock::now() < until) {
        const std::optional<std::string> line = host.stderr_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!line) break;
        if (line->find(text) != std::string::npos) return Clock::now();
    }
    throw std::runtime_error("no line with \"" + text + "\" in time: " + host.stderr_text().substr(0, 2000));
}

struct Unit {
    int dataId, slave;
};

std::vector<std::string> host_of(const std::string& build, const std::string& port, const std::vector<Unit>& units,
                                 double interval, const std::string& folder) {
    Json::Value root;
    root["interval"] = interval;
    root["plugin"] = build + "/zel.so";
    Json::Value line;
    line["serial"]["port"] = port;
    line["serial"]["baud"] = 115200;
    line["modbus"]["timeoutMs"] = 100;
    line["modbus"]["retries"] = 1;
    for (const Unit& unit : units) {
        Json::Value u;
        u["dataId"] = unit.dataId;
        u["slave"] = unit.slave;
        line["units"].append(u);
    }
    root["lines"].append(line);
    const std::string path = folder + "/host-" + std::to_string(units.size()) + "-" + std::to_string(units.front().dataId) + ".json";
    std::ofstream(path) << Json::FastWriter().write(root);
    return {build + "/tools/zel-host/zel-host", "--config", path};
}

// Rounds a second of the first unit over `span`, reading all along.
double rate_with_reader(ChildProcess& host, std::chrono::seconds span) {
    const Clock::time_point from = Clock::now();
    const std::uint64_t r0 = rounds_of(host);
    while (Clock::now() - from < span) host.stderr_line(100ms);
    const std::uint64_t r1 = rounds_of(host);
    return static_cast<double>(r1 - r0) / seconds(Clock::now() - from);
}

void stalled_reader(const std::string& build, const std::string& folder, std::chrono::seconds stall) {
    test::PtySlave slave;
    slave.add_unit(1);
    ChildProcess host(host_of(build, slave.path(), {{101, 1}}, 0.001, folder));  // a status line every round
    await(host, "unit 101 round 1 ok");
    const double withReader = rate_with_reader(host, stall);
    const Clock::time_point from = Clock::now();
    const std::uint64_t r0 = rounds_of(host);
    constexpr int kAnswers = 3000;  // answers far beyond what the pipe of standard output takes
    for (int i = 0; i < kAnswers; ++i) host.write_line("stats");
    std::this_thread::sleep_for(stall);
    std::uint64_t dropped = 0;
    for (int i = 0; i < kAnswers; ++i) {
        const Json::Value answer = parse(host.stdout_line(60s).value_or(""));
        dropped = answer["units"][0]["outputLinesDropped"].asUInt64();
    }
    const std::uint64_t r1 = rounds_of(host);
    const double stalled = static_cast<double>(r1 - r0) / seconds(Clock::now() - from);
    std::printf("# one unit, rounds back to back, a status line each; nobody reads for %lld s\n",
                static_cast<long long>(stall.count()));
    std::printf("stall.rounds_per_s_with_reader %.2f\n", withReader);
    std::printf("stall.rounds_per_s_stalled %.2f\n", stalled);
    std::printf("stall.ratio %.3f\n", stalled / withReader);
    std::printf("stall.lines_dropped %llu\n", static_cast<unsigned long long>(dropped));
}

// A unit (slave 2) that answers nothing for `outage`, alone or beside a live one (slave 1).
void outage(const std::string& build, const std::string& folder, std::chrono::seconds outage, bool beside) {
    test::PtySlave slave;
    if (beside) slave.add_unit(1);
    std::vector<Unit> units;
    if (beside) units.push_back({101, 1});
    units.push_back({102, 2});
    constexpr double kInterval = 0.2;
    ChildProcess host(host_of(build, slave.path(), units, kInterval, folder));
    const Clock::time_point start = Clock::now();
    const int index = beside ? 1 : 0;
    const std::uint64_t live0 = beside ? rounds_of(host, 0) : 0;
    std::this_thread::sleep_for(outage);
    const std::uint64_t live1 = beside ? rounds_of(host, 0) : 0;
    const double liveRate = static_cast<double>(live1 - live0) / seconds(Clock::now() - start);
    const Json::Value dead = ask(host, "stats")["units"][index];
    const std::uint64_t failed = dead["counters"]["roundsAbandoned"].asUInt64();
    slave.add_unit(2);  // answers again from now on
    const Clock::time_point back = Clock::now();
    await(host, "unit 102 round " + std::to_string(failed + 1) + " ok");
    const double gap = seconds(Clock::now() - back);
    const char* key = beside ? "outage.beside" : "outage.alone";
    std::printf("# unit 102 silent for %lld s %s, interval %.1f s, timeout 100 ms, 1 retry\n",
                static_cast<long long>(outage.count()), beside ? "beside a live unit" : "alone on its line", kInterval);
    std::printf("%s.failed_rounds %llu\n", key, static_cast<unsigned long long>(failed));
    std::printf("%s.pause_ms %lld\n", key, static_cast<long long>(dead["pauseMs"].asInt64()));
    std::printf("%s.data_gap_s %.3f\n", key, gap);
    if (beside) std::printf("%s.live_rounds_per_s %.2f\n", key, liveRate);
}

// The live unit's rate beside a dead one against its rate alone, rounds back to back.
void fairness(const std::string& build, const std::string& folder, std::chrono::seconds span) {
    test::PtySlave slave;
    slave.add_unit(1);
    double alone = 0, beside = 0;
    {
        ChildProcess host(host_of(build, slave.path(), {{101, 1}}, 0.005, folder));
        await(host, "unit 101 round 1 ok");
        alone = rate_with_reader(host, span);
    }
    {
        ChildProcess host(host_of(build, slave.path(), {{101, 1}, {102, 2}}, 0.005, folder));
        await(host, "unit 102 round 3 FAILED");  // backing off from here
        beside = rate_with_reader(host, span);
    }
    std::printf("# unit 101 alone, then beside unit 102 that never answers; rounds every 5 ms\n");
    std::printf("fairness.alone_rounds_per_s %.2f\n", alone);
    std::printf("fairness.beside_dead_rounds_per_s %.2f\n", beside);
    std::printf("fairness.ratio %.3f\n", beside / alone);
}

}  // namespace

int main(int argc, char** argv) {
    std::string build = ".";
    long stall = 10, outageSeconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--build") build = argv[i + 1];
        else if (option == "--stall") stall = std::atol(argv[i + 1]);
        else if (option == "--outage") outageSeconds = std::atol(argv[i + 1]);
    }
    // The configuration file's paths are taken from its own folder: the build folder whole.
    if (char* path = realpath(build.c_str(), nullptr)) {
        build = path;
        std::free(path);
    }
    char folder[] = "/tmp/zel-line-waits-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    try {
        stalled_reader(build, folder, std::chrono::seconds(stall));
        outage(build, folder, std::chrono::seconds(outageSeconds), false);
        outage(build, folder, std::chrono::seconds(outageSeconds), true);
        fairness(build, folder, 20s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line_waits: %s\n", e.what());
        return 1;
    }
    return 0;
}
