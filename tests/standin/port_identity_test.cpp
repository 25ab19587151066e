// Which device a port's name stands for, from a fake sysfs tree and by-id folder of the
// test's own: a USB adapter by vendor, product and serial number (or its USB port), a
// pseudo-terminal by when it was made, a link not at all.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <ctime>
#include <unistd.h>
#include "standin/PortIdentity.h"
#include "tests/support/fake_devices.h"
#include "tests/support/pty_number.h"

namespace {

namespace fs = std::filesystem;
using standin::PortIdentity;

// One pseudo-terminal pair, the test's to close.
class Pty {
public:
    Pty() {
        char name[64];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
    }
    ~Pty() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

TEST(PortIdentity, AnAdapterByItsSerialNumberOrItsUsbPort) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    test::FakeDevices devices;
    const std::string byId = devices.roots.byId + "/usb-FTDI_FT232R_USB_UART_A10K3ZQ3-if00-port0";
    fs::create_symlink(pty.path(), byId);
    devices.adapter(pty.path(), "1-1", "A10K3ZQ3");
    const PortIdentity first = standin::identify_port(pty.path(), devices.roots);
    EXPECT_EQ(first.kind, PortIdentity::Kind::Adapter);
    EXPECT_EQ(first.text, "0403:6001 (FT232R USB UART), serial A10K3ZQ3");
    EXPECT_EQ(first.byId, byId);
    EXPECT_FALSE(standin::another_device(first, standin::identify_port(pty.path(), devices.roots)));

    // The same model, another serial number: another adapter, and the hint names the
    // first one's by-id link.
    devices.adapter(pty.path(), "1-1", "B2");
    const PortIdentity second = standin::identify_port(pty.path(), devices.roots);
    EXPECT_TRUE(standin::another_device(first, second));
    EXPECT_EQ(standin::another_device_notice("/dev/ttyUSB0", first, second),
              "port /dev/ttyUSB0 is now another adapter: 0403:6001 (FT232R USB UART), serial B2, not 0403:6001 "
              "(FT232R USB UART), serial A10K3ZQ3; use " + byId);

    // Without serial numbers two adapters of a model differ by where they are plugged in.
    devices.adapter(pty.path(), "1-1.2", "");
    const PortIdentity plugged = standin::identify_port(pty.path(), devices.roots);
    EXPECT_EQ(plugged.text, "0403:6001 (FT232R USB UART), at USB port 1-1.2");
    devices.adapter(pty.path(), "1-1.3", "");
    EXPECT_TRUE(standin::another_device(plugged, standin::identify_port(pty.path(), devices.roots)));
}

TEST(PortIdentity, NamesThatAreNotCheckedAndADeviceByItsNumber) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    test::FakeDevices devices;
    const std::string link = devices.root + "/ttyRS485";
    fs::create_symlink(pty.path(), link);
    test::FakeDevices::put(devices.root + "/plain", "");
    const struct {
        const char* what;
        std::string path;
        PortIdentity::Kind kind;
    } cases[] = {
        {"a link names its device itself", link, PortIdentity::Kind::Unchecked},
        {"a name that is not there", devices.root + "/ttyUSB9", PortIdentity::Kind::Unchecked},
        {"a regular file", devices.root + "/plain", PortIdentity::Kind::Unchecked},
        {"a TCP address", "modbus-tcp://127.0.0.1:502", PortIdentity::Kind::Unchecked},
        {"a device of no USB adapter", "/dev/null", PortIdentity::Kind::Device},
        {"a pseudo-terminal", pty.path(), PortIdentity::Kind::Terminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PortIdentity id = standin::identify_port(c.path, devices.roots);
        EXPECT_EQ(id.kind, c.kind);
        EXPECT_FALSE(standin::another_device(id, standin::identify_port(c.path, devices.roots)));
    }
    EXPECT_EQ(standin::identify_port("/dev/null", devices.roots).text, "device number 1:3");
}

// The number of a pseudo-terminal that was let go of goes to the next pair opened, which
// is another program's terminal whatever it holds.
TEST(PortIdentity, APseudoTerminalUnderAnEarlierOnesNumberIsAnotherTerminal) {
    test::FakeDevices devices;
    auto first = std::make_unique<Pty>();
    const std::string path = first->path();
    ASSERT_FALSE(path.empty());
    const PortIdentity was = standin::identify_port(path, devices.roots);
    ASSERT_EQ(was.kind, PortIdentity::Kind::Terminal);
    // The node's time is the kernel's coarse clock (a tick of a few ms): a pair made again
    // within the tick of the first would look alike. On site the two are apart by the
    // unit's whole run; here the clock is let pass the first's time.
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                         (now.tv_sec < made.st_ctim.tv_sec ||
                          (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec <= made.st_ctim.tv_nsec));)
        std::this_thread::yield();
    first.reset();
    const auto again = test::make_at<Pty>(path, [](Pty&) {});
    if (!again) GTEST_SKIP() << "another process took " << path;
    const PortIdentity now = standin::identify_port(path, devices.roots);
    EXPECT_TRUE(standin::another_device(was, now));
    const std::string notice = standin::another_device_notice(path, was, now);
    EXPECT_EQ(notice.rfind("port " + path + " is now another terminal: one made at ", 0), 0u) << notice;
    EXPECT_NE(notice.find("; give the unit's terminal a name of its own (a link, as socat's link= makes) and use that"),
              std::string::npos)
        << notice;
}

}  // namespace
