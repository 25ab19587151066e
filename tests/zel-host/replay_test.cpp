// A run recorded against a faulty unit (zel-host --record) and replayed in the lab
// (zel-host --replay): the same rounds, counters, failed-round lines and snapshots. The
// recording's bound (a size limit, a full disk) ends the recording, never the polling; a
// recording that cannot be replayed is one line and status 2.
#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "tests/support/pty_slave.h"
#include "unit_sim_support.h"

namespace {

// What a person does on site: rounds, a look at the snapshot, a write the unit refuses
// (holding 5000 is no register of the unit: exception 2), one it takes, the counters.
std::vector<std::string> session(int rounds) {
    std::vector<std::string> commands;
    for (int round = 1; round <= rounds; ++round) {
        commands.push_back("poll");
        commands.push_back("snapshot");
        if (round == 2) commands.push_back("control 206 words 5000 1");
        if (round == 3) commands.push_back("control 206 words 262 300");
    }
    commands.push_back("stats");
    return commands;
}

// The answers without what the time decides (round durations, back-off pauses, the
// snapshot's update time) and the port, which in the lab is unit-sim's pseudo-terminal.
Json::Value timeless(Json::Value answer) {
    answer.removeMember("durationMs");
    if (answer.isMember("counters")) answer["counters"].removeMember("lastRoundMs");
    if (answer.isMember("snapshot") && answer["snapshot"].isObject()) answer["snapshot"].removeMember("更新时间");
    if (answer.isMember("text")) {
        Json::Value text = test::parse_json(answer["text"].asString());
        text.removeMember("更新时间");
        answer["text"] = text;
    }
    if (answer.isMember("units"))
        for (Json::Value& unit : answer["units"]) {
            for (const char* timed : {"lastRoundMs", "pauseMs", "nextTryMs", "port"}) unit.removeMember(timed);
            if (unit.isMember("counters")) unit["counters"].removeMember("lastRoundMs");
        }
    for (const char* timed : {"lastRoundMs", "pauseMs", "nextTryMs"}) answer.removeMember(timed);
    return answer;
}

struct Session {
    std::vector<Json::Value> answers;
    std::vector<std::string> failedRounds;  // the failed-round lines of standard error
    int status = -1;
};

Session drive(std::vector<std::string> argv, const std::vector<std::string>& commands) {
    test::ChildProcess host(argv);
    Session run;
    for (const std::string& command : commands) run.answers.push_back(timeless(test::ask(host, command)));
    host.write_line("quit");
    run.status = host.wait_exit(std::chrono::seconds(20)).value_or(-1);
    const std::regex failed("zel-host: unit 1, round [0-9]+ failed: .*");
    for (const std::string& line : test::lines(host.stderr_text()))
        if (std::regex_match(line, failed)) run.failedRounds.push_back(line);
    return run;
}

std::string text_of(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Replay : ::testing::Test {
    test::TempDir dir;
    std::string recording = dir.file("site.rec");
};

// Unpaced on both ends, where a read takes what a write gave, so that a busy machine
// cannot add a silence between the bytes of one answer. (A paced line at 9600 baud
// replays the same when the machine keeps up; under load a pause of 20 ms in the middle
// of an answer ends it on either end, so it is no test of the replay.)
TEST_F(Replay, AFaultyRunReplaysToTheSameRoundsCountersFailuresAndSnapshots) {
    struct Case {
        const char* name;
        std::vector<std::string> line;  // unit-sim's and zel-host's
        int rounds;
        bool everyFault;  // long enough that every kind of fault came
    };
    const Case cases[] = {
        {"115200 baud", {"--baud", "115200"}, 12, true},
        {"19200 baud, even parity", {"--baud", "19200", "--parity", "E"}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> commands = session(c.rounds);
        Session site;
        {
            std::vector<std::string> simArgs{"--freeze", "--seed", "5", "--fault", "crc=0.04", "--fault",
                                             "garbage=0.04", "--fault", "truncated=0.04", "--fault", "none=0.04",
                                             "--fault", "exception=0.03"};
            simArgs.insert(simArgs.end(), c.line.begin(), c.line.end());
            test::UnitSim sim{simArgs};
            ASSERT_FALSE(sim.pty().empty());
            std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", sim.pty(), "--timeout-ms", "200", "--interval",
                                          "0", "--quiet", "--workdir", dir.path, "--record", recording};
            argv.insert(argv.end(), c.line.begin(), c.line.end());
            site = drive(argv, commands);
        }
        ASSERT_EQ(site.status, 0);
        // The run saw faults, completed rounds and abandoned some.
        const Json::Value counters = site.answers.back()["units"][0]["counters"];
        EXPECT_GT(counters["roundsCompleted"].asUInt(), 0u) << counters;
        EXPECT_FALSE(site.failedRounds.empty()) << counters;
        if (c.everyFault) {
            for (const char* kind : {"crcErrors", "timeouts", "exceptions", "otherBadFrames", "roundsAbandoned"})
                EXPECT_GT(counters[kind].asUInt(), 0u) << kind << " in " << counters;
        }
        const Json::Value refused = site.answers[2 * 2];  // after round 2's poll and snapshot
        EXPECT_EQ(refused["cmd"].asString(), "control") << refused;
        EXPECT_EQ(refused["outcome"].asInt(), 3) << refused;

        const Session lab = drive({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", recording, "--quiet", "--workdir", dir.path, "--sim",
                                   ZEL_UNIT_SIM_PATH, "--sim-arg", "--no-pace"},
                                  commands);
        ASSERT_EQ(lab.status, 0);
        ASSERT_EQ(lab.answers.size(), site.answers.size());
        for (std::size_t i = 0; i < site.answers.size(); ++i)
            EXPECT_EQ(lab.answers[i], site.answers[i]) << "answer " << i + 1 << " to " << commands[i];
        EXPECT_EQ(lab.failedRounds, site.failedRounds);
    }
}

TEST_F(Replay, TheRecordingHoldsTheHeaderAndEveryChunkEachWay) {
    int status = -1;
    std::string said;
    {
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", ZEL_UNIT_SIM_PATH, "--rounds", "2",
                                 "--interval", "0.01", "--quiet", "--slave", "7", "--baud", "19200", "--parity",
                                 "E", "--workdir", dir.path, "--record", recording});
        status = host.wait_exit().value_or(-1);
    }
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = test::lines(text_of(recording));
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "zel-line-recording 1");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("start wall=20[0-9-]{8}T[0-9:]{8}\\.[0-9]{6}Z monotonic=[0-9]+\\.[0-9]{6}")))
        << lines[1];
    EXPECT_EQ(lines[2], "run interval=0.010");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("line 0 port=/dev/pts/[0-9]+ baud=19200 parity=E dataBits=8 stopBits=1 localEcho=0")))
        << lines[3];
    EXPECT_EQ(lines[4].rfind("unit 0 dataId=1 slave=7 timeoutMs=500 retries=1 settings={", 0), 0u) << lines[4];
    // The first request: read coils 0..30 of slave 7 (07 01 0000 001f and its CRC).
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("[0-9]+\\.[0-9]{6} 0 tx 07 01 00 00 00 1f 7d a4"))) << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("[0-9]+\\.[0-9]{6} 0 rx 07 01( [0-9a-f]{2})+"))) << lines[6];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" 0 round dataId=1 n=") != std::string::npos; }),
              2);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-9]+\\.[0-9]{6} end"))) << lines.back();
}

