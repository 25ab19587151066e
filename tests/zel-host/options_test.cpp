// zel-host's command line as a person meets it: an option error is one line naming the
// option, the value and what is allowed, then "try --help", status 2; --help lists the
// commands; a port is one master's alone; RS-485 mode where the port has none.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include "standin/SerialPort.h"
#include "standin/SettingsTable.h"
#include "input_commands.h"
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;

struct Options : ::testing::Test {
    Options() { slave.add_unit(1); }
    std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) const {
        std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "100",
                                      "--interval", "0", "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    test::PtySlave slave;
    test::TempDir dir;
};

TEST_F(Options, AnOptionErrorIsOneLineNamingOptionValueAndRuleThenTryHelp) {
    const std::string bauds = "one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";
    const struct {
        std::vector<std::string> options;  // after --port PTY
        std::string message;               // the whole first line, after "zel-host: "
    } rows[] = {
        {{"--baud", "0x2580"}, "--baud must be " + bauds + ", not \"0x2580\""},
        {{"--baud=9601"}, "--baud must be " + bauds + ", not \"9601\""},
        {{"--baud", "4000000"}, "--baud must be " + bauds + ", not \"4000000\""},
        {{"--slave", "0"}, "--slave must be an integer from 1 to 247, not \"0\""},
        {{"--slave", "248"}, "--slave must be an integer from 1 to 247, not \"248\""},
        {{"--slave", "-1"}, "--slave must be an integer from 1 to 247, not \"-1\""},
        {{"--parity", "M"}, "--parity must be \"N\", \"E\" or \"O\", not \"M\""},
        {{"--stop-bits", "0"}, "--stop-bits must be 1 or 2, not \"0\""},
        {{"--timeout-ms", "60001"}, "--timeout-ms must be an integer from 1 to 60000, not \"60001\""},
        {{"--retries", "11"}, "--retries must be an integer from 0 to 10, not \"11\""},
        {{"--rs485-delay-after-ms", "101"}, "--rs485-delay-after-ms must be an integer from 0 to 100, not \"101\""},
        {{"--data-id", "1x"}, "--data-id must be an integer from 0 to 4294967295, not \"1x\""},
        {{"--baud="}, "--baud needs a value"},
        {{"--settings", ""}, "--settings needs a value"},
        {{"--retries"}, "--retries needs a value"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--speed", "9600"}, "unknown option --speed"},
        {{"stray"}, "unexpected argument \"stray\" (options start with --)"},
        {{"--table"}, "--table needs --rounds N"},
        {{"--simulate"}, "--simulate takes the place of --port"},
        {{"--record-limit", "4096"}, "--record-limit needs --record FILE"},
        {{"--record", "run.rec", "--record-limit", "1023"},
         "--record-limit must be an integer from 1024 to 1073741824, not \"1023\""},
        {{"--replay", "site.rec"}, "--port does not go with --replay: the recording holds the line's settings"},
        {{"--export", "2027-01-04", "--quiet"}, "--export needs two values"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", slave.path()};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        test::ChildProcess host(argv);
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(5s), 2);
        // Nothing else: no usage text after it.
        EXPECT_EQ(host.stderr_text(), "zel-host: " + row.message + "\ntry --help\n");
        EXPECT_EQ(slave.requests(), 0);
    }
}

TEST_F(Options, HelpListsEveryOptionOfTheSettingsTableAndEveryCommand) {
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--help"});
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(5s), 0);
    std::string text;
    for (std::optional<std::string> line; (line = host.stdout_line(1s));) text += *line + "\n";
    for (const standin::settings::Row& row : standin::settings::kRows) {
        if (row.option == nullptr) continue;
        SCOPED_TRACE(row.option);
        const std::size_t at = text.find("  " + std::string(row.option) + " ");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        // The key it sets and what it takes, from the table.
        EXPECT_NE(line.find(standin::settings::full_key(row)), std::string::npos) << line;
        if (row.kind != standin::settings::Kind::Boolean && row.kind != standin::settings::Kind::Path) {
            EXPECT_NE(line.find(standin::settings::allowed(row)), std::string::npos) << line;
        }
    }
    for (const zelhost::CommandSyntax& command : zelhost::kCommands) {
        SCOPED_TRACE(command.syntax);
        const std::size_t at = text.find("\n  " + std::string(command.syntax) + " ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find(command.meaning, at), std::string::npos);
    }
}

// The lock file of the test's pseudo-terminal, as a second master would find it: in the
// folder zel-host is given (--lock-dir), the suite's own.
std::string lock_path_of(const std::string& port) {
    return std::string(ZEL_TEST_LOCK_DIR) + "/" + standin::PortLockFile::name_for(port);
}

TEST_F(Options, ASecondMasterOnTheSamePortIsRefusedAndTheFirstGoesOn) {
    test::ChildProcess first(host_at(slave.path(), {}));
    ASSERT_TRUE(test::ask(first, "poll")["ok"].asBool()) << first.stderr_text();
    EXPECT_EQ(standin::PortLockFile::holder(lock_path_of(slave.path())), first.pid());

    const int before = slave.requests();
    test::ChildProcess second(host_at(slave.path(), {}));
    second.close_stdin();
    EXPECT_EQ(second.wait_exit(5s), 1);
    const std::string refusal = "zel-host: port " + slave.path() + " is in use by process " + std::to_string(first.pid());
    // The plug-in's own lines of its start come first; the runner's one line ends it.
    const std::vector<std::string> lines = test::lines(second.stderr_text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(refusal, 0), 0u) << second.stderr_text();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("zel-host:", 0) == 0; }), 1)
        << second.stderr_text();
    EXPECT_EQ(slave.requests(), before);  // the second sent nothing

    const Json::Value poll = test::ask(first, "poll");
    EXPECT_TRUE(poll["ok"].asBool()) << poll << first.stderr_text();
    EXPECT_EQ(test::ask(first, "stats")["units"][0]["counters"]["crcErrors"].asInt(), 0);
    first.write_line("quit");
    EXPECT_EQ(first.wait_exit(5s), 0);
    // Its lock file went with it; now a master opens the port again.
    EXPECT_NE(::access(lock_path_of(slave.path()).c_str(), F_OK), 0);
    test::ChildProcess third(host_at(slave.path(), {}));
    EXPECT_TRUE(test::ask(third, "poll")["ok"].asBool()) << third.stderr_text();
}

