// A port whose name comes back as another device: zel-host is given a pseudo-terminal's own
// name (no link), the terminal goes, and the number is taken by another pair with another
// unit behind it. That one is never polled under this unit's data id; the line says so once.
// With a fake sysfs tree the same pseudo-terminal stands for a USB adapter, which comes
// back with another serial number and then as itself again.
#include <gtest/gtest.h>
#include <cstdlib>
#include "standin/PortIdentity.h"
#include "standin/BackOff.h"
#include "tests/support/fake_devices.h"
#include "tests/support/pty_number.h"
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;
using test::await_line;
using test::count;

// For the runner to start: shorter pauses, and where sysfs and by-id are.
class Environment {
public:
    explicit Environment(const test::FakeDevices* devices = nullptr) {
        ::setenv(standin::kPauseScaleVariable, "0.2", 1);
        if (devices == nullptr) return;
        ::setenv(standin::DeviceRoots::kSysfsVariable, devices->roots.sysfs.c_str(), 1);
        ::setenv(standin::DeviceRoots::kByIdVariable, devices->roots.byId.c_str(), 1);
    }
    ~Environment() {
        ::unsetenv(standin::kPauseScaleVariable);
        ::unsetenv(standin::DeviceRoots::kSysfsVariable);
        ::unsetenv(standin::DeviceRoots::kByIdVariable);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
};

// Outdoor temperature (30003), x10 degC: the unit's, and the other unit's behind the
// other terminal.
constexpr std::uint16_t kOutdoor = 250;
constexpr std::uint16_t kOtherOutdoor = static_cast<std::uint16_t>(-123);

std::unique_ptr<test::PtySlave> unit_with_outdoor(std::uint16_t tenths, const std::string& at = "") {
    const auto setup = [tenths](test::PtySlave& slave) {
        slave.add_unit(1, [tenths](support::MemoryUnit& unit) { unit.inputRegisters[2] = tenths; });
    };
    if (at.empty()) {
        auto slave = std::make_unique<test::PtySlave>();
        setup(*slave);
        return slave;
    }
    return test::make_at<test::PtySlave>(at, setup);
}

Json::Value line_of(test::ChildProcess& host) { return test::ask(host, "stats")["units"][0]["line"]; }

// Reads standard error on until the line has tried to open the port `attempts` more times;
// false if it has not within 10 s (the checks after it would then prove nothing).
bool await_attempts(test::ChildProcess& host, int attempts) {
    const int until = line_of(host)["reopenAttempts"].asInt() + attempts;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (line_of(host)["reopenAttempts"].asInt() < until) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        host.stderr_line(100ms);
    }
    return true;
}

test::ChildProcess runner_on(const std::string& port) {
    return test::ChildProcess({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--interval", "0.05", "--timeout-ms", "100"});
}

TEST(AnotherDevice, AnotherProgramsTerminalUnderTheUnitsNameIsNotPolled) {
    auto unit = unit_with_outdoor(kOutdoor);
    const std::string name = unit->path();
    const Environment environment;
    test::ChildProcess host = runner_on(name);
    ASSERT_TRUE(await_line(host, "unit 1 round 2 ok")) << host.stderr_text();

    unit.reset();
    ASSERT_TRUE(await_line(host, "port " + name + " lost: ")) << host.stderr_text();
    const auto other = unit_with_outdoor(kOtherOutdoor, name);
    if (!other) GTEST_SKIP() << "another process took " << name;
    const std::string notice = "port " + name + " is now another terminal: one made at ";
    ASSERT_TRUE(await_line(host, notice)) << host.stderr_text();
    const std::size_t roundsBefore = count(host.stderr_text(), " ok ");
    EXPECT_TRUE(await_attempts(host, 3)) << line_of(host);
    EXPECT_EQ(other->requests(), 0);  // nothing of it under this unit's data id
    EXPECT_EQ(count(host.stderr_text(), " ok "), roundsBefore) << host.stderr_text();
    EXPECT_EQ(count(host.stderr_text(), notice), 1u) << host.stderr_text();
    const Json::Value line = line_of(host);
    EXPECT_TRUE(line["down"].asBool()) << line;
    EXPECT_EQ(line["problem"].asString().rfind(notice, 0), 0u) << line;
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST(AnotherDevice, AnAdapterWithAnotherSerialNumberIsNotPolledUntilItIsTheUnitsAgain) {
    auto unit = unit_with_outdoor(kOutdoor);
    const std::string name = unit->path();
    test::FakeDevices devices;
    devices.adapter(name, "1-1", "A10K3ZQ3");
    const std::string byId = devices.roots.byId + "/usb-FTDI_FT232R_USB_UART_A10K3ZQ3-if00-port0";
    std::filesystem::create_symlink(name, byId);
    const Environment environment(&devices);
    test::ChildProcess host = runner_on(name);
    ASSERT_TRUE(await_line(host, "unit 1 round 2 ok")) << host.stderr_text();

    // A second adapter takes the name while the first is out: sysfs says so before the
    // name is there again.
    const dev_t number = test::FakeDevices::number_of(name);
    unit.reset();
    ASSERT_TRUE(await_line(host, "port " + name + " lost: ")) << host.stderr_text();
    devices.adapter(number, "1-1", "B2");
    const auto back = unit_with_outdoor(kOtherOutdoor, name);
    if (!back) GTEST_SKIP() << "another process took " << name;
    const std::string notice = "zel-host: port " + name +
                               " is now another adapter: 0403:6001 (FT232R USB UART), serial B2, not 0403:6001 "
                               "(FT232R USB UART), serial A10K3ZQ3; use " + byId + "\n";
    ASSERT_TRUE(await_line(host, notice.substr(0, notice.size() - 1))) << host.stderr_text();
    EXPECT_TRUE(await_attempts(host, 3)) << line_of(host);
    EXPECT_EQ(back->requests(), 0);
    EXPECT_EQ(count(host.stderr_text(), notice), 1u) << host.stderr_text();

    // The unit's own adapter again: opened and polled.
    devices.adapter(name, "1-1", "A10K3ZQ3");
    ASSERT_TRUE(await_line(host, "port " + name + " open again after ")) << host.stderr_text();
    EXPECT_TRUE(back->wait_requests(1, 5s));
    EXPECT_FALSE(line_of(host)["down"].asBool());
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
