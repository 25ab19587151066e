// /metrics as Prometheus reads it: each family's values against a snapshot the plug-in
// built from known registers (expected values written out by hand, in the family's unit),
// the states as 0/1 and state sets, the line's figures, and the rule that stale data is
// not exported.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include "metrics.h"
#include "metrics_support.h"
#include "record/record_map.h"
#include "signals/snapshot.h"

namespace {

using metrics_support::parsed_metrics;
using zelhost::http::metrics_text;
using zelhost::http::MetricsUnit;

// The reference is the register number of the device's own table, such as 30003 or 40007, and
// offset_of turns it into a byte offset in the record. The low byte goes first, which matters for
// the two registers of the energy count below.
void put(zel_Data_t& record, int reference, std::uint16_t value) {
    record::put_le16(record, static_cast<std::size_t>(record::offset_of(reference)), value);
}

// The snapshot the plug-in builds from a record with known registers.
Json::Value known_snapshot() {
    // The braces zero the whole record, so each register, coil and input not set below reads as 0.
    // The tests rely on this for their 0 rows, such as alarm 10003, which no line here mentions.
    zel_Data_t record{};
    put(record, 30003, 253);     // 室外温度 25.3 °C
    put(record, 30019, 153);     // 模块X-压机高压压力 15.3 bar
    put(record, 30047, 1500);    // 模块X-压缩机1转速
    // 0x0080 is 128, so this one register must show up twice in /metrics: as status word 30048
    // with value 128, and as the alarm of bit 7 with value 1 while bit 0 stays 0.
    put(record, 30048, 0x0080);  // drive 1: bit 7, communication fault
    put(record, 30066, 254);     // 模块X-风机运行电流 2.54 A
    put(record, 30086, 4520);    // 氟泵1运行频率 45.2 Hz
    put(record, 30112, 2);       // 当前冷源模式 自然冷模式
    put(record, 30113, 57);      // 模块X-排气1过热度 5.7 K
    // 0x21 is 33 = 1 + 32: the status word reads 33, the limit flags of bits 0 and 5 read 1, and
    // bit 1 between them reads 0.
    put(record, 30157, 0x0021);  // compressor 1 limit status: bits 0 and 5
    put(record, 30203, 1234);    // 模块X-风机运行时间
    put(record, 40007, 125);     // 制冷出液温度设定值 12.5 °C
    put(record, 40009, 3);       // 监控Modbus波特率 9600
    put(record, 41001, 2219);    // A相电压-选配 221.9 V
    put(record, 41007, 875);     // 有功总功率-选配 8.75 kW
    // Both registers are given with their bytes swapped. Written low byte first, 0x3412 and 0x7856
    // lie in the record as 12 34 56 78, which is 0x12345678 = 305419896 hundredths, or 3054198.96
    // kWh. Times 3.6e6 that is the 10995116256000 J expected later.
    put(record, 41008, 0x3412);  // 有功总电能-选配: count 0x12345678 hundredths of a kWh
    put(record, 41009, 0x7856);
    // The bit arrays count from 0 and the references from 1, so 00001 is coil[0] and 10002 is
    // di[1].
    record.coil[0] = 1;  // 00001 开关机 开机
    record.coil[1] = 0;  // 00002 手动
    record.di[1] = 1;    // 10002 模块X-风机1故障
    Json::Value snapshot;
    signals::assign_snapshot(record, snapshot);
    return snapshot;
}

// A unit's stats as the backend gives them, with every figure /metrics reads.
Json::Value known_stats() {
    Json::Value stats;
    stats["unit"] = 7;
    stats["slave"] = 3;
    stats["port"] = "/dev/ttyS1";
    stats["state"] = "backingOff";
    stats["failedRoundsInARow"] = 4;
    Json::Value& c = stats["counters"];
    c["requests"] = 70;
    c["good"] = 61;
    c["timeouts"] = 5;
    c["crcErrors"] = 2;
    c["exceptionsByCode"]["2"] = 1;
    c["exceptionsByCode"]["6"] = 3;
    c["otherBad"]["otherSlave"] = 1;
    c["otherBad"]["otherFunction"] = 0;
    c["otherBad"]["badByteCount"] = 0;
    c["otherBad"]["badEcho"] = 0;
    c["otherBad"]["truncated"] = 2;
    c["otherBad"]["overlong"] = 0;
    c["otherBad"]["garbage"] = 0;
    c["otherBad"]["otherTransaction"] = 3;
    c["roundsCompleted"] = 5;
    c["roundsAbandoned"] = 2;
    stats["lastGoodRoundAgeMs"] = 1500;
    stats["lastGoodRoundAtMs"] = static_cast<Json::Int64>(1766300000250);
    stats["staleAfterMs"] = 3000;
    stats["line"]["down"] = false;
    stats["line"]["losses"] = 1;
    stats["line"]["reopenAttempts"] = 6;
    Json::Value& h = stats["roundDurations"];
    for (const int count : {0, 3, 5, 6, 6, 6, 7, 7}) h["counts"].append(count);  // le 0.05 .. 10
    h["count"] = 7;
    h["sumMs"] = 2187.5;
    return stats;
}

// One text of /metrics and its parsed form. The members are initialised in the order declared, so
// text must stay before families, which is parsed from it. byName points into families: use a
// Scrape where it was built, since a copy's pointers would still lead into the first one.
struct Scrape {
    std::string text;
    Json::Value families;
    std::map<std::string, const Json::Value*> byName;

