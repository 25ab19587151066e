// What the kernel holds for a port after the line opened it: every baud rate, parity and
// stop-bit setting of the settings table read back with tcgetattr from the
// pseudo-terminal (and, for what a pseudo-terminal does not keep, the request the port
// code made), and the RS-485 flags and delays the driver is handed. The expected
// termios values are the kernel's constants, written out here per setting.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include "standin/SerialPort.h"
#include "standin/SerialSettings.h"
#include "standin/SettingsTable.h"
#include "support/suite_lock_dir.h"

// A driver with an RS-485 mode, for one descriptor: the port code asks the kernel through
// ioctl, and a pseudo-terminal has no such mode, so this program answers TIOCGRS485 and
// TIOCSRS485 itself for the descriptor a test names and hands every other request on.
namespace fake_rs485 {
int fd = -1;
serial_rs485 driver{};  // what TIOCGRS485 reports: the driver's own flags
std::optional<serial_rs485> set;  // what TIOCSRS485 was given
int setCalls = 0;
}  // namespace fake_rs485

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (fd == fake_rs485::fd && fd >= 0) {
        if (request == TIOCGRS485) {
            std::memcpy(argument, &fake_rs485::driver, sizeof(serial_rs485));
            return 0;
        }
        if (request == TIOCSRS485) {
            ++fake_rs485::setCalls;
            fake_rs485::set = *static_cast<const serial_rs485*>(argument);
            return 0;
        }
    }
    using Real = int (*)(int, unsigned long, ...);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}

// A pseudo-terminal keeps what it is given but the parity enable and the character size
// (it forces PARENB off and CS8 with CREAD on), so the termios the port code asks for is
// kept too, per descriptor, on its way to the kernel.
namespace asked {
std::map<int, termios> termiosOf;
}

