// A recording cut by a crash: the writer leaves whole lines only, whenever the run is
// killed; a recording whose last line is cut all the same (a kill in the middle of a write)
// replays up to its last whole line and says so once.
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>
#include "unit_sim_support.h"

namespace {

std::string text_of(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t count_matching(const std::string& text, const std::regex& pattern) {
    const std::vector<std::string> lines = test::lines(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, pattern); }));
}

struct RecordingCut : ::testing::Test {
    test::TempDir dir;
};

// What one killed run left and what its replay made of it.
struct KilledRun {
    int killedAfterMs = 0;
    bool roundRecorded = false;  // the recording had a round before the kill
    int killStatus = -1;
    bool wholeLines = false;  // the recording ends with a whole line
    int replayStatus = -1;
    std::string replaySaid;
};

// Looks at the recording until its first round is in it (the first round is written at
// once); false at the deadline.
bool await_round(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        if (text_of(path).find(" round dataId=") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The killed runs leave their lock files behind, naming processes that are gone (and whose
// ids may come back as others'): they go into a folder of this test, not the suite's.
KilledRun kill_and_replay(const std::string& workdir, const std::string& lockDir, const std::string& path,
                          int killAfterMs) {
    KilledRun run;
    run.killedAfterMs = killAfterMs;
    {
        // A fast line, unpaced, the next round at once: the recording grows by some 60 kB a
        // second, so that a kill finds the file in the middle of its growth.
        test::UnitSim sim({"--baud", "115200", "--freeze", "--fault", "crc=0.05"});
        if (sim.pty().empty()) return run;
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", lockDir, "--port", sim.pty(), "--baud", "115200",
                                 "--timeout-ms", "50", "--interval", "0.001", "--quiet", "--workdir", workdir, "--record",
                                 path});
        run.roundRecorded = await_round(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));  // the random moment of the kill
        host.signal(SIGKILL);
        run.killStatus = host.wait_exit().value_or(-1);
    }
    const std::string text = text_of(path);
    run.wholeLines = !text.empty() && text.back() == '\n';
    test::ChildProcess replay({ZEL_HOST_PATH, "--lock-dir", lockDir, "--replay", path, "--quiet", "--workdir", workdir, "--sim", ZEL_UNIT_SIM_PATH, "--sim-arg", "--no-pace"});
    run.replayStatus = replay.wait_exit(std::chrono::seconds(60)).value_or(-1);
    run.replaySaid = replay.stderr_text();
    return run;
}

// Twenty runs killed at random moments (in parallel, to keep it short): each recording is
// whole lines, and each replays to its end with every recorded request answered.
TEST_F(RecordingCut, ARunKilledAtARandomMomentLeavesWholeLinesThatReplay) {
    constexpr int kRuns = 20;
    std::mt19937 random(std::random_device{}());
    // The file is written at the end of a round once a second, and where 64 KiB came
    // sooner: up to two seconds after the first round, the kill finds one to three writes.
    std::uniform_int_distribution<int> moment(0, 2000);  // ms after the first round
    std::vector<KilledRun> runs(kRuns);
    const std::string locks = dir.file("locks");
    std::filesystem::create_directory(locks);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        const int killAfterMs = moment(random);
        threads.emplace_back([this, &runs, &locks, i, killAfterMs] {
            runs[static_cast<std::size_t>(i)] =
                kill_and_replay(dir.path, locks, dir.file("killed" + std::to_string(i) + ".rec"), killAfterMs);
        });
    }
    for (std::thread& thread : threads) thread.join();
    int replayed = 0;
    for (int i = 0; i < kRuns; ++i) {
        const KilledRun& run = runs[static_cast<std::size_t>(i)];
        SCOPED_TRACE("run " + std::to_string(i) + ", killed " + std::to_string(run.killedAfterMs) +
                     " ms after its first round");
        ASSERT_TRUE(run.roundRecorded);
        EXPECT_EQ(run.killStatus, 128 + SIGKILL);
        EXPECT_TRUE(run.wholeLines);
        EXPECT_EQ(run.replayStatus, 0) << run.replaySaid;
        // Every exchange recorded was played (periodic rounds may ask one more at the end).
        EXPECT_TRUE(std::regex_search(run.replaySaid, std::regex("unit-sim: replay: ([0-9]+) of \\1 recorded exchanges played")))
            << run.replaySaid;
        EXPECT_EQ(run.replaySaid.find("cut short"), std::string::npos) << run.replaySaid;
        if (run.replayStatus == 0) ++replayed;
    }
    std::printf("%d of %d killed recordings replayed\n", replayed, kRuns);
}

