// Retries above one: the "modbus.retries" setting taken from a device's settings, and the
// attempts of one request counted on both sides of the line, by the slave that saw them and
// by the trace that numbers them. The port is opened by its path, with the runner's locks.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <json/reader.h>
#include "standin/DeviceState.h"
#include "standin/SerialLine.h"
#include "tests/support/probe_device.h"
#include "tests/support/pty_slave.h"
#include "support/suite_lock_dir.h"

namespace {

using test::Fault;

struct RetryCase {
    const char* name;
    int retries;
    Fault fault;
    int faults;        // requests in a row that get the fault
    bool ok;
    int attempts;      // requests the slave saw
    std::uint32_t standin::ModbusCounters::*counter;  // counted once per failed attempt
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, EveryAttemptIsMadeAndCounted) {
    const RetryCase& c = GetParam();
    test::PtySlave slave;
    slave.add_unit(7, [](support::MemoryUnit& unit) {
        unit.holding[0] = 70;
        unit.holding[1] = 71;
    });
    test::ProbeDevice device(7, 1);
    Json::Value settings;
    settings["modbus"]["retries"] = c.retries;
    settings["modbus"]["timeoutMs"] = 150;
    settings["serial"]["baud"] = 115200;
    device.InitSetting(settings);

    standin::SerialSettings line = support::suite_serial_settings();
    line.port = slave.path();
    line.baud = 115200;
    std::mutex pluginCalls;
    standin::SerialLine serial(std::make_unique<standin::SerialPort>(line), pluginCalls);
    serial.attach(device);
    std::vector<int> sentAttempts, sentOf;
    serial.onFrame = [&](const standin::FrameEvent& e) {
        if (e.kind != standin::FrameEvent::Kind::Sent) return;
        sentAttempts.push_back(e.attempt);
        sentOf.push_back(e.attempts);
    };
    slave.inject(c.fault, c.faults);

    const standin::RoundResult result = serial.poll(0);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(slave.requests(), c.attempts);
    EXPECT_EQ(standin::counters(device).requests, static_cast<std::uint32_t>(c.attempts));
    EXPECT_EQ(standin::counters(device).*c.counter, static_cast<std::uint32_t>(c.faults < c.attempts ? c.faults : c.attempts));
    std::vector<int> numbered;
    for (int i = 1; i <= c.attempts; ++i) numbered.push_back(i);
    EXPECT_EQ(sentAttempts, numbered);
    EXPECT_EQ(sentOf, std::vector<int>(static_cast<std::size_t>(c.attempts), c.retries + 1));
    if (c.ok) {
        EXPECT_EQ(device.values, (std::vector<std::uint16_t>{70, 71}));
        EXPECT_TRUE(result.failures.empty());
    } else {
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].attempts.size(), static_cast<std::size_t>(c.attempts));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, Retries,
    ::testing::Values(
        RetryCase{"two_retries_two_silent_third_answers", 2, Fault::Silent, 2, true, 3, &standin::ModbusCounters::timeouts},
        RetryCase{"two_retries_three_silent_given_up", 2, Fault::Silent, 3, false, 3, &standin::ModbusCounters::timeouts},
        RetryCase{"three_retries_three_bad_crc_fourth_answers", 3, Fault::BadCrc, 3, true, 4,
                  &standin::ModbusCounters::crcErrors},
        RetryCase{"four_retries_all_truncated", 4, Fault::Truncate, 9, false, 5, &standin::ModbusCounters::truncated},
        RetryCase{"no_retry_one_silent", 0, Fault::Silent, 1, false, 1, &standin::ModbusCounters::timeouts},
        // An exception is the unit's answer: asked once, whatever the retries.
        RetryCase{"three_retries_exception_not_repeated", 3, Fault::Exception, 1, false, 1,
                  &standin::ModbusCounters::exceptions}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
