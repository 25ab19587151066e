// zel-host under input meant to hang it or make it grow: files that are no regular files
// or too large, caches of another unit, JSON with trailing text or a key twice, intervals
// and round counts outside their rule, command lines that are huge, blank or no UTF-8.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include "config/yaml_expansion.h"
#include "standin/crc16.h"
#include "tests/support/pty_slave.h"
#include "runner_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kJsonLimit = 1024 * 1024;     // the largest settings or configuration file
constexpr std::size_t kLineLimit = 4 * 1024 * 1024;  // the longest command line

std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "100", "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// A configuration of one unit on the test's line; top: more members of the top level.
std::string config_at(const std::string& port, const std::string& top, const std::string& unit = "") {
    return "{" + top + R"("lines": [{"serial": {"port": ")" + port +
           R"(", "baud": 115200}, "modbus": {"timeoutMs": 100}, "units": [{"dataId": 7)" + unit + "}]}]}";
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(bytes.size()));
}

// A sound cache file: the record of the unit with this data id, then its CRC.
std::string cache_of(std::uint32_t dataId) {
    std::string file(411, '\0');
    for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>(dataId >> (8 * i));
    const std::uint16_t crc = standin::crc16(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    file += static_cast<char>(crc & 0xFF);
    file += static_cast<char>(crc >> 8);
    return file;
}

// Valid UTF-8 by glibc's own decoder, which refuses overlong forms and surrogates.
bool valid_utf8(std::string text) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    char* in = text.data();
    std::size_t inLeft = text.size();
    std::string out(text.size() * 4 + 4, '\0');
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    return converted != static_cast<std::size_t>(-1) && inLeft == 0;
}

// The peak resident memory of a process, in kB.
long peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct HostileInput : ::testing::Test {
    HostileInput() { slave.add_unit(1); }
    test::PtySlave slave;
    test::TempDir dir;
};

// Each kind of file that must be refused, made at a path; reason: the refusal's text.
struct HostileFile {
    const char* name;
    std::function<void(const std::string& path, const std::string& valid)> make;
    std::function<std::string(const std::string& valid)> reason;
};