// The stamps tell the time of the run: the start on the monotonic clock between the test's
// readings before and after the run, every stamp in order and within the run, the rounds
// at least their interval apart, and each answer no sooner after its request than a paced
// line can carry both.
TEST_F(Replay, TheStampsAreTheElapsedTimeOfTheRun) {
    constexpr double kInterval = 0.2;  // s
    constexpr int kRounds = 3;
    constexpr double kCharSeconds = 11.0 / 19200;  // 8E1 at 19200 baud
    const auto seconds = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    const double before = seconds(std::chrono::steady_clock::now());
    {
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", ZEL_UNIT_SIM_PATH,
                                 "--sim-arg", "--pace", "--rounds", std::to_string(kRounds), "--interval", "0.2",
                                 "--quiet", "--baud", "19200", "--parity", "E", "--workdir", dir.path, "--record",
                                 recording});
        ASSERT_EQ(host.wait_exit().value_or(-1), 0) << host.stderr_text();
    }
    const double after = seconds(std::chrono::steady_clock::now());

    const std::vector<std::string> lines = test::lines(text_of(recording));
    std::smatch m;
    ASSERT_GT(lines.size(), 5u);
    ASSERT_TRUE(std::regex_search(lines[1], m, std::regex(" monotonic=([0-9.]+)$"))) << lines[1];
    const double start = std::stod(m[1]);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    const std::regex event("([0-9]+\\.[0-9]{6}) (0 (tx|rx|round)( .*)?|end)");
    double last = 0, request = -1, firstRequest = -1;
    std::size_t requestBytes = 0;
    std::vector<double> rounds;
    int answers = 0;
    for (std::size_t i = 5; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], m, event)) << lines[i];
        const double at = std::stod(m[1]);
        EXPECT_GE(at, last) << lines[i];
        last = at;
        const std::string kind = m[3];
        const std::size_t bytes = m[4].length() / 3;  // " xx" per byte
        if (kind == "tx") {
            request = at;
            requestBytes = bytes;
            if (firstRequest < 0) firstRequest = at;
        } else if (kind == "rx" && request >= 0) {
            // The last byte read: after the request's bytes and the answer's, at least.
            EXPECT_GE(at - request, 0.9 * kCharSeconds * static_cast<double>(requestBytes + bytes)) << lines[i];
            ++answers;
            request = -1;
        } else if (kind == "round") {
            rounds.push_back(at);
        }
    }
    EXPECT_LE(start + last, after);
    EXPECT_GE(answers, 12 * kRounds);  // and one more for each request repeated
    ASSERT_EQ(rounds.size(), static_cast<std::size_t>(kRounds));
    // The last round began (kRounds - 1) intervals after the first, and ended after that.
    EXPECT_GE(rounds.back() - firstRequest, (kRounds - 1) * kInterval);
}

