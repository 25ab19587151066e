// zel-host on lines as the field has them: a port that goes away and comes back under
// its name, a unit switched off beside live ones, commands while a dead unit's exchange
// runs.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include "standin/SerialLine.h"
#include "tests/support/probe_device.h"
#include "tests/support/pty_slave.h"
#include "runner_support.h"
#include "standin/DeviceState.h"
#include "support/suite_lock_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


void point_link(const std::string& link, const std::string& target) {
    const std::string fresh = link + ".new";
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);  // the runner never sees the path missing halfway
}

// Lines of standard error until one holds `text` (and `also`); false if none came in time.
bool await_line(test::ChildProcess& host, const std::string& text, milliseconds limit = 10s,
                const std::string& also = "") {
    const Clock::time_point until = Clock::now() + limit;
    while (Clock::now() < until) {
        const auto line = host.stderr_line(std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        if (!line) return false;
        if (line->find(text) != std::string::npos && line->find(also) != std::string::npos) return true;
    }
    return false;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A configuration file: units {dataId, slave} per line, every line at one port.
std::string write_config(const test::TempDir& dir, const std::string& name, double interval,
                         const std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>>& lines) {
    Json::Value root;
    root["interval"] = interval;
    for (const auto& [port, units] : lines) {
        Json::Value line;
        line["serial"]["port"] = port;
        line["serial"]["baud"] = 115200;
        for (const auto& [dataId, slave] : units) {
            Json::Value unit;
            unit["dataId"] = dataId;
            unit["slave"] = slave;
            line["units"].append(unit);
        }
        root["lines"].append(line);
    }
    const std::string path = dir.file(name);
    std::ofstream(path) << Json::FastWriter().write(root);
    return path;
}

std::vector<std::string> host_with(const std::string& config, int timeoutMs, int retries) {
    return {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config, "--timeout-ms", std::to_string(timeoutMs),
            "--retries", std::to_string(retries)};
}

// The runners of a test started while one of these lives have the line's pauses at a fifth
// (a unit's first back-off pause 1 s instead of 5 s, a port reopened 0.1 s, 0.2 s, 0.4 s
// ... after it went): the same behaviour, without waiting the pauses out.
struct ShortPauses {
    ShortPauses() { ::setenv(standin::kPauseScaleVariable, "0.2", 1); }
    ~ShortPauses() { ::unsetenv(standin::kPauseScaleVariable); }
    ShortPauses(const ShortPauses&) = delete;
    ShortPauses& operator=(const ShortPauses&) = delete;
};

Json::Value stats_of(test::ChildProcess& host, int dataId) {
    const Json::Value answer = test::ask(host, "stats");
    for (const Json::Value& unit : answer["units"])
        if (unit["unit"].asInt() == dataId) return unit;
    return Json::Value();
}

TEST(BackOff, TheReopeningPausesGrowFromTheFirstToTheLimit) {
    milliseconds pause{0};
    std::vector<long> seen;
    for (int i = 0; i < 7; ++i) {
        pause = standin::kReopenBackOff.next(pause);
        seen.push_back(static_cast<long>(pause.count()));
    }
    EXPECT_EQ(seen, (std::vector<long>{500, 1000, 2000, 4000, 8000, 10000, 10000}));
}

// A dead unit beside others pauses twelve times its failed round: that leaves the others
// 12/13 of the line whatever the timeout. The pause does not grow with the outage.
TEST(BackOff, ADeadUnitsPauseIsTwelveTimesItsFailedRoundAndDoesNotGrow) {
    const struct {
        const char* name;
        milliseconds cost;  // of the failed round
        long pauseMs;
    } rows[] = {
        {"timeout 100 ms, one retry", 200ms, 2400},
        {"the default timeout and retry", 1000ms, 12000},
        {"a slow line, up to the limit", 4999ms, 59988},
        {"slower still: the limit", 22000ms, 60000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(standin::kUnitBackOff.pause(row.cost).count(), row.pauseMs);
    }
}

// The far side of a pseudo-terminal is open but reads nothing (a stopped process): once
// its buffer is full, a request is not taken. The exchange fails in bounded time and the
// port counts as lost, instead of the line retrying the write for ever.
TEST(LineInTheField, APortThatTakesNoOutputIsLostNotSpunOn) {
    int master = -1, lineFd = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &lineFd, name, nullptr, nullptr), 0);
    standin::SerialSettings settings = support::suite_serial_settings();
    settings.port = name;
    settings.baud = 115200;
    std::mutex pluginCalls;
    test::ProbeDevice device(1);
    standin::master(device).responseTimeoutMs = 50;
    std::vector<std::string> notices;
    {
        // Opened by its path, with the locks the runner takes.
        standin::SerialLine line(std::make_unique<standin::SerialPort>(settings), pluginCalls);
        line.attach(device);
        line.onPortNotice = [&](const std::string& notice) { notices.push_back(notice); };
        // Fill what the pseudo-terminal holds towards its master side, through the test's
        // own descriptor of it.
        ASSERT_EQ(::fcntl(lineFd, F_SETFL, ::fcntl(lineFd, F_GETFL) | O_NONBLOCK), 0);
        const std::vector<std::uint8_t> block(256, 0x55);
        const Clock::time_point fillUntil = Clock::now() + 10s;
        for (;;) {  // until it stays full: the driver moves bytes on behind the writes
            while (::write(lineFd, block.data(), block.size()) > 0) {
            }
            pollfd room{lineFd, POLLOUT, 0};
            if (::poll(&room, 1, 200) == 0) break;
            ASSERT_LT(Clock::now(), fillUntil) << "the pseudo-terminal never stayed full";
        }

        const Clock::time_point start = Clock::now();
        const double cpuBefore = test::cpu_seconds(::getpid());
        EXPECT_FALSE(line.poll(0).ok);
        const double took = seconds_since(start);
        EXPECT_GE(took, 0.9);  // the port's one second without output taken
        EXPECT_LT(took, 3.0);
        EXPECT_LT(test::cpu_seconds(::getpid()) - cpuBefore, 0.5 * took);  // waited, not spun
        const standin::PortStatus port = line.port_status();
        EXPECT_TRUE(port.down);
        EXPECT_EQ(port.losses, 1u);
        EXPECT_NE(port.problem.find("takes no output"), std::string::npos) << port.problem;
        EXPECT_EQ(standin::master(device).retries, 1);
        EXPECT_EQ(standin::counters(device).requests, 1u);  // no retry into a lost port
        line.stop();
        line.detach();
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("port " + std::string(name) + " lost: the device takes no output", 0), 0u) << notices[0];
    ::close(lineFd);
    ::close(master);
}

// The port of one line goes away (the process behind the pseudo-terminal ends and its name
// with it) and comes back under the same name; the runner was given the link's name.
TEST(LineInTheField, APortThatGoesAwayIsReopenedAndTheOtherLineGoesOn) {
    test::TempDir dir;
    const std::string link = dir.file("ttyRS485");
    auto gone = std::make_unique<test::PtySlave>();
    gone->add_unit(1);
    test::PtySlave other;
    other.add_unit(1);
    point_link(link, gone->path());
    const std::string config =
        write_config(dir, "host.json", 0.05, {{link, {{1, 1}}}, {other.path(), {{2, 1}}}});
    const ShortPauses shortPauses;
    test::ChildProcess host(host_with(config, 100, 1));
    ASSERT_TRUE(await_line(host, "unit 1 round 2 ok")) << host.stderr_text();

    // The name goes first, so that no other pseudo-terminal can take it meanwhile.
    std::filesystem::remove(link);
    gone.reset();
    ASSERT_TRUE(await_line(host, "port " + link + " lost: ")) << host.stderr_text();
    const std::size_t lostAt = host.stderr_text().size();
    const Clock::time_point goneSince = Clock::now();
    const double cpuBefore = test::cpu_seconds(host.pid());
    // While it is gone: the other line keeps its rounds, the lost one starts none.
    const Clock::time_point until = goneSince + 1500ms;
    while (Clock::now() < until) host.stderr_line(std::chrono::duration_cast<milliseconds>(until - Clock::now()));
    const double cpu = test::cpu_seconds(host.pid()) - cpuBefore;
    const double window = seconds_since(goneSince);
    const std::string meanwhile = host.stderr_text().substr(lostAt);
    std::printf("CPU of the runner while the port was gone: %.3f s in %.2f s (%.1f %%)\n", cpu, window,
                100.0 * cpu / window);
    EXPECT_LT(cpu / window, 0.10) << cpu << " s of CPU in " << window << " s";
    // The round that was on the line when it went fails; no other starts.
    std::size_t cut = 0;
    for (const std::string& line : test::lines(meanwhile))
        if (line.find("unit 1 round") != std::string::npos) {
            ++cut;
            EXPECT_NE(line.find(" FAILED "), std::string::npos) << line;
        }
    EXPECT_LE(cut, 1u) << meanwhile;
    // 30 at its interval; on a loaded machine fewer, but the line is not held up.
    EXPECT_GE(count(meanwhile, "unit 2 round"), 5u) << meanwhile;
    EXPECT_EQ(count(host.stderr_text(), " lost: "), 1u) << host.stderr_text();

    Json::Value stats = stats_of(host, 1);
    EXPECT_TRUE(stats["line"]["down"].asBool()) << stats;
    EXPECT_EQ(stats["line"]["losses"].asInt(), 1);
    EXPECT_GE(stats["line"]["reopenAttempts"].asInt(), 2) << stats;  // at 0.1 s, 0.3 s, ...
    EXPECT_NE(stats["line"]["problem"].asString().find("No such file"), std::string::npos) << stats;
    EXPECT_TRUE(stats["line"]["nextReopenMs"].isIntegral()) << stats;
    EXPECT_FALSE(stats_of(host, 2)["line"]["down"].asBool());

    // Back under the same name: rounds resume on their own.
    test::PtySlave back;
    back.add_unit(1);
    point_link(link, back.path());
    ASSERT_TRUE(await_line(host, "port " + link + " open again after ", 15s)) << host.stderr_text();
    ASSERT_TRUE(await_line(host, "unit 1 round ", 10s, " ok ")) << host.stderr_text();
    EXPECT_GT(back.requests(), 0);
    stats = stats_of(host, 1);
    EXPECT_FALSE(stats["line"]["down"].asBool()) << stats;
    EXPECT_FALSE(stats["line"].isMember("nextReopenMs")) << stats;
    EXPECT_EQ(stats["state"].asString(), "answering") << stats;  // the port's fault, not the unit's
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

// The dead unit's rounds are judged by what it is asked, not by time: within one step of
// its back-off it gets one probe round (two attempts) while the live unit has the line to
// itself for round after round; without the pause the two would take turns. How much of its
// pace the live unit keeps is a figure for a benchmark, not for a test on a loaded machine.
// Rounds a second of unit 101 from now until a line with `until` (or its `rounds`-th
// round); 0 when no line came for 30 s.
double live_rate(test::ChildProcess& host, const std::string& until, int rounds = 0) {
    const Clock::time_point start = Clock::now();
    int seen = 0;
    for (;;) {
        const auto line = host.stderr_line(30s);
        if (!line) return 0.0;
        if (line->find("unit 101 round ") != std::string::npos) ++seen;
        if ((!until.empty() && line->find(until) != std::string::npos) || (rounds > 0 && seen == rounds))
            return seen / seconds_since(start);
    }
}

TEST(LineInTheField, ADeadUnitBacksOffAndTheLiveOneKeepsItsPace) {
    using standin::SerialLine;
    test::TempDir dir;
    test::PtySlave slave;
    slave.add_unit(1);  // slave 2 is switched off

    double alone = 0.0;
    {
        test::ChildProcess host(host_with(write_config(dir, "alone.json", 0.005, {{slave.path(), {{101, 1}}}}), 100, 1));
        ASSERT_TRUE(await_line(host, "unit 101 round 1 ok")) << host.stderr_text();
        alone = live_rate(host, "", 100);
        host.write_line("quit");
        EXPECT_EQ(host.wait_exit(), 0);
    }

    test::ChildProcess host(
        host_with(write_config(dir, "both.json", 0.005, {{slave.path(), {{101, 1}, {102, 2}}}}), 100, 1));
    const std::uint32_t after = standin::kUnitBackOff.after;
    ASSERT_TRUE(await_line(host, "unit 102 round " + std::to_string(after) + " FAILED")) << host.stderr_text();
    Json::Value dead = stats_of(host, 102);
    EXPECT_EQ(dead["state"].asString(), "backingOff") << dead;
    EXPECT_EQ(dead["failedRoundsInARow"].asUInt(), after);
    // Twelve times its failed round: (1 retry + 1) x 100 ms and a little more.
    const long firstPause = dead["pauseMs"].asInt64();
    EXPECT_GE(firstPause, 2400) << dead;
    EXPECT_LT(firstPause, 12 * 400) << dead;
    EXPECT_LE(dead["nextTryMs"].asInt64(), firstPause);
    EXPECT_EQ(stats_of(host, 101)["state"].asString(), "answering");

    // Two whole steps of the back-off, from the end of a probe round: each its pause and
    // the probe round that ends it.
    ASSERT_TRUE(await_line(host, "unit 102 round " + std::to_string(after + 1) + " FAILED")) << host.stderr_text();
    const Clock::time_point stepFrom = Clock::now();
    const double beside = live_rate(host, "unit 102 round " + std::to_string(after + 3) + " FAILED");
    const double step = seconds_since(stepFrom) / 2;
    std::printf("unit 101: %.1f rounds/s alone, %.1f rounds/s beside a dead unit (%.0f %%)\n", alone, beside,
                100.0 * beside / alone);
    EXPECT_GE(beside, 0.85 * alone) << "alone " << alone << ", beside a dead unit " << beside;
    EXPECT_GE(step, 0.9 * firstPause / 1000.0);
    dead = stats_of(host, 102);
    EXPECT_EQ(dead["failedRoundsInARow"].asUInt(), after + 3) << dead;
    // Not grown: the pause of the next step is again twelve times a failed round.
    EXPECT_GE(dead["pauseMs"].asInt64(), 2400) << dead;
    EXPECT_LT(dead["pauseMs"].asInt64(), 12 * 400) << dead;

    // Switched on again: the next probe round finds it, and it is polled at full rate.
    slave.add_unit(2);
    ASSERT_TRUE(await_line(host, "unit 102 round " + std::to_string(after + 4) + " ok",
                           milliseconds(dead["nextTryMs"].asInt64()) + 5s))
        << host.stderr_text();
    ASSERT_TRUE(await_line(host, "unit 102 round " + std::to_string(after + 5) + " ok")) << host.stderr_text();
    dead = stats_of(host, 102);
    EXPECT_EQ(dead["state"].asString(), "answering") << dead;
    EXPECT_EQ(dead["failedRoundsInARow"].asUInt(), 0u);
    EXPECT_FALSE(dead.isMember("nextTryMs"));
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

// A unit alone on its line takes nothing from anyone: however long it was silent, it keeps
// its schedule, and the first round after it answers again has its data.
TEST(LineInTheField, AUnitAloneIsPolledOnScheduleThroughAnOutage) {
    test::TempDir dir;
    test::PtySlave slave;
    slave.add_unit(1);
    constexpr double kInterval = 0.2;
    test::ChildProcess host(
        host_with(write_config(dir, "alone.json", kInterval, {{slave.path(), {{101, 1}}}}), 100, 1));
    ASSERT_TRUE(await_line(host, "unit 101 round 1 ok")) << host.stderr_text();
    // Silent for 6 rounds (each asks twice): twice the rounds after which a unit beside
    // others backs off.
    constexpr int kSilentRounds = 2 * standin::kUnitBackOff.after;
    slave.inject(test::Fault::Silent, 2 * kSilentRounds);
    const std::string lastSilent = "unit 101 round " + std::to_string(1 + kSilentRounds) + " FAILED";
    ASSERT_TRUE(await_line(host, lastSilent, 10s)) << host.stderr_text();
    const Json::Value stats = stats_of(host, 101);
    EXPECT_EQ(stats["state"].asString(), "answering") << stats;
    EXPECT_EQ(stats["failedRoundsInARow"].asInt(), kSilentRounds) << stats;
    // The next round on the schedule: within one interval and one round (and slack for a
    // loaded machine), where a pause of seconds would miss it.
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(await_line(host, "unit 101 round " + std::to_string(2 + kSilentRounds) + " ok", 5s))
        << host.stderr_text();
    const double gap = seconds_since(from);
    std::printf("unit alone: data %.3f s after its outage (interval %.1f s)\n", gap, kInterval);
    EXPECT_LT(gap, kInterval + 0.8);
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

// A dead unit's exchange takes (retries + 1) x the timeout; nothing else waits for all of it.
TEST(LineInTheField, CommandsAreNotQueuedBehindADeadUnitsExchange) {
    test::TempDir dir;
    test::PtySlave slave;
    slave.add_unit(1);
    constexpr int kTimeoutMs = 1000;
    test::ChildProcess host(
        host_with(write_config(dir, "host.json", 0.005, {{slave.path(), {{101, 1}, {102, 2}}}}), kTimeoutMs, 1));
    // Unit 102's first round starts right after unit 101's first.
    ASSERT_TRUE(await_line(host, "unit 101 round 1 ok")) << host.stderr_text();
    const Clock::time_point deadRoundFrom = Clock::now();

    // A write to the live unit waits for the attempt on the line, not for the retry.
    Clock::time_point sent = Clock::now();
    const Json::Value write = test::ask(host, "control 101 206 words 6 120");
    const double writeMs = 1000.0 * seconds_since(sent);
    EXPECT_EQ(write["outcome"].asInt(), 1) << write;
    EXPECT_LT(writeMs, 1.5 * kTimeoutMs);
    std::printf("a write to the live unit answered in %.0f ms during a dead exchange of 2 x %d ms\n", writeMs,
                kTimeoutMs);

    // Unit 102 has no data yet: its snapshot says so, as promptly.
    const struct {
        const char* command;
        bool data;
    } commands[] = {{"stats", true}, {"snapshot 101", true}, {"value 101 室外温度", true}, {"result 101", true},
                    {"snapshot 102", false}};
    for (const auto& [command, data] : commands) {
        SCOPED_TRACE(command);
        sent = Clock::now();
        const Json::Value answer = test::ask(host, command);
        const double ms = 1000.0 * seconds_since(sent);
        EXPECT_EQ(answer["ok"].asBool(), data) << answer;
        EXPECT_EQ(answer["noData"].asBool(), !data) << answer;
        EXPECT_LT(ms, 100.0) << answer;
        if (std::string(command) == "stats") std::printf("stats answered in %.1f ms during a dead exchange\n", ms);
    }
    // All of it while unit 102's round was still on the line.
    EXPECT_LT(seconds_since(deadRoundFrom), 2.0 * kTimeoutMs / 1000.0);
    EXPECT_EQ(host.stderr_text().find("unit 102 round 1"), std::string::npos) << host.stderr_text();
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
