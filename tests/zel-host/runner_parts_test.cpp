// The runner's pure parts: command lines, the terminal table, the cache file.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <json/reader.h>
#include "standin/SettingsTable.h"
#include "standin/crc16.h"
#include "input_commands.h"
#include "record_cache.h"
#include "runner_config.h"
#include "runner_support.h"
#include "tests/support/probe_device.h"
#include "text_table.h"

namespace {

using zelhost::Command;

// `multi` stands for a host with more than one unit, where the first number after the verb is a
// data id. So "control 801" without it carries command 801, while "control 7 310 text ..." with it
// means unit 7, command 310. "stats" may leave the id out even then; the test of refusals below
// shows that "poll" may not.
TEST(CommandLine, ParsesEachCommand) {
    const struct {
        const char* line;
        bool multi;
        Command::Kind kind;
        bool hasUnit;
        // Compared in every row, as is `control`, so the parser must leave both at 0 when the line
        // names no unit or command.
        unsigned dataId;
        int control;
        // A std::string and no C string, because the bytes of words may be zero: "words 010 0XfF"
        // gives 0a 00 ff 00, and without the explicit length 4 in the row the expected text would
        // end after its first byte.
        std::string input;
        std::string name;
    } rows[] = {
        {"poll", false, Command::Kind::Poll, false, 0, 0, "", ""},
        {"poll 102", true, Command::Kind::Poll, true, 102, 0, "", ""},
        {"snapshot\r", false, Command::Kind::Snapshot, false, 0, 0, "", ""},
        {"control 801", false, Command::Kind::Control, false, 0, 801, "", ""},
        {"control 320 text ZEL_DO_00017_1", false, Command::Kind::Control, false, 0, 320, "ZEL_DO_00017_1", ""},
        {R"(control 7 310 text {"signal_id": "ZEL_AO_40007", "SetValue": 25.5})", true, Command::Kind::Control, true, 7,
         310, R"({"signal_id": "ZEL_AO_40007", "SetValue": 25.5})", ""},
        {"control 206 words 262 0x12C", false, Command::Kind::Control, false, 0, 206, std::string("\x06\x01\x2c\x01", 4), ""},
        // A leading zero is no octal: 010 is ten.
        {"control 206 words 010 0XfF", false, Command::Kind::Control, false, 0, 206, std::string("\x0a\x00\xff\x00", 4), ""},
        {"control -1", false, Command::Kind::Control, false, 0, -1, "", ""},
        {"value 室外温度", false, Command::Kind::Value, false, 0, 0, "", "室外温度"},
        {"value 3 模块X-风机1故障", true, Command::Kind::Value, true, 3, 0, "", "模块X-风机1故障"},
        {"stats", true, Command::Kind::Stats, false, 0, 0, "", ""},
        {"stats 4", true, Command::Kind::Stats, true, 4, 0, "", ""},
        {"result", false, Command::Kind::Result, false, 0, 0, "", ""},
        {"quit", true, Command::Kind::Quit, false, 0, 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const Command command = zelhost::parse_command(row.line, row.multi);
        EXPECT_EQ(command.kind, row.kind);
        EXPECT_EQ(command.hasUnit, row.hasUnit);
        EXPECT_EQ(command.dataId, row.dataId);
        EXPECT_EQ(command.control, row.control);
        if (row.kind == Command::Kind::Control) {
            // Words go in the processor's order; this test runs little-endian.
            EXPECT_EQ(command.input, row.input);
        }
        // Checked for every kind of command: only "value" may fill the name, and "value 3 ..."
        // must take the data id off before it.
        EXPECT_EQ(command.valueName, row.name);
    }
}

// The same text can be right or wrong depending on `multi`: "poll" alone is refused with several
// units, "poll 1" is refused with one. The number rows fix the syntax: a minus is taken for a
// control command but a plus is not, "0x" needs digits after it, and a vertical tab does not
// separate two words.
TEST(CommandLine, RefusesWhatItCannotCarryOut) {
    const struct {
        const char* line;
        bool multi;
        // Only the beginning of the message, so a row may stop before the part that quotes the
        // offending value.
        const char* reason;
    } rows[] = {
        {"", false, "empty command"},
        {"reboot", false, "unknown command \"reboot\""},
        {"poll", true, "poll needs the unit's data id first"},
        {"poll 1", false, "poll takes nothing more"},
        {"control", false, "control needs a command number"},
        {"control x", false, "the control command must be an integer"},
        {"control 206 bytes 1", false, "control CMD takes \"text PAYLOAD\" or \"words W1 W2 ...\""},
        {"control 206 words 1 65536", false, "a word must be an integer from 0 to 65535"},
        {"value", false, "value needs a signal name"},
        {"quit now", false, "quit takes nothing"},
        {"poll abc", true, "the data id must be an integer"},
        {"control +5", false, "the control command must be an integer"},
        {"control 0x", false, "the control command must be an integer"},
        {"control 206 words 1 -1", false, "a word must be an integer from 0 to 65535, not \"-1\""},
        {"control 206 words 0x1g", false, "a word must be an integer"},
        {"control 206 words 1\v2", false, "a word must be an integer"},
        {"poll -0x65", true, "the data id must be an integer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        try {
            zelhost::parse_command(row.line, row.multi);
            // Reached only when the parser threw nothing. An exception of another type than
            // std::invalid_argument is not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // message begins with the reason.
            EXPECT_EQ(std::string(e.what()).rfind(row.reason, 0), 0u) << e.what();
        }
    }
}

// The 400000 words make a line of about 2.3 million bytes, well under the limit of 4194304, and
// two bytes each in the payload, so 800000. The second half goes to the limit itself and one byte
// past it.
TEST(CommandLine, TakesManyWordsAndRefusesALineOverTheLimit) {
    std::string line = "control 206 words";
    for (int i = 0; i < 400000; ++i) line += " " + std::to_string(i % 65536);
    const Command command = zelhost::parse_command(line, false);
    ASSERT_EQ(command.input.size(), 800000u);
    std::uint16_t last;
    // Copied out rather than read through a cast pointer, since the character buffer promises no
    // alignment for a 16-bit value. The last word is 399999 % 65536 = 6783, which shows that the
    // tail of the long line was not dropped.
    std::memcpy(&last, command.input.data() + command.input.size() - 2, 2);
    EXPECT_EQ(last, 399999 % 65536);

    std::string atLimit = "control 0 text ";
    // Pads the line with x to exactly the limit. The prefix "control 0 text " is 15 bytes long, so
    // 4194304 - 15 = 4194289 bytes of payload remain. The carriage return added in the next call
    // must not count towards the limit, or this line would be refused.
    atLimit.resize(zelhost::kMaxCommandLine, 'x');
    EXPECT_EQ(zelhost::parse_command(atLimit + "\r", false).input.size(), zelhost::kMaxCommandLine - 15);
    try {
        zelhost::parse_command(atLimit + "x", false);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "command line longer than 4194304 bytes");
    }
}

TEST(TextTable, CountsWideCharactersTwice) {
    EXPECT_EQ(zelhost::display_width("abc"), 3u);
    EXPECT_EQ(zelhost::display_width("室外温度"), 8u);
    // Four wide characters at two columns each, plus the seven narrow ones of "X-EEV-1", make 15.
    // Neither the number of bytes nor the number of characters would give that, and columns padded
    // by either would not line up.
    EXPECT_EQ(zelhost::display_width("模块X-EEV-1输出"), 2 * 4 + 7u);
    EXPECT_EQ(zelhost::display_width("（全角）"), 8u);
    EXPECT_EQ(zelhost::display_width(""), 0u);
}

// The file is the 411-byte record followed by its CRC-16, low byte first, 413 bytes in all.
// Reading also needs the data id the caller expects, because a file can be intact and still belong
// to another unit.
TEST(RecordCache, WritesAtomicallyAndReadsBackOnlySoundFiles) {
    test::TempDir dir;
    const std::string path = dir.file("unit.cache");
    std::vector<std::uint8_t> record(zelhost::kRecordSize);
    // The cast keeps the low eight bits, so the pattern wraps: byte 37 is 259 - 256 = 3.
    // Neighbouring bytes always differ, which makes a shifted or partly written record show up in
    // the comparison.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t dataId = 0x150E0700;  // bytes 0, 7, 14, 21: the record's head, little-endian
    ASSERT_EQ(zelhost::write_cache(path, record), "");
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());  // renamed into place
    const zelhost::CacheRead read = zelhost::read_cache(path, dataId);
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.record, record);
    // A record of another size is never written.
    EXPECT_NE(zelhost::write_cache(path, std::vector<std::uint8_t>(410)), "");
    // The refused write of 410 bytes, one too few, must also have left the earlier file as it was.
    EXPECT_EQ(zelhost::read_cache(path, dataId).record, record);

    // The sound file as it lies on disk, checksum included. Each damaged case below changes its
    // own copy, so no damage carries over to the next case.
    std::vector<std::uint8_t> bytes = test::read_file(path);
    const struct {
        const char* name;
        std::vector<std::uint8_t> content;
        const char* problem;
    } damaged[] = {
        {"one byte flipped", [&] { auto b = bytes; b[200] ^= 0x10; return b; }(), "checksum does not match"},
        {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), "size 412 bytes, expected 413"},
        {"bare record", record, "size 411 bytes, expected 413"},
        {"empty", {}, "size 0 bytes"},
        {"another unit's", [&] {
             auto b = bytes;
             b[0] = 8;
             // The checksum is made anew over the changed record, so that it holds and the data id
             // is the only thing wrong. Changing the first byte from 0 to 8 raises the
             // little-endian id from 353240832 to 353240840.
             const std::uint16_t crc = standin::crc16(b.data(), 411);
             b[411] = static_cast<std::uint8_t>(crc & 0xFF);
             b[412] = static_cast<std::uint8_t>(crc >> 8);
             return b;
         }(), "written for data id 353240840, not 353240832"},
        {"longer", [&] { auto b = bytes; b.push_back(0); return b; }(), "414 bytes: too large"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // read_cache opens the file. A named stream still open here could leave the content in its
        // buffer.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.content.data()), static_cast<long>(c.content.size()));
        const zelhost::CacheRead result = zelhost::read_cache(path, dataId);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.problem.rfind(c.problem, 0), 0u) << result.problem;
    }
    // A file that is not there is reported through `ok` like a damaged one, not by an exception.
    EXPECT_FALSE(zelhost::read_cache(dir.file("missing"), dataId).ok);
}