// The size limit and a full disk end the recording; the rounds go on to their end.
TEST_F(Replay, ALimitOrAFullDiskEndsTheRecordingNotThePolling) {
    struct Case {
        const char* name;
        std::vector<std::string> record;
        const char* told;  // on standard error
    };
    // The full disk: a file system of its own, filled up (root only; zel-host writes no
    // device such as /dev/full).
    const std::string disk = dir.file("disk");
    const bool root = ::geteuid() == 0;
    struct Unmount {
        std::string at;
        bool mounted = false;
        ~Unmount() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{disk};
    if (root) {
        ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
        unmount.mounted = true;
        // Three of its four pages filled: the recording's first lines fit, the rest of its
        // four rounds do not, so the disk fills in the middle of it (a line may be cut there).
        std::ofstream fill(disk + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 3 && fill.write(block.data(), block.size()).flush(); ++i) {
        }
    }
    const Case cases[] = {
        {"size limit", {"--record", recording, "--record-limit", "1500"},
         "zel-host: recording .* stopped: size limit of 1500 bytes reached; polling goes on"},
        {"full disk", {"--record", disk + "/site.rec"},
         "zel-host: recording .*/disk/site.rec stopped: No space left on device; polling goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && std::string(c.name) == "full disk") continue;  // skipped, said at the end
        std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim", ZEL_UNIT_SIM_PATH, "--rounds", "4",
                                      "--interval", "0.01", "--workdir", dir.path};
        argv.insert(argv.end(), c.record.begin(), c.record.end());
        test::ChildProcess host(argv);
        ASSERT_EQ(host.wait_exit(), 0);
        const std::vector<std::string> said = test::lines(host.stderr_text());
        EXPECT_EQ(std::count_if(said.begin(), said.end(), [&](const std::string& l) { return std::regex_match(l, std::regex(c.told)); }), 1)
            << host.stderr_text();
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [](const std::string& l) { return std::regex_match(l, std::regex("zel-host: unit 1 round [1-4] ok .*")); }),
                  4);
    }
    const std::string text = text_of(recording);
    EXPECT_LE(text.size(), 1500u);
    const std::vector<std::string> lines = test::lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-9]+\\.[0-9]{6} end size limit of 1500 bytes reached: recording stopped")))
        << lines.back();
    if (!root) GTEST_SKIP() << "the full disk case needs root: a file system of its own";
    // What the full disk kept replays as far as it goes: no refusal, every round in it ok.
    const std::string kept = text_of(disk + "/site.rec");
    ASSERT_GT(kept.size(), 0u);
    test::ChildProcess replay({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", disk + "/site.rec", "--workdir", dir.path,
                               "--sim", ZEL_UNIT_SIM_PATH, "--sim-arg", "--no-pace"});
    ASSERT_EQ(replay.wait_exit(std::chrono::seconds(20)), 0) << replay.stderr_text() << kept;
    const std::vector<std::string> said = test::lines(replay.stderr_text());
    EXPECT_GE(std::count_if(said.begin(), said.end(), [](const std::string& l) { return std::regex_match(l, std::regex("zel-host: unit 1 round [0-9]+ ok .*")); }),
              1)
        << replay.stderr_text();
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.find("failed") != std::string::npos; }), 0)
        << replay.stderr_text();
    // Cut in the middle of a line, it says so once; cut at a line's end, not at all.
    const long cutShort = std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.find("cut short") != std::string::npos; });
    EXPECT_EQ(cutShort, kept.back() == '\n' ? 0 : 1) << replay.stderr_text();
}

