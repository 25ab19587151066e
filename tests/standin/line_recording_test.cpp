// A write that the file takes only in part (a full disk, the file size limit) leaves the
// recording at its last whole line, and the reason is told once.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include "standin/LineRecording.h"

namespace {

TEST(LineRecordingFile, AWriteTakenInPartIsCutBackToItsLastWholeLine) {
    char dir[] = "/tmp/line_recording_test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/cut.rec";
    // The file size limit stands in for a full disk: the write that crosses it is taken in
    // part, then refused (EFBIG; the signal it would raise is ignored, as a full disk raises none).
    constexpr rlim_t kFileLimit = 5000;
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    std::vector<std::string> told;
    {
        standin::LineRecording recording(path, standin::LineRecording::kDefaultLimit, 1.0);
        recording.onStopped = [&told](const std::string& why) { told.push_back(why); };
        standin::SerialSettings settings;
        settings.port = "/dev/ttyS1";
        standin::PortTap& tap = recording.add_line(settings, {standin::RecordedUnit{1, 1, 500, 1, "{}"}});
        rlimit small = old;
        small.rlim_cur = kFileLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::vector<std::uint8_t> frame(100, 0xab);
        // Some 40 kB of lines: the first round goes at once, the rest when the recording ends.
        for (std::uint64_t round = 1; round <= 120; ++round) {
            tap.written(frame.data(), frame.size());
            recording.round(0, 1, round, true);
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    std::filesystem::remove_all(dir);
    EXPECT_GT(written.size(), 1000u);
    EXPECT_LE(written.size(), kFileLimit);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    // Its last line is a whole one: a frame of 100 bytes, or a round.
    const std::string last = written.substr(written.rfind('\n', written.size() - 2) + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex("[0-9]+\\.[0-9]{6} 0 (tx( ab){100}|round dataId=1 n=[0-9]+ ok)\n")))
        << last;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "recording " + path + " stopped: File too large; polling goes on");
}

}  // namespace