const std::vector<HostileFile>& files_for_every_reader() {
    static const std::vector<HostileFile> files = {
        {"FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         [](const std::string&) { return "not a regular file but a FIFO"; }},
        {"link to /dev/zero", [](const std::string& p, const std::string&) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         [](const std::string&) { return "not a regular file but a character device"; }},
        {"folder", [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         [](const std::string&) { return "not a regular file but a folder"; }},
    };
    return files;
}

TEST_F(HostileInput, SettingsAndConfigurationFilesThatAreNoSoundJsonAreRefusedWithTheReason) {
    std::vector<HostileFile> files = files_for_every_reader();
    files.push_back({"oversized",
                     [](const std::string& p, const std::string& valid) { write_file(p, valid + std::string(kJsonLimit, ' ')); },
                     [](const std::string& valid) {
                         return std::to_string(valid.size() + kJsonLimit) + " bytes: too large, at most 1048576 bytes";
                     }});
    files.push_back({"trailing text", [](const std::string& p, const std::string& valid) { write_file(p, valid + "\n x"); },
                     [](const std::string&) { return "not valid JSON: Line 2, Column 2: Extra non-whitespace after JSON value."; }});
    files.push_back({"trailing document", [](const std::string& p, const std::string& valid) { write_file(p, valid + valid); },
                     [](const std::string& valid) {
                         return "not valid JSON: Line 1, Column " + std::to_string(valid.size() + 1) +
                                ": Extra non-whitespace after JSON value.";
                     }});
    files.push_back({"text after a NUL byte",
                     [](const std::string& p, const std::string& valid) { write_file(p, valid + "\n" + std::string(1, '\0') + "x"); },
                     [](const std::string&) { return "not valid JSON: Line 2, Column 1: a NUL byte"; }});
    files.push_back({"nested too deep", [](const std::string& p, const std::string&) { write_file(p, std::string(5000, '[')); },
                     [](const std::string&) {
                         return "not valid JSON: nested deeper than 1000 levels of arrays and objects (Exceeded "
                                "stackLimit in readValue())";
                     }});
    files.push_back({"key given twice",
                     [](const std::string& p, const std::string& valid) { write_file(p, R"({"k": 1, "k": 2, )" + valid.substr(1)); },
                     [](const std::string&) { return "not valid JSON: Line 1, Column 10: Duplicate key: 'k'"; }});
    const std::string settings = R"({"modbus": {"retries": 1}})";
    struct Reader {
        const char* name;
        std::string valid;  // what a sound file there holds
        std::function<std::vector<std::string>(const std::string& path)> argv;
    };
    const Reader readers[] = {
        {"--settings", settings, [&](const std::string& path) { return host_at(slave.path(), {"--settings", path}); }},
        {"--config", config_at(slave.path(), ""), [&](const std::string& path) {
             return std::vector<std::string>{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", path, "--quiet"};
         }},
        {"settingsFile", settings, [&](const std::string& path) {
             write_file(dir.file("host.json"), config_at(slave.path(), "", R"(, "settingsFile": ")" + path + "\""));
             return std::vector<std::string>{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", dir.file("host.json"), "--quiet"};
         }},
    };
    int n = 0;
    for (const Reader& reader : readers) {
        for (const HostileFile& file : files) {
            SCOPED_TRACE(std::string(reader.name) + ": " + file.name);
            const std::string path = dir.file("file-" + std::to_string(++n));
            file.make(path, reader.valid);
            test::ChildProcess host(reader.argv(path));
            host.close_stdin();
            // A FIFO once held the start for ever, /dev/zero filled the memory.
            EXPECT_EQ(host.wait_exit(5s), 2);
            const std::string expected = "zel-host: " + path + ": " + file.reason(reader.valid) + "\n";
            EXPECT_NE(host.stderr_text().find(expected), std::string::npos) << expected << host.stderr_text();
        }
    }
    // A trailing comment is no text: it is taken, as every comment is.
    write_file(dir.file("commented.json"), settings + " // retries once\n");
    test::ChildProcess host(host_at(slave.path(), {"--settings", dir.file("commented.json")}));
    EXPECT_TRUE(test::ask(host, "stats")["ok"].asBool()) << host.stderr_text();
}

// A refusal at the start for too much of something names the file (or the port) and what
// was too much, beside the library's own words.
TEST_F(HostileInput, ARefusalOfTooMuchNamesTheFileAndWhatWasTooMuch) {
    // A recording whose unit settings nest 100,000 deep.
    const std::string recording = dir.file("deep.rec");
    write_file(recording, "zel-line-recording 1\nstart wall=2026-12-21T10:00:00.000000Z monotonic=5.000000\n"
                          "run interval=1.000\nline 0 port=/dev/ttyS1 baud=9600 parity=N dataBits=8 stopBits=1\n"
                          "unit 0 dataId=1 slave=1 timeoutMs=500 retries=1 settings={\"a\":" +
                              std::string(100000, '[') + "\n");
    // A map file whose aliases name nine lists of nine, eight times over: AI is one of them.
    ASSERT_EQ(mkdir(dir.file("ini").c_str(), 0700), 0);
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b', previous = 'a'; name <= 'i'; previous = name++) {
        bomb += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", " : "") + "*" + previous;
        bomb += "]\n";
    }
    write_file(dir.file("ini/1.yaml"), bomb + "AI: *i\n");
    // And one whose text of 64 KiB stands under a hundred keys: 6.4 MB of copies in the maps
    // (one of 1 MiB under 200,000 keys took the 7.8 GB it was let have, then failed for memory).
    const std::string textBomb = dir.file("text-bomb");
    ASSERT_EQ(mkdir(textBomb.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((textBomb + "/ini").c_str(), 0700), 0);
    std::string text = "long: &long " + std::string(64 * 1024, 'y') + "\nAI:\n";
    for (int i = 0; i < 100; ++i) text += "  k" + std::to_string(i) + ": *long\n";
    write_file(textBomb + "/ini/1.yaml", text);
    const std::string expanded = " with its aliases expanded ";
    // And one nested a thousand lists deep.
    const std::string deepMap = dir.file("deep-map");
    ASSERT_EQ(mkdir(deepMap.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((deepMap + "/ini").c_str(), 0700), 0);
    write_file(deepMap + "/ini/1.yaml", "AI: " + std::string(1000, '[') + std::string(1000, ']') + "\n");
    // A start with room for one thread of 1,000,000 kB of stack beside the runner, not two.
    const bool limitsHold = std::getenv("ZEL_TEST_EMULATOR") == nullptr &&
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
                            false;  // the sanitizers reserve terabytes of address space
#else
                            true;
#endif
    std::vector<std::string> limited{"/usr/bin/prlimit", "--stack=1024000000", "--as=1536000000", "--"};
    for (const std::string& arg : host_at(slave.path(), {})) limited.push_back(arg);
    // And with room for none: the first thread, the runner's line writer, is the one refused.
    std::vector<std::string> tighter = limited;
    tighter[2] = "--as=900000000";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string line;
    } rows[] = {
        {"recording nested too deep", {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--replay", recording}, 2,
         "zel-host: " + recording + ": line 0, unit 1: its settings are not valid JSON: nested deeper than 1000 levels "
         "of arrays and objects (Exceeded stackLimit in readValue())"},
        {"alias bomb in the map file", host_at(slave.path(), {"--workdir", dir.path}), 1,
         "zel-host: unit 1: InitSetting refused the alarm-signal map file ./ini/1.yaml: more than " +
             std::to_string(config::kMaxMapFileNodes) + " nodes" + expanded + "(line 7, column 28)"},
        {"a long text under many keys of the map file", host_at(slave.path(), {"--workdir", textBomb}), 1,
         "zel-host: unit 1: InitSetting refused the alarm-signal map file ./ini/1.yaml: more than " +
             std::to_string(config::kMaxMapFileTextBytes) + " bytes of text" + expanded + "(line 65, column 8)"},
        // yaml-cpp's limit, and its own words for it.
        {"a map file nested too deep", host_at(slave.path(), {"--workdir", deepMap}), 1,
         "zel-host: unit 1: InitSetting refused the alarm-signal map file ./ini/1.yaml: yaml-cpp: error at line 1, "
         "column 2005: nested deeper than 499 levels of lists and mappings (bad file)"},
        {"no room for the line's thread", limited, 1,
         "zel-host: " + slave.path() + ": the line's thread did not start: Resource temporarily unavailable: no room "
         "for a thread and its 1000000 kB of stack in an address space limited to 1500000 kB (ulimit -v)"},
        {"no room for the line writer's thread", tighter, 1,
         "zel-host: standard error: the line writer's thread did not start: Resource temporarily unavailable: no room "
         "for a thread and its 1000000 kB of stack in an address space limited to 878906 kB (ulimit -v)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.argv.front() == "/usr/bin/prlimit" && !limitsHold) continue;
        test::ChildProcess host(row.argv);
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(10s), row.status);
        const std::vector<std::string> lines = test::lines(host.stderr_text());
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << host.stderr_text();
    }
}

// A cache file of ours that is not this unit's (another unit's, or damaged); a path that holds
// no cache of ours at all is refused at the start (written_files_test).
TEST_F(HostileInput, ACacheThatCannotBeTheUnitsIsRefusedByNameAndPollingGoesOn) {
    std::vector<HostileFile> files;
    files.push_back({"another unit's", [](const std::string& p, const std::string&) { write_file(p, cache_of(8)); },
                     [](const std::string&) { return "written for data id 8, not 7"; }});
    files.push_back({"damaged", [](const std::string& p, const std::string&) {
                         std::string file = cache_of(7);
                         file[100] ^= 0x01;
                         write_file(p, file);
                     },
                     [](const std::string&) { return "checksum does not match: the file is damaged"; }});
    int n = 0;
    for (const HostileFile& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.file("unit-" + std::to_string(++n) + ".cache");
        file.make(path, "");
        test::ChildProcess host(host_at(slave.path(), {"--cache", path, "--data-id", "7", "--interval", "0", "--trace"}));
        const Json::Value poll = test::ask(host, "poll");
        EXPECT_TRUE(poll["ok"].asBool()) << poll << host.stderr_text();
        EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
        EXPECT_EQ(host.wait_exit(5s), 0);
        const std::string& log = host.stderr_text();
        const std::string expected = "zel-host: unit 7: cache " + path + " refused: " + file.reason("") + "\n";
        EXPECT_NE(log.find(expected), std::string::npos) << expected << log;
        // Nothing of the refused file reached the device: the one record handed over is the round's.
        const std::size_t first = log.find("\"op\":\"SendSP\"");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(log.find("\"op\":\"SendSP\"", first + 1), std::string::npos) << log;
        EXPECT_EQ(log.find("restored"), std::string::npos) << log;
    }
    // The unit's own cache is taken.
    write_file(dir.file("own.cache"), cache_of(7));
    test::ChildProcess host(host_at(slave.path(), {"--cache", dir.file("own.cache"), "--data-id", "7", "--interval", "0"}));
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(5s), 0);
    EXPECT_NE(host.stderr_text().find("cache " + dir.file("own.cache") + " restored"), std::string::npos) << host.stderr_text();
}

TEST_F(HostileInput, IntervalAndRoundsFollowOneRuleOnTheCommandLineAndInTheFile) {
    const std::string intervalRule = " must be 0 (rounds only on poll) or a number of seconds from 0.001 to 86400, not ";
    const std::string roundsRule = " must be a whole number of rounds from 1 to 2147483647, not ";
    const std::string file = dir.file("host.json");
    struct Row {
        const char* name;
        std::vector<std::string> options;  // on the command line
        std::string top;                   // or in the configuration file, when not empty
        int status;
        std::string message;  // on standard error
    };
    const Row rows[] = {
        // Below a millisecond the interval once truncated to "poll only" and never ended.
        {"sub-millisecond", {"--interval", "0.0005", "--rounds", "2"}, "", 2, "--interval" + intervalRule + "\"0.0005\""},
        {"above a day", {"--interval", "86400.5"}, "", 2, "--interval" + intervalRule + "\"86400.5\""},
        {"leading blank", {"--interval", " 1"}, "", 2, "--interval" + intervalRule + "\" 1\""},
        {"hexadecimal", {"--interval", "0x1"}, "", 2, "--interval" + intervalRule + "\"0x1\""},
        {"exponent", {"--interval", "1e-3"}, "", 2, "--interval" + intervalRule + "\"1e-3\""},
        {"negative", {"--interval", "-1"}, "", 2, "--interval" + intervalRule + "\"-1\""},
        {"not a number", {"--interval", "nan"}, "", 2, "--interval" + intervalRule + "\"nan\""},
        {"empty", {"--interval="}, "", 2, "--interval needs a value"},
        {"no rounds", {"--rounds", "0"}, "", 2, "--rounds" + roundsRule + "\"0\""},
        {"rounds with a blank", {"--rounds", " 2"}, "", 2, "--rounds" + roundsRule + "\" 2\""},
        {"rounds with a sign", {"--rounds", "+2"}, "", 2, "--rounds" + roundsRule + "\"+2\""},
        {"rounds in hex", {"--rounds", "0x2"}, "", 2, "--rounds" + roundsRule + "\"0x2\""},
        {"too many rounds", {"--rounds", "2147483648"}, "", 2, "--rounds" + roundsRule + "\"2147483648\""},
        {"baud in hex", {"--baud", "0x2580"}, "", 2, "--baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, not \"0x2580\""},
        {"slave with a blank", {"--slave", " 1"}, "", 2, "--slave must be an integer from 1 to 247, not \" 1\""},
        {"timeout with an exponent", {"--timeout-ms", "1e3"}, "", 2, "--timeout-ms must be an integer from 1 to 60000, not \"1e3\""},
        {"data id with a sign", {"--data-id", "+7"}, "", 2, "--data-id must be an integer from 0 to 4294967295, not \"+7\""},
        // In the file, 1e308 once overflowed the conversion to milliseconds.
        {"file: huge interval", {}, R"("interval": 1e308, )", 2, file + ": interval" + intervalRule + "1e+308"},
        {"file: sub-millisecond", {}, R"("interval": 0.0005, )", 2, file + ": interval" + intervalRule + "0.0005"},
        {"file: negative", {}, R"("interval": -1, )", 2, file + ": interval" + intervalRule + "-1"},
        {"file: interval as text", {}, R"("interval": "1", )", 2, file + ": interval" + intervalRule + "\"1\""},
        {"file: no rounds", {}, R"("rounds": 0, )", 2, file + ": rounds" + roundsRule + "0"},
        {"file: half a round", {}, R"("rounds": 1.5, )", 2, file + ": rounds" + roundsRule + "1.5"},
        {"file: too many rounds", {}, R"("rounds": 2147483648, )", 2, file + ": rounds" + roundsRule + "2147483648"},
        // Beyond 64 signed bits jsoncpp's own conversion threw past the parser.
        {"file: rounds beyond 64 bits", {}, R"("rounds": 18446744073709551615, )", 2,
         file + ": rounds" + roundsRule + "18446744073709551615"},
        // The edges of the rule run, and end after the rounds asked for.
        {"one millisecond", {"--interval", "0.001", "--rounds", "3"}, "", 0, "zel-host: unit 1 round 3 ok"},
        {"file: one millisecond", {}, R"("interval": 0.001, "rounds": 2, )", 0, "zel-host: unit 7 round 2 ok"},
        {"poll only", {"--interval", "0"}, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv;
        if (row.top.empty()) {
            argv = host_at(slave.path(), row.options);
        } else {
            write_file(file, config_at(slave.path(), row.top));
            argv = {ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", file};
        }
        argv.erase(std::remove(argv.begin(), argv.end(), "--quiet"), argv.end());  // the round lines count
        test::ChildProcess host(argv);
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(5s), row.status) << host.stderr_text();
        EXPECT_NE(host.stderr_text().find(row.message), std::string::npos) << row.message << "\n" << host.stderr_text();
    }
}

TEST_F(HostileInput, AControlCommandOf400000WordsIsAnsweredQuickly) {
    test::ChildProcess host(host_at(slave.path(), {"--interval", "0"}));
    ASSERT_TRUE(test::ask(host, "stats")["ok"].asBool());
    std::string line = "control 210 words";
    for (int i = 0; i < 400000; ++i) line += " " + std::to_string(i % 65536);
    const Clock::time_point start = Clock::now();
    const double cpuBefore = test::cpu_seconds(host.pid());
    host.write_line(line);
    const std::optional<std::string> answer = host.stdout_line(30s);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const double cpu = test::cpu_seconds(host.pid()) - cpuBefore;
    ASSERT_TRUE(answer);
    const Json::Value control = test::parse_json(*answer);
    EXPECT_EQ(control["cmd"].asString(), "control") << *answer;
    // All 399,999 values reached the device, which refuses more than one write can carry
    // before any exchange, and says so.
    EXPECT_FALSE(control["ok"].asBool()) << *answer;
    EXPECT_EQ(control["error"].asString(), "210 writes at most 123 registers in one request, got 399999") << *answer;
    EXPECT_EQ(control["result"].asInt(), -1) << *answer;
    EXPECT_EQ(slave.requests(), 0);
    // The runner's own processor time, which a loaded machine does not stretch as it does
    // the time on the clock: a parse that grew with the square of the words would take minutes.
    EXPECT_LT(cpu, 5.0) << elapsed.count() << " ms on the clock";
    std::cout << "400,000-word control command answered in " << elapsed.count() << " ms, " << cpu
              << " s of the runner's processor time" << std::endl;
    RecordProperty("answer_ms", static_cast<int>(elapsed.count()));
    EXPECT_TRUE(test::ask(host, "stats")["ok"].asBool());
}

TEST_F(HostileInput, ALineLongerThanTheLimitIsRefusedOnceAndTheNextIsAnswered) {
    test::ChildProcess host(host_at(slave.path(), {"--interval", "0"}));
    ASSERT_TRUE(test::ask(host, "stats")["ok"].asBool());
    const long before = peak_kb(host.pid());
    // Sixteen times the limit: kept whole, it would take 64 MiB.
    host.write_line("control 0 text " + std::string(16 * kLineLimit, 'x'));
    const Json::Value refused = test::parse_json(host.stdout_line(30s).value_or(""));
    EXPECT_EQ(refused["cmd"].asString(), "control");
    EXPECT_FALSE(refused["ok"].asBool());
    EXPECT_EQ(refused["error"].asString(), "command line longer than 4194304 bytes");
    // Exactly one answer for it; the line after it is a command again.
    const Json::Value stats = test::ask(host, "stats");
    EXPECT_EQ(stats["cmd"].asString(), "stats");
    EXPECT_TRUE(stats["ok"].asBool());
    const long after = peak_kb(host.pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
    std::cout << "peak memory " << before << " kB before a 64 MiB line, " << after << " kB after" << std::endl;

    // At the limit the line is still a command.
    const std::string payload(kLineLimit - std::string("control 0 text ").size(), 'y');
    EXPECT_TRUE(test::ask(host, "control 0 text " + payload)["ok"].asBool());
    EXPECT_FALSE(test::ask(host, "control 0 text y" + payload)["ok"].asBool());
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// An answer echoes a person's words only as far as a few dozen bytes: a line of megabytes
// never gets an answer of megabytes.
TEST_F(HostileInput, TheAnswerToALongWordEchoesItsHeadOnly) {
    test::ChildProcess host(host_at(slave.path(), {"--interval", "0"}));
    const std::string head40(40, 'x');
    const struct {
        std::string name, line;
        std::string field, shown;  // the answer's field that echoes the word, as shown
    } rows[] = {
        {"one word past the limit", std::string(10 * 1024 * 1024, 'x'), "cmd", head40 + "\u2026"},
        {"an unknown word within the limit", std::string(1024 * 1024, 'x'), "error",
         "unknown command \"" + head40 + "\u2026\" (poll, snapshot, control, result, value, stats, quit)"},
        {"a word after a command", "poll " + std::string(1000, 'y'), "error",
         "poll takes nothing more, not \"" + std::string(40, 'y') + "\u2026\""},
        {"a long command number", "control " + std::string(1000, '9'), "error",
         "the control command must be an integer from -2147483648 to 2147483647, not \"" + std::string(40, '9') +
             "\u2026\""},
        // Cut before a character, never inside it: 13 three-byte characters are 39 bytes.
        {"a word of CJK characters", repeated("\u5ba4", 20), "error",
         "unknown command \"" + repeated("\u5ba4", 13) + "\u2026\" (poll, snapshot, control, result, value, stats, quit)"},
        // At 40 bytes a word is echoed whole.
        {"a word of 40 bytes", head40, "cmd", head40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.write_line(row.line);
        const std::optional<std::string> line = host.stdout_line(30s);
        ASSERT_TRUE(line);
        EXPECT_LT(line->size(), 300u) << line->substr(0, 300);
        const Json::Value answer = test::parse_json(*line);
        EXPECT_FALSE(answer["ok"].asBool());
        EXPECT_EQ(answer[row.field].asString(), row.shown);
    }
}

TEST_F(HostileInput, BlankLinesAreIgnoredAndBytesThatAreNoUtf8AreEscapedInTheAnswers) {
    test::ChildProcess host(host_at(slave.path(), {"--interval", "0"}));
    for (const char* blank : {"", "   ", "\t", "\r", " \t \r"}) host.write_line(blank);
    // The first answer is the stats': a blank line gets none.
    EXPECT_EQ(test::ask(host, "stats")["cmd"].asString(), "stats");

    const struct {
        std::string line;
        std::string field, shown;  // the answer's field that carries the bytes, as shown
    } rows[] = {
        {"value \xff\xfe", "name", "\\xff\\xfe"},
        {"value ok\xc0\xaf", "name", "ok\\xc0\\xaf"},                          // an overlong '/'
        {"value \xed\xa0\x80", "name", "\\xed\\xa0\\x80"},                     // a surrogate
        {"value 室外\xe6\xb8", "name", "室外\\xe6\\xb8"},                        // a cut character
        {"frob\xc3(", "error", "unknown command \"frob\\xc3(\" (poll, snapshot, control, result, value, stats, quit)"},
        {"poll \xf4\x90\x80\x80", "error", "poll takes nothing more, not \"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        host.write_line(row.line);
        const std::optional<std::string> line = host.stdout_line();
        ASSERT_TRUE(line);
        EXPECT_TRUE(valid_utf8(*line)) << *line;
        const Json::Value answer = test::parse_json(*line);
        ASSERT_TRUE(answer.isObject()) << *line;
        EXPECT_EQ(answer[row.field].asString(), row.shown) << *line;
    }
    EXPECT_EQ(test::ask(host, "quit")["cmd"].asString(), "quit");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