// Reads standard error on until a line holds `text`; false at the deadline.
bool await_line(test::ChildProcess& host, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        const std::string& all = host.stderr_text();
        if (all.find(text, seen) != std::string::npos) return true;
        seen = all.size() > text.size() ? all.size() - text.size() : 0;
        if (!host.stderr_line(std::chrono::seconds(1)) && host.stdout_ended()) return false;
    }
    return false;
}

// A port that goes away and comes back under its name: what the line says after it is
// recorded too (the port opened again shows its bytes to the recording as the first did).
TEST_F(Replay, ThePortOpenedAgainAfterALossIsRecordedToo) {
    const std::string link = dir.file("ttyRS485");
    auto gone = std::make_unique<test::PtySlave>();
    gone->add_unit(1);
    std::filesystem::create_symlink(gone->path(), link);
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", link, "--interval", "0.05", "--timeout-ms", "100",
                             "--workdir", dir.path, "--record", recording});
    ASSERT_TRUE(await_line(host, "unit 1 round 2 ok")) << host.stderr_text();
    std::filesystem::remove(link);  // the name first, so that no other pseudo-terminal takes it
    gone.reset();
    ASSERT_TRUE(await_line(host, "port " + link + " lost: ")) << host.stderr_text();
    test::PtySlave back;
    back.add_unit(1);
    std::filesystem::create_symlink(back.path(), link);
    ASSERT_TRUE(await_line(host, "port " + link + " open again after ")) << host.stderr_text();
    // A 13th request goes out once the 12th answer was read.
    const int before = back.requests();
    ASSERT_TRUE(back.wait_requests(before + 13, std::chrono::seconds(10)));
    host.write_line("quit");
    ASSERT_EQ(host.wait_exit(), 0);

    // Requests follow each other within a round's time but for the pause of the lost port
    // (0.5 s at least); after it, requests and answers again.
    double lastSent = -1;
    bool paused = false;
    std::size_t answersAfterPause = 0;
    for (const std::string& line : test::lines(text_of(recording))) {
        const double at = std::atof(line.c_str());
        if (line.find(" 0 tx ") != std::string::npos) {
            if (lastSent >= 0 && at - lastSent >= 0.45) paused = true;
            lastSent = at;
        }
        if (paused && line.find(" 0 rx ") != std::string::npos) ++answersAfterPause;
    }
    EXPECT_TRUE(paused);
    EXPECT_GE(answersAfterPause, 12u) << text_of(recording);
}

// A recording that cannot be replayed: one line naming what is wrong, status 2, from
// unit-sim and from zel-host alike.
TEST_F(Replay, ARecordingThatCannotBeReplayedIsOneLineAndStatusTwo) {
    const std::string header = "zel-line-recording 1\nstart wall=2026-12-21T10:00:00.000000Z monotonic=5.000000\n"
                               "run interval=1.000\nline 0 port=/dev/ttyS1 baud=9600 parity=N dataBits=8 stopBits=1\n"
                               "unit 0 dataId=1 slave=1 timeoutMs=500 retries=1 settings={}\n";
    struct Case {
        const char* name;
        std::string text;
        const char* said;  // unit-sim's one line, after "unit-sim: FILE: "
    };
    const Case cases[] = {
        // A cut event line is replayed up to the line before it (recording_cut_test); a cut
        // header may have lost lines or units.
        {"cut in its header", header.substr(0, header.size() - 12),
         "line 5: cut short: the recording ends in the middle of a line (in a frame, or its header)"},
        {"bad first line", "zel line recording\n" + header.substr(header.find('\n') + 1),
         "line 1: not a line recording: it begins \"zel line recording\", not \"zel-line-recording 1\""},
        {"another version", "zel-line-recording 2\n" + header.substr(header.find('\n') + 1),
         "line 1: version 2; this reader takes version 1"},
        {"empty", "", "empty: no header (a recording begins with \"zel-line-recording 1\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.rec");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        {
            test::ChildProcess sim({ZEL_UNIT_SIM_PATH, "--replay", path});
            EXPECT_EQ(sim.wait_exit(), 2);
            EXPECT_EQ(sim.stderr_text(), "unit-sim: " + path + ": " + c.said + "\n");
        }
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", path, "--sim", ZEL_UNIT_SIM_PATH});
        EXPECT_EQ(host.wait_exit(), 2);
        EXPECT_EQ(test::lines(host.stderr_text()).at(0), "zel-host: " + path + ": " + c.said);
    }
}

