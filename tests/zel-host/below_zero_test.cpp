// A unit in winter, zel-host against unit-sim: the outdoor temperature register at and
// around 0x8000 reads as signed tenths in the snapshot, --table and /metrics, and the checks
// of modes 1 and 5 see the signed value; the set-point beside it and the record's bytes
// stay as the unit sent them.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include "zel-host/http/http_client.h"
#include "unit_sim_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int kOutdoorAddress = 2;     // 30003 室外温度
constexpr int kSetpointAddress = 6;    // 40007 制冷出液温度设定值
constexpr std::size_t kOutdoorByte = 146 - 4;  // 30003 in the record, bytes 4.. of the cache

struct Reading {
    unsigned raw;
    double value;        // the float quotient's double image, written out
    const char* table;   // as --table shows it: one decimal, the unit
    const char* metric;  // as /metrics writes it: the digits that carry
    bool high, low;      // mode 5: above 45 / below -3
};

const Reading kReadings[] = {
    {0, 0.0, "0.0 °C", "0", false, false},
    {1, 0.10000000149011612, "0.1 °C", "0.1", false, false},
    {0x7FFF, 3276.699951171875, "3276.7 °C", "3276.7", true, false},
    {0x8000, -3276.800048828125, "-3276.8 °C", "-3276.8", false, true},
    {0xFFCE, -5.0, "-5.0 °C", "-5", false, true},
    {0xFFFF, -0.10000000149011612, "-0.1 °C", "-0.1", false, false},
};

std::vector<std::string> host_at(const std::string& port, std::vector<std::string> extra) {
    std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--port", port, "--baud", "115200", "--timeout-ms", "100"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// The port of the page, from the line zel-host names it in.
int page_port(test::ChildProcess& host) {
    const std::regex page("page at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (const std::string& line : test::lines(host.stderr_text())) {
        std::smatch match;
        if (std::regex_search(line, match, page)) return std::stoi(match[1]);
    }
    while (const std::optional<std::string> line = host.stderr_line(10s)) {
        std::smatch match;
        if (std::regex_search(*line, match, page)) return std::stoi(match[1]);
    }
    return 0;
}

// The sample of one signal of a family in /metrics, as written; empty when it is missing.
std::string metric_of(const std::string& body, const std::string& family, const std::string& reference,
                      const std::string& signal) {
    const std::string head =
        family + "{data_id=\"1\",register=\"" + reference + "\",signal=\"" + signal + "\"} ";
    const std::size_t at = body.find(head);
    if (at == std::string::npos) return "";
    return body.substr(at + head.size(), body.find('\n', at) - at - head.size());
}

struct BelowZero : ::testing::Test {
    BelowZero() {
        std::filesystem::create_directories(dir.file("ini"));
        std::ofstream(dir.file("ini/zel.ini")) << "[AI]\n室外温度 = 140800300003,室外温度\n"
                                                  "[ALARM]\n模块X-风机1故障 = 140810100002\n";
        std::ofstream(dir.file("mode5.json"))
            << R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"outdoor": {"ID": "1408003",
                 "SignalName": "室外温度", "UpValue": 45, "UpReconverValue": 45, "UpAlarmLevel": 2,
                 "LowValue": -3, "LowReconverValue": -3, "LowAlarmLevel": 3}}})";
    }
    test::TempDir dir;
    test::UnitSim sim{{"--baud", "115200", "--freeze"}};
};