extern "C" int tcsetattr(int fd, int actions, const termios* tio) noexcept {
    asked::termiosOf[fd] = *tio;
    using Real = int (*)(int, int, const termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    return real(fd, actions, tio);
}

namespace {

// A pseudo-terminal pair; the test keeps the controlling side, the port opens the other
// by its name.
struct Pty {
    Pty() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        path = name;
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        ::close(master);
    }
    int master = -1, slave = -1;
    std::string path;
};

Json::Value serial_settings(const std::string& port, const char* key, const Json::Value& value) {
    Json::Value settings;
    settings["serial"]["port"] = port;
    settings["serial"][key] = value;
    return settings;
}

struct Applied {
    termios kept;   // read back from the pseudo-terminal after the opening
    termios asked;  // the port code's last tcsetattr on the descriptor
};

Applied opened_with(const Json::Value& settings) {
    const standin::SerialSettings line = standin::read_serial_settings(settings, support::suite_serial_settings());
    asked::termiosOf.clear();
    standin::SerialPort port(line);  // by its path, as the runner opens a line
    Applied applied{};
    if (::tcgetattr(port.fd(), &applied.kept) != 0)
        throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
    if (asked::termiosOf.count(port.fd()) != 1) throw std::runtime_error("no tcsetattr on the port");
    applied.asked = asked::termiosOf.at(port.fd());
    return applied;
}

// Raw mode whatever the setting: no line editing, echo, translation or flow control, and
// reads that never block; 8 data bits and the receiver on, as asked.
void expect_raw(const Applied& port) {
    const termios& tio = port.kept;
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(port.asked.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(port.asked.c_cflag & CREAD, static_cast<tcflag_t>(CREAD));
}

TEST(SerialPortApplied, EveryBaudRateOfTheTable) {
    const std::map<int, speed_t> speeds = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                           {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    const standin::settings::Row& row = standin::settings::row("serial", "baud");
    std::set<int> tried;
    for (std::size_t i = 0; i < row.count; ++i) {
        const int baud = row.integers[i];
        SCOPED_TRACE(baud);
        ASSERT_EQ(speeds.count(baud), 1u) << "a baud rate of the table without its expected speed here";
        Pty pty;
        const Applied port = opened_with(serial_settings(pty.path, "baud", baud));
        EXPECT_EQ(cfgetospeed(&port.kept), speeds.at(baud));
        EXPECT_EQ(cfgetispeed(&port.kept), speeds.at(baud));
        EXPECT_EQ(port.kept.c_cflag & CBAUD, speeds.at(baud));
        EXPECT_EQ(port.asked.c_cflag & (PARENB | CSTOPB), 0u);  // the defaults: no parity, one stop bit
        expect_raw(port);
        tried.insert(baud);
    }
    EXPECT_EQ(tried.size(), speeds.size());
    // The default is the table's "9600".
    Pty pty;
    Json::Value settings;
    settings["serial"]["port"] = pty.path;
    const Applied byDefault = opened_with(settings);
    EXPECT_EQ(cfgetospeed(&byDefault.kept), static_cast<speed_t>(B9600));
}

TEST(SerialPortApplied, EveryParityOfTheTableByEverySpelling) {
    struct Expected {
        tcflag_t cflag;  // of PARENB | PARODD
        tcflag_t inpck;  // parity errors checked on input
    };
    // The pseudo-terminal keeps PARODD and INPCK; PARENB only the request shows.
    const std::map<std::string, Expected> parities = {
        {"N", {0, 0}}, {"E", {PARENB, INPCK}}, {"O", {PARENB | PARODD, INPCK}}};
    const standin::settings::Row& row = standin::settings::row("serial", "parity");
    ASSERT_EQ(row.count, parities.size());
    for (std::size_t i = 0; i < row.count; ++i) {
        const standin::settings::Choice& choice = row.choices[i];
        ASSERT_EQ(parities.count(choice.name), 1u) << choice.name;
        const Expected expected = parities.at(choice.name);
        std::vector<std::string> spellings{choice.name};
        std::string also = choice.also;
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t blank = also.find(' ', at);
            spellings.push_back(also.substr(at, blank == std::string::npos ? blank : blank - at));
            at = blank == std::string::npos ? blank : blank + 1;
        }
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(spelling);
            Pty pty;
            const Applied port = opened_with(serial_settings(pty.path, "parity", spelling));
            EXPECT_EQ(port.kept.c_cflag & PARODD, expected.cflag & PARODD);
            EXPECT_EQ(port.kept.c_iflag & INPCK, expected.inpck);
            EXPECT_EQ(port.asked.c_cflag & (PARENB | PARODD), expected.cflag);
            EXPECT_EQ(port.kept.c_cflag & CSTOPB, 0u);
            EXPECT_EQ(cfgetospeed(&port.kept), static_cast<speed_t>(B9600));
            expect_raw(port);
        }
    }
}

TEST(SerialPortApplied, EveryStopBitSettingOfTheTable) {
    const std::map<int, tcflag_t> stopBits = {{1, 0}, {2, CSTOPB}};
    const standin::settings::Row& row = standin::settings::row("serial", "stopBits");
    ASSERT_EQ(row.count, stopBits.size());
    for (std::size_t i = 0; i < row.count; ++i) {
        SCOPED_TRACE(row.integers[i]);
        ASSERT_EQ(stopBits.count(row.integers[i]), 1u);
        Pty pty;
        const Applied port = opened_with(serial_settings(pty.path, "stopBits", row.integers[i]));
        EXPECT_EQ(port.kept.c_cflag & CSTOPB, stopBits.at(row.integers[i]));
        EXPECT_EQ(port.asked.c_cflag & PARENB, 0u);
        expect_raw(port);
    }
}

// Settings together: none of them undoes another.
TEST(SerialPortApplied, SettingsTogether) {
    Pty pty;
    Json::Value settings;
    settings["serial"]["port"] = pty.path;
    settings["serial"]["baud"] = 19200;
    settings["serial"]["parity"] = "O";
    settings["serial"]["stopBits"] = 2;
    const Applied port = opened_with(settings);
    EXPECT_EQ(cfgetospeed(&port.kept), static_cast<speed_t>(B19200));
    EXPECT_EQ(port.kept.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
    EXPECT_EQ(port.kept.c_iflag & INPCK, static_cast<tcflag_t>(INPCK));
    EXPECT_EQ(port.asked.c_cflag & (PARENB | PARODD | CSTOPB), static_cast<tcflag_t>(PARENB | PARODD | CSTOPB));
    expect_raw(port);
}

struct Rs485Case {
    const char* name;
    const char* settings;  // the "rs485" object
    __u32 driverFlags;     // what the driver reports before
    __u32 flags;           // what it is handed
    __u32 before, after;   // delays in ms
};

class SerialPortRs485 : public ::testing::TestWithParam<Rs485Case> {
protected:
    void TearDown() override {
        fake_rs485::fd = -1;
        fake_rs485::set.reset();
        fake_rs485::setCalls = 0;
        fake_rs485::driver = serial_rs485{};
    }
};

void PrintTo(const Rs485Case& c, std::ostream* out) { *out << c.name; }

constexpr __u32 kOn = SER_RS485_ENABLED;
constexpr __u32 kRtsOn = SER_RS485_RTS_ON_SEND;
constexpr __u32 kRtsAfter = SER_RS485_RTS_AFTER_SEND;
constexpr __u32 kBoard = SER_RS485_TERMINATE_BUS | SER_RS485_RX_DURING_TX;  // the driver's own

TEST_P(SerialPortRs485, TheDriverIsHandedTheFlagsAndDelays) {
    const Rs485Case& c = GetParam();
    Json::Value settings;
    std::string errors;
    std::istringstream text(std::string(R"({"serial": {"rs485": )") + c.settings + "}}");
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &settings, &errors)) << errors;
    Pty pty;
    standin::SerialSettings line = standin::read_serial_settings(settings, support::suite_serial_settings());
    line.port = pty.path;
    const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fake_rs485::fd = fd;
    fake_rs485::driver.flags = c.driverFlags;
    fake_rs485::driver.delay_rts_before_send = 77;  // whatever the board had: replaced
    fake_rs485::driver.delay_rts_after_send = 77;
    standin::SerialPort port(fd, line);
    ASSERT_EQ(fake_rs485::setCalls, 1);
    ASSERT_TRUE(fake_rs485::set.has_value());
    EXPECT_EQ(fake_rs485::set->flags, c.flags);
    EXPECT_EQ(fake_rs485::set->delay_rts_before_send, c.before);
    EXPECT_EQ(fake_rs485::set->delay_rts_after_send, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialPortRs485,
    ::testing::Values(
        Rs485Case{"defaults", R"({"enabled": true})", 0, kOn | kRtsOn, 0, 0},
        Rs485Case{"rts_low_on_send_high_after", R"({"enabled": true, "rtsOnSend": false, "rtsAfterSend": true})", 0,
                  kOn | kRtsAfter, 0, 0},
        Rs485Case{"rts_high_both", R"({"enabled": true, "rtsOnSend": true, "rtsAfterSend": true})", 0,
                  kOn | kRtsOn | kRtsAfter, 0, 0},
        Rs485Case{"rts_low_both", R"({"enabled": true, "rtsOnSend": false})", 0, kOn, 0, 0},
        Rs485Case{"delays", R"({"enabled": true, "delayBeforeSendMs": 3, "delayAfterSendMs": 100})", 0,
                  kOn | kRtsOn, 3, 100},
        Rs485Case{"board_flags_kept", R"({"enabled": true})", kBoard, kBoard | kOn | kRtsOn, 0, 0},
        Rs485Case{"old_rts_flags_replaced", R"({"enabled": true, "rtsOnSend": false})", kBoard | kRtsOn | kRtsAfter,
                  kBoard | kOn, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Off: the port's mode is left as it is, not even asked.
TEST(SerialPortRs485Off, TheDriverIsNotTouched) {
    Pty pty;
    standin::SerialSettings line = support::suite_serial_settings();
    line.port = pty.path;
    const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fake_rs485::fd = fd;
    {
        standin::SerialPort port(fd, line);
        EXPECT_EQ(fake_rs485::setCalls, 0);
    }
    fake_rs485::fd = -1;
}

// A port without the mode (a pseudo-terminal answers the request itself) is refused with
// a message naming it.
TEST(SerialPortRs485Off, APortWithoutTheModeIsRefused) {
    Pty pty;
    standin::SerialSettings line = support::suite_serial_settings();
    line.port = pty.path;
    line.rs485.enabled = true;
    try {
        standin::SerialPort port(line);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("port " + pty.path + " has no RS-485 mode (TIOCSRS485: ", 0), 0u)
            << e.what();
    }
}

}  // namespace