    // Each Scrape starts a Python process for the parse. If that gives no JSON, families is null
    // and byName stays empty, so lookups find nothing and the size checks fail in the tests.
    explicit Scrape(const std::vector<MetricsUnit>& units) : text(metrics_text(units)), families(parsed_metrics(text)) {
        for (const Json::Value& family : families) byName[family["name"].asString()] = &family;
    }
    // The samples of a family (by the parser's family name) whose labels include these.
    std::vector<const Json::Value*> samples(const std::string& family, const std::map<std::string, std::string>& labels,
                                            const std::string& sampleName = "") const {
        // The pointers lead into families and hold only as long as this Scrape. An unknown family
        // gives an empty list, the same as a family without a matching sample.
        std::vector<const Json::Value*> found;
        const auto at = byName.find(family);
        if (at == byName.end()) return found;
        for (const Json::Value& sample : (*at->second)["samples"]) {
            if (!sampleName.empty() && sample[0].asString() != sampleName) continue;
            bool all = true;
            // A label the sample lacks reads as an empty string, so it fails to match unless the
            // wanted value is empty too. Labels that are not asked for are ignored, which is how a
            // test can pick by register alone.
            for (const auto& [key, value] : labels) all = all && sample[1][key].asString() == value;
            if (all) found.push_back(&sample);
        }
        return found;
    }
    // Counts samples across all units, so the exact numbers below hold for a scrape of one unit
    // only.
    std::size_t count(const std::string& family) const {
        const auto at = byName.find(family);
        return at == byName.end() ? 0 : (*at->second)["samples"].size();
    }
};

// Every family of signals, states and alarms: none of them may show a stale unit.
const char* const kSignalFamilies[] = {
    "zel_temperature_celsius", "zel_temperature_setpoint_celsius", "zel_temperature_difference_kelvin",
    "zel_pressure_pascals", "zel_voltage_volts", "zel_current_amperes", "zel_power_watts", "zel_energy_joules",
    "zel_frequency_hertz", "zel_compressor_speed", "zel_expansion_valve_opening", "zel_output", "zel_pid_output",
    "zel_fan_running_time", "zel_monitoring_modbus_address", "zel_status_word", "zel_state", "zel_coil_on",
    "zel_limit_flag_active", "zel_alarm_active",
};

TEST(Metrics, EachSignalInTheFamilyOfItsQuantityAndUnit) {
    const Scrape scrape({{7, known_snapshot(), known_stats()}});
    ASSERT_TRUE(scrape.families.isArray()) << scrape.text;
    struct Row {
        const char* family;
        std::map<std::string, std::string> labels;
        double value;
    } rows[] = {
        {"zel_temperature_celsius", {{"register", "30003"}, {"signal", "室外温度"}}, 25.3},
        {"zel_temperature_setpoint_celsius", {{"register", "40007"}}, 12.5},
        {"zel_temperature_difference_kelvin", {{"register", "30113"}}, 5.7},
        {"zel_pressure_pascals", {{"register", "30019"}}, 1530000},
        {"zel_voltage_volts", {{"register", "41001"}}, 221.9},
        {"zel_current_amperes", {{"register", "30066"}}, 2.54},
        {"zel_power_watts", {{"register", "41007"}}, 8750},
        {"zel_energy_joules", {{"register", "41008"}}, 10995116256000},  // 3054198.96 kWh
        {"zel_frequency_hertz", {{"register", "30086"}}, 45.2},
        {"zel_compressor_speed", {{"register", "30047"}}, 1500},
        {"zel_fan_running_time", {{"register", "30203"}}, 1234},
        {"zel_status_word", {{"register", "30157"}}, 33},
        {"zel_status_word", {{"register", "30048"}}, 128},
        {"zel_state", {{"register", "30112"}, {"state", "自然冷模式"}}, 1},
        {"zel_state", {{"register", "30112"}, {"state", "压机模式"}}, 0},
        {"zel_state", {{"register", "40009"}, {"state", "9600"}}, 1},
        {"zel_state", {{"register", "40009"}, {"state", "1200"}}, 0},
        {"zel_coil_on", {{"register", "00001"}, {"signal", "开关机"}}, 1},
        {"zel_coil_on", {{"register", "00002"}}, 0},
        {"zel_limit_flag_active", {{"register", "30157"}, {"bit", "0"}}, 1},
        {"zel_limit_flag_active", {{"register", "30157"}, {"bit", "1"}}, 0},
        {"zel_limit_flag_active", {{"register", "30157"}, {"bit", "5"}, {"signal", "模块X-压机1限频状态-慢速升频"}}, 1},
        {"zel_alarm_active", {{"register", "10002"}, {"signal", "模块X-风机1故障"}}, 1},
        {"zel_alarm_active", {{"register", "10003"}}, 0},
        {"zel_alarm_active", {{"register", "30048"}, {"bit", "7"}, {"signal", "模块X-压缩机1驱动通讯故障"}}, 1},
        {"zel_alarm_active", {{"register", "30048"}, {"bit", "0"}}, 0},
    };
    // Each row must match exactly one series: none means the signal is missing or in another
    // family, two means it was exported twice. The trace prints the first label by key order, so
    // rows with a bit show the bit and not the register. A row here needs at least one label for
    // that.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + row.labels.begin()->second);
        auto labels = row.labels;
        labels["data_id"] = "7";
        const auto found = scrape.samples(row.family, labels);
        ASSERT_EQ(found.size(), 1u);
        // An exact comparison of doubles on purpose. The single-precision 25.3 widened to a double
        // would be 25.299999..., which fails against the literal, so the exporter has to write the
        // short decimal, and 15.3 bar has to come out as 1530000 without rounding residue.
        EXPECT_EQ((*found[0])[2].asDouble(), row.value);
    }
    // The counted ones are counters; the text carries the value's own digits.
    EXPECT_EQ((*scrape.byName.at("zel_energy_joules"))["type"], "counter");
    EXPECT_EQ((*scrape.byName.at("zel_fan_running_time"))["type"], "counter");
    // The closing newline is part of the match: it rules out further digits after 25.3. The lines
    // also fix the order of the labels, which the parser does not show.
    for (const char* line : {"zel_temperature_celsius{data_id=\"7\",register=\"30003\",signal=\"室外温度\"} 25.3\n",
                             "zel_current_amperes{data_id=\"7\",register=\"30066\",signal=\"模块X-风机运行电流\"} 2.54\n",
                             "zel_power_watts{data_id=\"7\",register=\"41007\",signal=\"有功总功率-选配\"} 8750\n"})
        EXPECT_NE(scrape.text.find(line), std::string::npos) << line;

