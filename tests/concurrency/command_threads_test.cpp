// Commands from host threads while the serial thread completes poll rounds, within the
// plug-in's locking: jsonMutex_ guards the snapshot and the round time; 801 and 803 run on
// their own threads without any host lock. The writes (310, 320) and the outcome query
// touch the exchange state, which the host serialises with the serial thread: here a
// per-device host mutex held around each poll round and each of those commands.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <json/reader.h>
#include "device/zel.h"
#include "tests/support/memory_link.h"
#include "standin/DeviceState.h"

namespace {

constexpr int kRounds = 150;
constexpr int kWrites = 60;
constexpr int kOutcomeQuery = 1;  // any command number the device does not handle itself

// Every round gets a time of its own, so that every round rebuilds the snapshot.
std::atomic<std::time_t> fakeNow{1700000000};
std::time_t next_second(std::time_t* out) {
    const std::time_t now = fakeNow.fetch_add(1);
    if (out != nullptr) *out = now;
    return now;
}

// Discards the plug-in's log lines: thousands of commands would bury the test's report.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

struct Fixture {
    Fixture() {
        standin::attach(device, &link);
        device.clock_ = &next_second;
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 5;
        Json::Value& outdoor = settings["thresholdSetting"]["outdoor"];
        outdoor["ID"] = "ZEL_TS_3003";
        outdoor["SignalName"] = "室外温度";
        outdoor["UpValue"] = 10;
        outdoor["UpReconverValue"] = 9;
        outdoor["UpAlarmLevel"] = 2;
        device.Init({}, 7, settings);
        device.InitSetting(settings);
    }

    zel device;
    support::MemoryLink link;
    support::MemoryUnit unit;
    std::mutex hostMutex;  // the host's serialisation of the device's exchange
};

int command(zel& device, int number, const std::string& in, std::vector<unsigned char>& out,
            int& outActual) {
    return device.DeviceIoControl(number, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()),
                                  out.data(), static_cast<int>(out.size()), outActual);
}

TEST(CommandThreads, SnapshotAndWritesWhileRoundsComplete) {
    Fixture f;
    NullBuffer discard;
    std::streambuf* const standardOutput = std::cout.rdbuf(&discard);
    std::atomic<bool> roundsDone{false};

    // The serial thread: round r reads r from two registers in different blocks
    // (30003 outdoor temperature in tenths, 30031 expansion valve 1 opening).
    std::thread serial([&] {
        for (int r = 1; r <= kRounds; ++r) {
            std::lock_guard<std::mutex> lock(f.hostMutex);
            f.unit.inputRegisters[2] = static_cast<std::uint16_t>(r);
            f.unit.inputRegisters[30] = static_cast<std::uint16_t>(r);
            f.device.RefreshStatus();
            EXPECT_EQ(support::pump(f.device, f.link, f.unit), 12) << "round " << r;
        }
        roundsDone = true;
    });

    // 801: the text is always one round's snapshot, never older than one seen before.
    std::thread text([&] {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::vector<unsigned char> out(1 << 16);
        double lastRound = 0;
        int judged = 0;
        do {
            int outActual = 0;
            ASSERT_EQ(command(f.device, 801, "", out, outActual), 0);
            const char* begin = reinterpret_cast<const char*>(out.data());
            Json::Value snapshot;
            ASSERT_TRUE(reader->parse(begin, begin + outActual, &snapshot, nullptr));
            // Before the first round has completed a request builds from the record as it
            // stands, blocks of the running round beside zeros: no round's snapshot yet.
            if (snapshot["更新时间"].asString() == "0-0-0 0:0:0") continue;
            const double round = snapshot["模块X-EEV_1当前开度"].asDouble();
            // Tenths of a degree as a float: 14.4 reads back as 14.3999996.
            EXPECT_NEAR(snapshot["室外温度"].asDouble() * 10, round, 1e-3) << "a snapshot of two rounds";
            EXPECT_GE(round, lastRound);
            lastRound = round;
            ++judged;
        } while (!roundsDone || judged == 0);
    });

    // 803: the address of the device's snapshot object, every time.
    std::thread object([&] {
        std::vector<unsigned char> out(sizeof(void*));
        do {
            int outActual = 0;
            ASSERT_EQ(command(f.device, 803, "", out, outActual), 0);
            ASSERT_EQ(outActual, static_cast<int>(sizeof(void*)));
            const Json::Value* snapshot = nullptr;
            std::memcpy(&snapshot, out.data(), sizeof snapshot);
            EXPECT_EQ(snapshot, &f.device.jsonData_);
        } while (!roundsDone);
    });

    // A command caller: set-point and relay writes, each confirmed by the unit's echo
    // and read back through the outcome query, between rounds.
    std::thread writer([&] {
        std::vector<unsigned char> none;
        std::vector<unsigned char> outcome(4);
        for (int k = 0; k < kWrites; ++k) {
            std::lock_guard<std::mutex> lock(f.hostMutex);
            const int raw = 20 + k;  // 2.0 .. 7.9 degrees
            int outActual = 0;
            const std::string setpoint = "{\"signal_id\":\"ZEL_AO_40007\",\"SetValue\":" +
                                         std::to_string(raw / 10) + "." + std::to_string(raw % 10) + "}";
            EXPECT_EQ(command(f.device, 310, setpoint, none, outActual), 0) << setpoint;
            support::pump(f.device, f.link, f.unit);
            EXPECT_EQ(f.unit.holding[6], raw);
            ASSERT_EQ(command(f.device, kOutcomeQuery, "", outcome, outActual), 0);
            ASSERT_EQ(outActual, 4);
            std::int32_t result = 0;
            std::memcpy(&result, outcome.data(), sizeof result);
            EXPECT_EQ(result, 1) << "set-point write " << k << " not confirmed";

            const char* relay = k % 2 ? "{\"signal_id\":\"140800280010\"}" : "{\"signal_id\":\"140800300010\"}";
            EXPECT_EQ(command(f.device, 320, relay, none, outActual), 0) << relay;
            support::pump(f.device, f.link, f.unit);
            EXPECT_EQ(f.unit.coils[0], k % 2);
            ASSERT_EQ(command(f.device, kOutcomeQuery, "", outcome, outActual), 0);
            std::memcpy(&result, outcome.data(), sizeof result);
            EXPECT_EQ(result, 1) << "relay write " << k << " not confirmed";
        }
    });

    serial.join();
    text.join();
    object.join();
    writer.join();
    std::cout.rdbuf(standardOutput);
    EXPECT_EQ(standin::state(f.device).sendSpCount, static_cast<unsigned int>(kRounds));
}

}  // namespace