TEST_F(BelowZero, SnapshotMetricsAndTheModeOneCheckReadSignedTenths) {
    ASSERT_FALSE(sim.pty().empty());
    ASSERT_TRUE(sim.set(1, "holding", kSetpointAddress, 0xFFCE));  // a set-point stays unsigned
    const std::string cache = dir.file("unit.cache");
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0", "--quiet", "--trace", "--workdir", dir.path,
                                                "--cache", cache, "--http", "127.0.0.1:0"}));
    const int port = page_port(host);
    ASSERT_GT(port, 0) << host.stderr_text();
    test::http::Client client("127.0.0.1", port);
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.raw);
        ASSERT_TRUE(sim.set(1, "input", kOutdoorAddress, static_cast<int>(r.raw)));
        const std::size_t checksBefore = test::traced(host, "CheckThreshold").size();
        ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
        const Json::Value snapshot = test::parse_json(test::ask(host, "snapshot")["text"].asString());
        EXPECT_EQ(snapshot["室外温度"].asDouble(), r.value);
        EXPECT_EQ(snapshot["制冷出液温度设定值"].asDouble(), 6548.60009765625);

        const auto res = client.Get("/metrics");
        ASSERT_TRUE(res);
        EXPECT_EQ(metric_of(res->body, "zel_temperature_celsius", "30003", "室外温度"), r.metric);
        EXPECT_EQ(metric_of(res->body, "zel_temperature_setpoint_celsius", "40007", "制冷出液温度设定值"), "6548.6");

        const std::vector<Json::Value> checks = test::traced_at_least(host, "CheckThreshold", checksBefore + 1);
        ASSERT_EQ(checks.size(), checksBefore + 1);
        EXPECT_EQ(checks.back()[1].asString(), "室外温度");
        EXPECT_EQ(checks.back()[2].asFloat(), static_cast<float>(r.value));  // the trace writes a float's digits

        // The record keeps the unit's bytes: the cache holds the register as it came.
        const std::vector<std::uint8_t> file = test::read_file(cache);
        ASSERT_EQ(file.size(), 413u);
        EXPECT_EQ(file[4 + kOutdoorByte], r.raw & 0xFF);
        EXPECT_EQ(file[4 + kOutdoorByte + 1], r.raw >> 8);
    }
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(BelowZero, TheModeFiveChecksRaiseTheLowAlarmNotTheHighOne) {
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(
        host_at(sim.pty(), {"--interval", "0", "--quiet", "--trace", "--settings", dir.file("mode5.json")}));
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.raw);
        ASSERT_TRUE(sim.set(1, "input", kOutdoorAddress, static_cast<int>(r.raw)));
        const std::size_t before = test::traced(host, "CheckThresholdBool").size();
        ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
        // The upper map first, then the lower one: (level, name, id, value, message, raised, sequence).
        const std::vector<Json::Value> checks = test::traced_at_least(host, "CheckThresholdBool", before + 2);
        ASSERT_EQ(checks.size(), before + 2);
        const Json::Value& high = checks[before];
        const Json::Value& low = checks[before + 1];
        EXPECT_EQ(high[2].asString(), "1408003001");
        EXPECT_EQ(high[5].asBool(), r.high) << high;
        EXPECT_EQ(low[2].asString(), "1408003003");
        EXPECT_EQ(low[5].asBool(), r.low) << low;
        if (r.raw == 0xFFCE) {
            EXPECT_EQ(low[3].asString(), "-5");
            EXPECT_EQ(low[4].asString(), "当前值-5低于阈值:-3");
        }
    }
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(BelowZero, TheTableShowsTheSignedValueBesideTheRawRegister) {
    ASSERT_FALSE(sim.pty().empty());
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.raw);
        ASSERT_TRUE(sim.set(1, "input", kOutdoorAddress, static_cast<int>(r.raw)));
        test::ChildProcess host(host_at(sim.pty(), {"--interval", "0.01", "--rounds", "1", "--quiet", "--table"}));
        host.close_stdin();
        std::vector<std::string> rows;
        while (const std::optional<std::string> line = host.stdout_line()) rows.push_back(*line);
        EXPECT_EQ(host.wait_exit(), 0);
        const std::regex row(std::string(R"(  30003 +室外温度 +)") + std::regex_replace(r.table, std::regex("\\."), "\\.") +
                             " +raw " + std::to_string(r.raw) + " /10 signed");
        // The set-point beside it: unsigned, its scale without "signed".
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const std::string& l) { return std::regex_match(l, row); }),
                  1);
        const std::regex setpoint(R"(  40007 +制冷出液温度设定值 +[0-9.]+ °C +raw [0-9]+ /10)");
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const std::string& l) { return std::regex_match(l, setpoint); }),
                  1);
    }
}

// A unit in winter as unit-sim's model keeps it: the outdoor temperature held at -5.0 degC,
// the unit running its pumps alone.
TEST(Winter, AHeldOutdoorTemperatureBelowZeroReadsAsSuchWithThePumpMode) {
    test::UnitSim sim({"--baud", "115200", "--outdoor", "-50"});
    ASSERT_FALSE(sim.pty().empty());
    test::ChildProcess host(host_at(sim.pty(), {"--interval", "0", "--quiet"}));
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    Json::Value snapshot = test::parse_json(test::ask(host, "snapshot")["text"].asString());
    EXPECT_EQ(snapshot["室外温度"].asDouble(), -5.0);
    EXPECT_EQ(snapshot["当前冷源模式"].asString(), "自然冷模式");
    EXPECT_EQ(snapshot["氟泵1继电器"].asString(), "开启");

    ASSERT_TRUE(sim.control("outdoor -123")["ok"].asBool());
    ASSERT_TRUE(test::ask(host, "poll")["ok"].asBool());
    snapshot = test::parse_json(test::ask(host, "snapshot")["text"].asString());
    EXPECT_EQ(snapshot["室外温度"].asDouble(), -12.300000190734863);
    EXPECT_TRUE(test::ask(host, "quit")["ok"].asBool());
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