    // Each state set holds one series per text of its list; each table once, whole.
    EXPECT_EQ(scrape.samples("zel_state", {{"register", "30112"}}).size(), 4u);
    // The numbers from here on are the sizes of the signal tables, zeros included, so a signal
    // added to or taken from a table changes them. The alarms count discrete inputs such as 10002
    // together with bits of status words such as 30048.
    EXPECT_EQ(scrape.samples("zel_state", {{"register", "40009"}}).size(), 7u);
    EXPECT_EQ(scrape.count("zel_coil_on"), 12u);
    EXPECT_EQ(scrape.count("zel_limit_flag_active"), 28u);
    EXPECT_EQ(scrape.count("zel_alarm_active"), 56u);
}

// Every number of the snapshot once, in some family, scaled by what the family's unit says
// of the unit's own (bar, kW, kWh); nothing in them that is no number of the snapshot.
TEST(Metrics, EveryNumberOfTheSnapshotOnceInItsBaseUnit) {
    // Const matters here: looking up a missing name in a const Json::Value gives null, while in a
    // non-const one it would add the name and so change the list of members walked below.
    const Json::Value snapshot = known_snapshot();
    const Scrape scrape({{7, snapshot, known_stats()}});
    // Found by the end of the family's name; other families keep the factor 1. For example 15.3
    // bar times 1e5 gives 1530000 in zel_pressure_pascals.
    const std::map<std::string, double> toBase = {{"_pascals", 1e5}, {"_watts", 1e3}, {"_joules", 3.6e6}};
    std::map<std::string, int> seen;
    for (const Json::Value& family : scrape.families) {
        const std::string name = family["name"].asString();
        double factor = 1;
        for (const auto& [suffix, f] : toBase)
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                factor = f;
        for (const Json::Value& sample : family["samples"]) {
            const std::string signal = sample[1]["signal"].asString();
            // Left out are samples without a signal label, such as the line's figures, and names
            // whose snapshot value is no number. zel_state is left out because it gives one signal
            // several 0/1 series, which would be counted as repeats.
            if (signal.empty() || name == "zel_state" || !snapshot[signal].isNumeric()) continue;
            ++seen[signal];
            // The family holds the decimal the single-precision value stands for: 221.9, not
            // 221.899994; they differ below a float's precision.
            const double expected = snapshot[signal].asDouble() * factor;
            // The relative part allows about 2.2e-4 for 221.9, well above the float's error of
            // about 6e-6. The fixed 1e-9 is for the many registers at 0, where the relative part
            // vanishes.
            EXPECT_NEAR(sample[2].asDouble(), expected, 1e-6 * std::abs(expected) + 1e-9) << signal;
        }
    }
    std::size_t numbers = 0;
    for (const std::string& name : snapshot.getMemberNames())
        if (snapshot[name].isNumeric()) {
            ++numbers;
            // A name no family carried gets a 0 here and fails, and a signal in two families gives
            // 2.
            EXPECT_EQ(seen[name], 1) << name;
        }
    // The fixed number keeps the test from passing on an empty snapshot, where the loop above
    // would check nothing.
    EXPECT_EQ(numbers, 57u);
    EXPECT_EQ(seen.size(), 57u);
}