// Units that the configuration file's rules refuse are refused in a recording too, with
// the same reason (--config's names the unit by its place in the file, --replay's by the
// line of the recording), before anything is started.
TEST_F(Replay, UnitsThatTheConfigurationRefusesAreRefusedByTheReplay) {
    const std::string header = "zel-line-recording 1\nstart wall=2026-12-21T10:00:00.000000Z monotonic=5.000000\n"
                               "run interval=1.000\n";
    const std::string line0 = "line 0 port=/dev/ttyS1 baud=9600 parity=N dataBits=8 stopBits=1\n";
    const std::string line1 = "line 1 port=/dev/ttyS2 baud=9600 parity=N dataBits=8 stopBits=1\n";
    const auto unit = [](int line, int dataId, int slave) {
        return "unit " + std::to_string(line) + " dataId=" + std::to_string(dataId) + " slave=" + std::to_string(slave) +
               " timeoutMs=500 retries=1 settings={}\n";
    };
    std::string crowd = header + line0;  // more units than a line has addresses
    std::string crowdConfig;
    for (int i = 1; i <= 248; ++i) {
        crowd += unit(0, i, (i - 1) % 247 + 1);
        crowdConfig += std::string(i > 1 ? "," : "") + "{\"dataId\":" + std::to_string(i) + ",\"slave\":" +
                       std::to_string((i - 1) % 247 + 1) + "}";
    }
    struct Case {
        const char* name;
        std::string recording;
        std::string lines;  // the same units in a configuration file
        std::size_t recordingLine;  // the line of the recording that is refused
        const char* reason;
    };
    const Case cases[] = {
        {"one data id twice on a line", header + line0 + unit(0, 7, 1) + unit(0, 7, 2),
         R"([{"simulate":true,"units":[{"dataId":7,"slave":1},{"dataId":7,"slave":2}]}])", 6, "data id 7 is used twice"},
        {"one data id on two lines", header + line0 + unit(0, 7, 1) + line1 + unit(1, 7, 1),
         R"([{"simulate":true,"units":[{"dataId":7,"slave":1}]},{"simulate":true,"units":[{"dataId":7,"slave":1}]}])", 7,
         "data id 7 is used twice"},
        {"two units on one slave address", header + line0 + unit(0, 1, 3) + unit(0, 2, 3),
         R"([{"simulate":true,"units":[{"dataId":1,"slave":3},{"dataId":2,"slave":3}]}])", 6,
         "slave 3 is already on this line"},
        {"248 units on a line", crowd, "[{\"simulate\":true,\"units\":[" + crowdConfig + "]}]", 4 + 248,
         "slave 1 is already on this line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = dir.file("host.json");
        std::ofstream(config, std::ios::trunc) << "{\"lines\": " << c.lines << "}";
        test::ChildProcess configured({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config, "--sim", ZEL_UNIT_SIM_PATH});
        EXPECT_EQ(configured.wait_exit(), 2);
        const std::string configSaid = test::lines(configured.stderr_text()).at(0);
        EXPECT_EQ(configSaid.substr(configSaid.rfind(": ") + 2), c.reason) << configSaid;

        const std::string path = dir.file("units.rec");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.recording;
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", path, "--sim", ZEL_UNIT_SIM_PATH});
        EXPECT_EQ(host.wait_exit(), 2);
        EXPECT_EQ(test::lines(host.stderr_text()).at(0),
                  "zel-host: " + path + ": line " + std::to_string(c.recordingLine) + ": " + c.reason);
        EXPECT_EQ(host.stderr_text().find("unit-sim: serving"), std::string::npos) << host.stderr_text();
    }
}

}  // namespace