TEST(PortLockFile, IsTakenOverFromAGoneProcessAndRefusedForALiveOne) {
    test::TempDir dir;
    const std::string port = "/dev/ttyUSB7";
    EXPECT_EQ(standin::PortLockFile::name_for(port), "LCK..ttyUSB7");
    EXPECT_EQ(standin::PortLockFile::name_for("/dev/pts/3"), "LCK..pts_3");
    const std::string path = dir.file("LCK..ttyUSB7");
    // A PID that is surely gone: a child that has been reaped.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const pid_t parent = getppid();  // alive, and not this process
    const struct {
        const char* name;
        std::string content;  // of the lock file found; "-": none
        bool taken;
    } rows[] = {
        {"none", "-", true},
        {"a gone process", std::to_string(gone), true},
        {"no PID in it", "garbage\n", true},
        {"a live process", std::to_string(parent), false},
        {"a live process, padded", "     " + std::to_string(parent) + "\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.content != "-") std::ofstream(path) << row.content;
        try {
            standin::PortLockFile lock(port, dir.path);
            EXPECT_TRUE(row.taken);
            EXPECT_EQ(lock.path(), path);
            EXPECT_EQ(lock.problem(), "");
            // Ten characters and a newline, the holder's PID.
            std::ifstream file(path);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.size(), 11u);
            EXPECT_EQ(standin::PortLockFile::holder(path), getpid());
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(row.taken) << e.what();
            EXPECT_EQ(std::string(e.what()), "port " + port + " is in use by process " + std::to_string(parent) +
                                                 " (lock file " + path + ")");
        }
        // Removed with its owner; another's is left alone.
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, !row.taken);
        ::unlink(path.c_str());
    }
    // A folder that takes no file: the port goes on with its descriptor lock alone.
    standin::PortLockFile none(port, dir.file("missing"));
    EXPECT_EQ(none.path(), "");
    EXPECT_NE(none.problem().find("No such file or directory"), std::string::npos) << none.problem();
}

TEST_F(Options, Rs485ModeOnAPortWithoutItEndsTheStartNamingThePort) {
    const std::string settings = dir.file("rs485.json");
    std::ofstream(settings) << R"({"serial": {"rs485": {"enabled": true, "rtsOnSend": false, "delayAfterSendMs": 2}}})";
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } rows[] = {
        {"option", {"--rs485", "--rs485-delay-before-ms", "1"}},
        {"device settings", {"--settings", settings}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::ChildProcess host(host_at(slave.path(), row.extra));
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(5s), 1);
        const std::vector<std::string> lines = test::lines(host.stderr_text());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("zel-host: port " + slave.path() + " has no RS-485 mode (TIOCSRS485: ", 0), 0u)
            << host.stderr_text();
        EXPECT_EQ(slave.requests(), 0);
        // Nothing is left locked by the start that failed.
        EXPECT_NE(::access(lock_path_of(slave.path()).c_str(), F_OK), 0);
    }
    // Switched off, the same settings leave the port as it is and the unit answers.
    std::ofstream(settings, std::ios::trunc) << R"({"serial": {"rs485": {"enabled": false, "rtsOnSend": false}}})";
    test::ChildProcess host(host_at(slave.path(), {"--settings", settings}));
    EXPECT_TRUE(test::ask(host, "poll")["ok"].asBool()) << host.stderr_text();
}

}  // namespace