// The last line cut in the middle of a frame: the rest replays, and one line says where the
// recording ends, from zel-host once for all its lines' unit-sims, and from unit-sim alone.
TEST_F(RecordingCut, ACutLastLineReplaysUpToTheLineBeforeWithOneNotice) {
    const std::string config = dir.file("host.json");
    write_text(config, R"({"interval": 0.01, "rounds": 4, "lines": [
        {"simulate": true, "units": [{"dataId": 1}]},
        {"simulate": true, "units": [{"dataId": 2}]}]})");
    const std::string whole = dir.file("whole.rec");
    {
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config, "--sim",
                                 ZEL_UNIT_SIM_PATH, "--quiet", "--workdir", dir.path, "--record", whole});
        ASSERT_EQ(host.wait_exit(std::chrono::seconds(20)), 0) << host.stderr_text();
    }
    // Without its end line, and the last answer cut after its third byte.
    std::vector<std::string> lines = test::lines(text_of(whole));
    ASSERT_TRUE(std::regex_match(lines.back(), std::regex("[0-9.]+ end"))) << lines.back();
    lines.pop_back();
    std::size_t lastAnswer = lines.size();
    while (lastAnswer > 0 && lines[lastAnswer - 1].find(" rx ") == std::string::npos) --lastAnswer;
    ASSERT_GT(lastAnswer, 5u);
    std::string cut;
    for (std::size_t i = 0; i + 1 < lastAnswer; ++i) cut += lines[i] + "\n";
    const std::string& answer = lines[lastAnswer - 1];
    cut += answer.substr(0, answer.find(" rx ") + 12);  // " rx 01 03 0"
    const std::string path = dir.file("cut.rec");
    write_text(path, cut);
    // The rounds before the cut: those recorded whole, of the unit with the fewest.
    const std::size_t roundsOf1 = count_matching(cut, std::regex("[0-9.]+ 0 round dataId=1 .*"));
    const std::size_t roundsOf2 = count_matching(cut, std::regex("[0-9.]+ 1 round dataId=2 .*"));
    ASSERT_GE(std::min(roundsOf1, roundsOf2), 3u);
    const std::string notice = path + ": line " + std::to_string(lastAnswer) +
                               ": cut short, where the recording ends (the run was cut off): replaying it up to line " +
                               std::to_string(lastAnswer - 1);

    test::ChildProcess replay({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", path, "--workdir", dir.path,
                               "--sim", ZEL_UNIT_SIM_PATH, "--sim-arg", "--no-pace"});
    ASSERT_EQ(replay.wait_exit(std::chrono::seconds(20)), 0) << replay.stderr_text();
    const std::string said = replay.stderr_text();
    EXPECT_EQ(count_matching(said, std::regex(".*cut short.*")), 1u) << said;
    const std::vector<std::string> saidLines = test::lines(said);
    EXPECT_EQ(std::count(saidLines.begin(), saidLines.end(), "zel-host: " + notice), 1) << said;
    // Each unit made the rounds recorded whole, every one of them completed (a faster line may
    // make one more while the slower finishes).
    for (const char* unit : {"1", "2"})
        EXPECT_GE(count_matching(said, std::regex(std::string("zel-host: unit ") + unit + " round [0-9]+ ok .*")),
                  std::min(roundsOf1, roundsOf2))
            << said;
    EXPECT_EQ(count_matching(said, std::regex("zel-host: unit [12], round [0-9]+ failed.*")), 0u) << said;

    test::ChildProcess sim({ZEL_UNIT_SIM_PATH, "--replay", path, "--line", "1"});
    ASSERT_TRUE(sim.stdout_line().has_value());
    sim.signal(SIGTERM);
    sim.wait_exit();
    EXPECT_EQ(test::lines(sim.stderr_text()).at(0), "unit-sim: " + notice) << sim.stderr_text();
}

}  // namespace