TEST(HostConfig, TheExampleDescribesTwoLinesAndThreeUnits) {
    zelhost::RunnerConfig config;
    zelhost::read_host_config(ZEL_SOURCE_DIR "/examples/host-config.json", config);
    // ASSERT and not EXPECT, since the checks below index into the lines and would read past the
    // end of a shorter vector.
    ASSERT_EQ(config.lines.size(), 2u);
    EXPECT_TRUE(config.multiUnit);
    const auto& first = config.lines[0].units;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].dataId, 101u);
    EXPECT_EQ(first[1].dataId, 102u);
    // The line's serial and modbus objects reach every unit's settings.
    EXPECT_EQ(first[1].settings["serial"]["port"].asString(), "/dev/ttyS1");
    EXPECT_EQ(first[1].settings["modbus"]["slave"].asInt(), 2);
    EXPECT_EQ(first[1].settings["modbus"]["timeoutMs"].asInt(), 500);
    EXPECT_EQ(first[0].settings["appSetting"]["b_mode"].asInt(), 1);
    // The cache path is expected in the directory of the configuration file, whatever directory
    // the test is started from.
    EXPECT_EQ(first[0].cachePath, ZEL_SOURCE_DIR "/examples/unit-101.cache");
    EXPECT_EQ(config.lines[1].units[0].settings["serial"]["parity"].asString(), "E");
}