TEST(Metrics, TheLineAndTheUnitInLabelledFamilies) {
    const Scrape scrape({{7, known_snapshot(), known_stats()}});
    struct Row {
        const char* family;
        std::map<std::string, std::string> labels;
        double value;
        const char* sample = "";  // a histogram's line, where not the family's own
    } rows[] = {
        {"zel_unit_info", {{"port", "/dev/ttyS1"}, {"slave", "3"}}, 1},
        {"zel_unit_state", {{"state", "backing_off"}}, 1},
        {"zel_unit_state", {{"state", "answering"}}, 0},
        {"zel_unit_failed_rounds_in_a_row", {}, 4},
        {"zel_modbus_requests", {}, 70},
        {"zel_modbus_good_responses", {}, 61},
        {"zel_modbus_timeouts", {}, 5},
        {"zel_modbus_exceptions", {{"code", "1"}}, 0},
        {"zel_modbus_exceptions", {{"code", "2"}}, 1},
        {"zel_modbus_exceptions", {{"code", "6"}}, 3},
        {"zel_modbus_bad_frames", {{"kind", "crc"}}, 2},
        {"zel_modbus_bad_frames", {{"kind", "other_slave"}}, 1},
        {"zel_modbus_bad_frames", {{"kind", "truncated"}}, 2},
        {"zel_modbus_bad_frames", {{"kind", "garbage"}}, 0},
        {"zel_modbus_bad_frames", {{"kind", "other_transaction"}}, 3},
        {"zel_rounds_completed", {}, 5},
        {"zel_rounds_abandoned", {}, 2},
        {"zel_last_good_round_timestamp_seconds", {}, 1766300000.25},
        {"zel_last_good_round_age_seconds", {}, 1.5},
        {"zel_data_stale_after_seconds", {}, 3},
        {"zel_line_up", {}, 1},
        {"zel_line_losses", {}, 1},
        {"zel_line_reopen_attempts", {}, 6},
        {"zel_round_duration_seconds", {{"le", "0.05"}}, 0, "zel_round_duration_seconds_bucket"},
        {"zel_round_duration_seconds", {{"le", "0.2"}}, 5, "zel_round_duration_seconds_bucket"},
        {"zel_round_duration_seconds", {{"le", "10"}}, 7, "zel_round_duration_seconds_bucket"},
        {"zel_round_duration_seconds", {{"le", "+Inf"}}, 7, "zel_round_duration_seconds_bucket"},
        {"zel_round_duration_seconds", {}, 2.1875, "zel_round_duration_seconds_sum"},
        {"zel_round_duration_seconds", {}, 7, "zel_round_duration_seconds_count"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family + (row.labels.empty() ? "" : " " + row.labels.begin()->second));
        auto labels = row.labels;
        labels["data_id"] = "7";
        const auto found = scrape.samples(row.family, labels, row.sample);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_DOUBLE_EQ((*found[0])[2].asDouble(), row.value);
    }
    EXPECT_EQ((*scrape.byName.at("zel_round_duration_seconds"))["type"], "histogram");
    EXPECT_EQ(scrape.samples("zel_modbus_exceptions", {}).size(), 5u);  // 1..4 always, and 6
    EXPECT_EQ(scrape.samples("zel_modbus_bad_frames", {}).size(), 9u);
    EXPECT_NE(scrape.text.find("zel_round_duration_seconds_sum{data_id=\"7\"} 2.1875\n"), std::string::npos);

    const auto build = scrape.samples("zel_build_info", {});
    ASSERT_EQ(build.size(), 1u);
    EXPECT_TRUE(std::regex_match((*build[0])[1]["version"].asString(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(std::regex_match((*build[0])[1]["host_api"].asString(), std::regex("[0-9a-f]{12}")));
    EXPECT_FALSE((*build[0])[1]["commit"].asString().empty());
}

// Stale: data, but the last good round older than the stats' stale age, or none since a
// cache was restored. Its signals leave /metrics; its up and stale gauges say why.
TEST(Metrics, StaleDataIsNotExported) {
    struct Row {
        const char* name;
        bool data;
        Json::Value ageMs, staleAfterMs;
        bool exported, stale;
    } rows[] = {
        {"current", true, 1500, 3000, true, false},
        {"just at the limit", true, 3000, 3000, true, false},
        {"older than the limit", true, 3001, 3000, false, true},
        {"rounds only when asked: never stale", true, 600000, Json::Value(), true, false},
        {"from the cache, no round since", true, Json::Value(), 3000, false, true},
        {"no data yet", false, Json::Value(), 3000, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value stats = known_stats();
        stats.removeMember("lastGoodRoundAgeMs");
        stats.removeMember("staleAfterMs");
        if (!row.ageMs.isNull()) stats["lastGoodRoundAgeMs"] = row.ageMs;
        if (!row.staleAfterMs.isNull()) stats["staleAfterMs"] = row.staleAfterMs;
        const Scrape scrape({{7, row.data ? known_snapshot() : Json::Value(), stats}});
        for (const char* family : kSignalFamilies) EXPECT_EQ(scrape.count(family) > 0, row.exported) << family;
        auto value = [&](const char* family) {
            const auto found = scrape.samples(family, {{"data_id", "7"}});
            return found.size() == 1 ? (*found[0])[2].asDouble() : -1.0;
        };
        EXPECT_EQ(value("zel_data_ready"), row.data ? 1 : 0);
        EXPECT_EQ(value("zel_data_stale"), row.stale ? 1 : 0);
        EXPECT_EQ(value("zel_unit_up"), row.exported ? 1 : 0);
        // The alarm points as of the last good round stay, stale or not, once there is data.
        const auto kept = scrape.samples("zel_last_good_round_alarm_active",
                                         {{"data_id", "7"}, {"register", "30048"}, {"bit", "7"}});
        EXPECT_EQ(scrape.count("zel_last_good_round_alarm_active"), row.data ? 56u : 0u);
        EXPECT_EQ(kept.size() == 1 ? (*kept[0])[2].asDouble() : -1.0, row.data ? 1 : -1.0);
        // The line's own figures go on whatever the data.
        EXPECT_EQ(value("zel_modbus_requests"), 70);
    }
}

// Two units: each its own series, the stale one without signals beside the current one.
TEST(Metrics, UnitsAreApart) {
    Json::Value stale = known_stats();
    stale["lastGoodRoundAgeMs"] = 9000;
    // Both stats still say unit 7, so data_id has to come from the number given beside the
    // snapshot. Age 9000 against the stale age of 3000 makes the second unit stale.
    const Scrape scrape({{7, known_snapshot(), known_stats()}, {9, known_snapshot(), stale}});
    EXPECT_EQ(scrape.samples("zel_alarm_active", {{"data_id", "7"}}).size(), 56u);
    EXPECT_EQ(scrape.samples("zel_alarm_active", {{"data_id", "9"}}).size(), 0u);
    EXPECT_EQ(scrape.samples("zel_unit_up", {{"data_id", "9"}}).size(), 1u);
    // No data_id is asked for, so this counts one series per unit: the stale unit keeps its line
    // figures.
    EXPECT_EQ(scrape.samples("zel_modbus_requests", {}).size(), 2u);
    std::set<std::string> families;
    // The text format wants all samples of a family in one group, so two units may not bring the
    // same family twice. byName would hide that, as it keeps only the last family of a name.
    for (const Json::Value& family : scrape.families) EXPECT_TRUE(families.insert(family["name"].asString()).second);
}

}  // namespace