// Each text has one mistake only. The repeated data id comes with a slave address of its own, so
// that the address cannot be what is refused; the next row leaves both addresses out, and both
// units then get slave 1 and clash.
TEST(HostConfig, MistakesAreNamed) {
    const struct {
        const char* text;
        const char* reason;
    } rows[] = {
        {R"({"lines": []})", "lines must be a non-empty array"},
        {R"({"line": [{}]})", "unknown key \"line\""},
        {R"({"lines": [{"units": [{"dataId": 1}]}]})", "lines[0].serial.port is missing"},
        {R"({"lines": [{"serial": {"port": "/dev/a"}, "units": [{"dataId": 1}, {"dataId": 1, "slave": 2}]}]})",
         "lines[0].units[1]: data id 1 is used twice"},
        {R"({"lines": [{"serial": {"port": "/dev/a"}, "units": [{"dataId": 1}, {"dataId": 2}]}]})",
         "lines[0].units[1]: slave 1 is already on this line"},
        {R"({"lines": [{"serial": {"port": "/dev/a"}, "units": [{"dataId": 1}]},
                       {"serial": {"port": "/dev/a"}, "units": [{"dataId": 2}]}]})",
         "lines[1]: port /dev/a is already a line"},
        {R"({"lines": [{"serial": {"port": "/dev/a"}, "units": [{"dataId": -1}]}]})", "dataId must be an unsigned integer"},
        {R"({"lines": [{"serial": {"port": "/dev/a"}, "units": [{"dataId": 1, "slave": 1, "baud": 9600}]}]})",
         "lines[0].units[0]: unknown key \"baud\""},
    };
    test::TempDir dir;
    const std::string path = dir.file("host.json");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::ofstream(path, std::ios::trunc) << row.text;
        // A new object for each row, so that nothing read from an earlier text is left in it.
        zelhost::RunnerConfig config;
        try {
            zelhost::read_host_config(path, config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // Searched for anywhere in the message, because the message begins with the path of
            // the file, which differs from run to run.
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

// A value of a line or master setting is taken or refused alike on the command line, in
// a host configuration file's line and in the device settings the master reads.
TEST(OneRuleOfEachSetting, HoldsForTheOptionTheConfigurationFileAndTheDeviceSettings) {
    // Where a setting has a range, the rows stand at its edges: slave 1 and 247 are taken, 0 and
    // 248 refused; a delay of 100 is taken, 101 refused. For rtsOnSend the JSON type counts too:
    // false is taken, 0 is not. Someone who changes a limit has to change its rows here.
    const struct {
        const char* section;  // in the settings: "serial", "modbus" or "serial.rs485"
        const char* key;
        const char* option;   // nullptr: none
        const char* text;     // as written on the command line and, parsed, as JSON
        bool allowed;
    } rows[] = {
        {"serial", "baud", "--baud", "1200", true},
        {"serial", "baud", "--baud", "115200", true},
        {"serial", "baud", "--baud", "9601", false},
        {"serial", "baud", "--baud", "4000000", false},
        {"serial", "baud", "--baud", "0", false},
        {"serial", "parity", "--parity", "\"e\"", true},
        {"serial", "parity", "--parity", "\"odd\"", true},
        {"serial", "parity", "--parity", "\"M\"", false},
        {"serial", "stopBits", "--stop-bits", "2", true},
        {"serial", "stopBits", "--stop-bits", "3", false},
        {"serial", "dataBits", nullptr, "8", true},
        {"serial", "dataBits", nullptr, "7", false},
        {"modbus", "slave", "--slave", "1", true},
        {"modbus", "slave", "--slave", "247", true},
        {"modbus", "slave", "--slave", "0", false},
        {"modbus", "slave", "--slave", "248", false},
        {"modbus", "slave", "--slave", "255", false},
        {"modbus", "timeoutMs", "--timeout-ms", "60000", true},
        {"modbus", "timeoutMs", "--timeout-ms", "0", false},
        {"modbus", "retries", "--retries", "0", true},
        {"modbus", "retries", "--retries", "11", false},
        {"serial.rs485", "delayAfterSendMs", "--rs485-delay-after-ms", "100", true},
        {"serial.rs485", "delayAfterSendMs", "--rs485-delay-after-ms", "101", false},
        {"serial.rs485", "delayBeforeSendMs", "--rs485-delay-before-ms", "0", true},
        {"serial.rs485", "rtsOnSend", nullptr, "false", true},
        {"serial.rs485", "rtsOnSend", nullptr, "0", false},
    };
    test::TempDir dir;
    const std::string configPath = dir.file("host.json");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.section) + "." + row.key + " = " + row.text);
        const Json::Value value = test::parse_json(row.text);
        ASSERT_FALSE(value.isNull());
        // {"serial": {"rs485": {"delayAfterSendMs": 100}}} and the like.
        auto nested = [&](Json::Value inner) {
            // Returns the top-level key with the object to put under it. An rs485 row is wrapped
            // once more and filed under "serial". The key is written as std::string("serial")
            // because both returns of the lambda must have the same pair type, which a bare
            // literal would not give.
            const std::string section = row.section;
            Json::Value object(Json::objectValue);
            object[row.key] = std::move(inner);
            if (section == "serial.rs485") {
                Json::Value serial(Json::objectValue);
                serial["rs485"] = object;
                return std::make_pair(std::string("serial"), serial);
            }
            return std::make_pair(section, object);
        };
        const auto [section, object] = nested(value);

        test::ProbeDevice device(1);
        Json::Value settings(Json::objectValue);
        settings[section] = object;
        bool deviceTook = true;
        try {
            // The first of three ways in: the device reads settings that hold nothing but the key
            // under test, so a refusal can only come from that key.
            device.InitSetting(settings);
        } catch (const std::invalid_argument&) {
            deviceTook = false;
        }
        EXPECT_EQ(deviceTook, row.allowed) << "device settings";

        Json::Value line(Json::objectValue);
        // The section goes in before the port. For a "serial" row the port then joins the key
        // under test in one object; the other way round, this assignment would replace the object
        // and lose the port, and the file would be refused for the missing port instead.
        line[section] = object;
        line["serial"]["port"] = "/dev/ttyS1";
        line["units"][0]["dataId"] = 1;
        Json::Value config(Json::objectValue);
        config["lines"][0] = line;
        std::ofstream(configPath, std::ios::trunc) << config;
        zelhost::RunnerConfig read;
        bool fileTook = true;
        try {
            zelhost::read_host_config(configPath, read);
        } catch (const std::invalid_argument& e) {
            fileTook = false;
            // Named by the file and the key.
            EXPECT_EQ(std::string(e.what()).rfind(configPath + ": lines[0]." + row.section + "." + row.key + " must be ", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(fileTook, row.allowed) << "configuration file";

        // The rows without an option, dataBits and rtsOnSend, end here after two of the three
        // ways.
        if (row.option == nullptr) continue;
        // A string loses its JSON quotes, as a shell would pass it: "e" in quotes becomes a bare
        // e. A number goes in as it is written in the row.
        const std::string text = value.isString() ? value.asString() : row.text;
        std::vector<std::string> arguments{"zel-host", "--port", "/dev/ttyS1", row.option, text};
        std::vector<char*> argv;
        // The pointers refer to the strings in `arguments`, which must therefore neither grow nor
        // go away until the command line has been parsed.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        bool help = false, optionTook = true;
        try {
            const zelhost::RunnerConfig parsed = zelhost::parse_command_line(static_cast<int>(argv.size()), argv.data(), help);
            // What the option gives is what the master then reads.
            test::ProbeDevice fromOption(1);
            // EXPECT_NO_THROW catches an exception from the device itself. Without it the handler
            // below would take that exception for a refusal of the option, and a setting that is
            // parsed but then not accepted could pass unnoticed.
            EXPECT_NO_THROW(fromOption.InitSetting(parsed.lines.at(0).units.at(0).settings));
        } catch (const std::invalid_argument& e) {
            optionTook = false;
            EXPECT_EQ(std::string(e.what()).rfind(std::string(row.option) + " must be ", 0), 0u) << e.what();
        }
        EXPECT_EQ(optionTook, row.allowed) << "option";
    }
}

}  // namespace

namespace {

// The README's table of the "serial" and "modbus" keys is the settings table's, row by row.
TEST(OneRuleOfEachSetting, TheReadmeTableIsTheSettingsTable) {
    // The table is compared as text, cell by cell and in the order of kRows. A row added, moved or
    // reworded in the settings table therefore fails here until the README says the same.
    std::ifstream file(ZEL_SOURCE_DIR "/tools/zel-host/README.md");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t begin = text.find("<!-- settings table: begin -->\n");
    const std::size_t end = text.find("<!-- settings table: end -->");
    // Both markers must be there before their positions are used: substr throws when it is given
    // npos as its start.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> documented = test::lines(text.substr(begin, end - begin));
    documented.erase(documented.begin(), documented.begin() + 3);  // the marker, heading and rule

    using standin::settings::Kind;
    std::vector<std::string> stated;
    for (const standin::settings::Row& row : standin::settings::kRows) {
        std::string allowed = standin::settings::allowed(row);
        if (row.kind == Kind::Choice) {
            std::string also;
            for (std::size_t i = 0; i < row.count; ++i) {
                std::string spellings = row.choices[i].also;
                for (std::size_t at = 0; at < spellings.size();) {
                    // Cuts the blank-separated spellings apart. After the last one find gives
                    // npos, which min turns into the length of the string, and the step past it
                    // ends the loop. For "a bc" the blank is at 1, then the end at 4, giving "a"
                    // and "bc".
                    const std::size_t blank = std::min(spellings.find(' ', at), spellings.size());
                    also += (also.empty() ? "" : ", ") + ("\"" + spellings.substr(at, blank - at) + "\"");
                    at = blank + 1;
                }
            }
            allowed += " (also " + also + ")";
        }
        std::string option;
        if (row.option != nullptr)
            option = std::string("`") + row.option + (row.valueName != nullptr ? std::string(" ") + row.valueName : "") + "`";
        stated.push_back("| `" + standin::settings::full_key(row) + "` | " + option + " | " +
                         (row.defaultText != nullptr ? row.defaultText : "(none)") + " | " + allowed + " | " +
                         row.meaning + " |");
    }
    // Empty cells are written with one blank.
    for (std::string& line : stated) {
        // The search starts from the front after each replacement, so empty cells next to each
        // other are all caught: "|  |  |" becomes "| |  |" and then "| | |". Each pass shortens
        // the line by one character, so the loop ends.
        for (std::size_t at; (at = line.find("|  |")) != std::string::npos;) line.replace(at, 4, "| |");
    }
    EXPECT_EQ(documented, stated);
}

}  // namespace

namespace {

// --table and --alarms print after the rounds, whether the number of rounds is an option or
// a key of the configuration file; without either they are refused.
TEST(CommandLine, ViewsAfterRoundsTakeTheRoundsOfTheConfigurationFile) {
    test::TempDir dir;
    const std::string withRounds = dir.file("with.json"), without = dir.file("without.json");
    // Simulated lines need no serial port, so the two files differ only in the key "rounds".
    std::ofstream(withRounds) << R"({"rounds": 2, "lines": [{"simulate": true, "units": [{"dataId": 1}]}]})";
    std::ofstream(without) << R"({"lines": [{"simulate": true, "units": [{"dataId": 1}]}]})";
    const struct {
        std::vector<std::string> arguments;
        const char* refusal;  // nullptr: taken
    } rows[] = {
        {{"--config", withRounds, "--table"}, nullptr},
        {{"--config", withRounds, "--alarms"}, nullptr},
        {{"--config", without, "--table"}, "--table needs --rounds N"},
        {{"--config", without, "--alarms"}, "--alarms needs --rounds N"},
        {{"--config", without, "--table", "--rounds", "3"}, nullptr},
        {{"--simulate", "--table"}, "--table needs --rounds N"},
    };
    // The taken rows get their rounds once from the file (2) and once from the option (3), the
    // latter with a file that gives none. The last row shows that the rule holds without a
    // configuration file too.
    for (const auto& row : rows) {
        std::vector<std::string> arguments{"zel-host"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        SCOPED_TRACE(arguments.back());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        bool help = false;
        try {
            const zelhost::RunnerConfig config = zelhost::parse_command_line(static_cast<int>(argv.size()), argv.data(), help);
            EXPECT_EQ(row.refusal, nullptr) << "taken";
            EXPECT_GT(config.rounds, 0);
        } catch (const std::invalid_argument& e) {
            // Stops at a refusal that was not expected and shows its message, before the whole
            // text is compared with the row's.
            ASSERT_NE(row.refusal, nullptr) << e.what();
            EXPECT_STREQ(e.what(), row.refusal);
        }
    }
}

}  // namespace
