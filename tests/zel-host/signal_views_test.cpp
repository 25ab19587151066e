// The runner's views of a unit's signals: rows in register order with their raw values, the
// terminal and alarm tables, the heading that says how old the data is, the watch's changes.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <set>
#include <json/reader.h>
#include "runner_support.h"
#include "signal_rows.h"
#include "decimal_text.h"
#include "presentation.h"
#include "text_table.h"
#include "watch.h"

namespace {

using zelhost::SignalRow;

// Low byte first: 0x1234 at offset 114 leaves 0x34 in byte 114 and 0x12 in byte 115. Nothing
// checks the range, so offset + 1 must lie inside the record.
void put16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<std::uint8_t>(value & 0xFF);
    record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
// value: text that does not parse is reported, and the test goes on with whatever was read.
Json::Value json(const char* text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// Reference "30048.1" as (30048, 1), "30003" as (30003, -1).
std::pair<int, int> parsed_reference(const std::string& reference) {
    // Without a dot, find gives npos and substr(0, npos) is the whole reference. The -1 then sorts
    // a register's word just before its bit 0. An empty reference would make stoi throw, so the
    // caller skips those rows first.
    const std::size_t dot = reference.find('.');
    return {std::stoi(reference.substr(0, dot)), dot == std::string::npos ? -1 : std::stoi(reference.substr(dot + 1))};
}

// The first row of that name, or nullptr. The pointer leads into the caller's vector and is good
// only while that vector lives unchanged.
const SignalRow* row_named(const std::vector<SignalRow>& rows, const std::string& name) {
    for (const SignalRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// gtest builds this fixture anew for each test. The member initializers below run before the
// constructor's body, so the record already has its 411 zero bytes when the body writes into it.
struct SignalRows : ::testing::Test {
    SignalRows() {
        // Offsets from the record layout: coils from byte 4, inputs from 35, 40007.. from 88,
        // 41001.. from 100, 30003.. from 146, 30031.. from 182, 30066.. from 236, 30155.. from 352.
        record[4] = 1;                    // 00001
        // Coils and inputs take one byte each, registers two: 10002 is at 35 + 1 = 36, while 41008
        // is at 100 + 2 * 7 = 114 and 30048 at 182 + 2 * 17 = 216.
        record[36] = 1;                   // 10002
        put16(record, 88, 125);           // 40007
        put16(record, 114, 0x1234);       // 41008
        put16(record, 116, 0x5678);       // 41009
        put16(record, 146, 253);          // 30003
        put16(record, 216, 0x0081);       // 30048: bits 0 and 7
        put16(record, 236, 254);          // 30066
        put16(record, 356, 0x0002);       // 30157: bit 1
    }
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(411, 0);
    // The snapshot is written by hand, not decoded from the record, so a test can tell which of
    // the two a row's field came from. 25.299999237060547 is what 25.3 in single precision becomes
    // as a double.
    Json::Value snapshot = json(R"({"室外温度": 25.299999237060547, "开关机": "开机", "模块X-风机1故障": "告警",
        "模块X-风机2故障": "正常", "更新时间": "2024-3-5 7:4:9", "extra": 1,
        "AlertArray": {"模块X-风机1故障": true, "模块X-风机2故障": false}})");
};

// Raw values come from the record and alarm states from the snapshot: 30048.0 has its raw bit set
// by 0x0081 yet is expected inactive, since the snapshot says nothing of it. An enumeration bit
// such as 30157.1 is no alarm even when set.
TEST_F(SignalRows, CarryReferenceRawAndScaleFromTheRecord) {
    const std::vector<SignalRow> rows = zelhost::signal_rows(snapshot, record);
    const struct {
        const char* name;
        const char* reference;
        std::vector<std::uint16_t> raw;
        const char* scale;
        bool alarm, active;
    } cases[] = {
        {"开关机", "00001", {1}, "", false, false},
        {"模块X-风机1故障", "10002", {1}, "", true, true},
        {"模块X-风机2故障", "10003", {0}, "", true, false},
        {"室外温度", "30003", {253}, "/10 signed", false, false},
        {"模块X-风机运行电流", "30066", {254}, "/100", false, false},
        {"模块X-压缩机1驱动过流", "30048.0", {1}, "", true, false},
        {"模块X-压缩机1驱动欠压或者缺相", "30048.1", {0}, "", true, false},
        {"模块X-压缩机1驱动通讯故障", "30048.7", {1}, "", true, false},
        {"模块X-压机1限频状态-强制降频每秒2hz", "30157.1", {1}, "", false, false},
        {"模块X-压机1限频状态-限频停机", "30157.0", {0}, "", false, false},
        {"当前冷源模式", "30112", {0}, "", false, false},
        {"制冷出液温度设定值", "40007", {125}, "/10", false, false},
        {"有功总电能-选配(32位,格式2_1_4_3)", "41008", {0x1234, 0x5678}, "2-1-4-3 /100", false, false},
        {"更新时间", "", {}, "", false, false},
        {"extra", "", {}, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignalRow* row = row_named(rows, c.name);
        // Ends the test here, before the checks below would dereference a null row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->reference, c.reference);
        EXPECT_EQ(row->raw, c.raw);
        EXPECT_EQ(row->scale, c.scale);
        EXPECT_EQ(row->alarm, c.alarm);
        EXPECT_EQ(row->active, c.active);
    }
    // The row keeps the snapshot's value unrounded; shortening it to 25.3 is left to the table.
    EXPECT_EQ(row_named(rows, "室外温度")->value, snapshot["室外温度"]);
    // AlertArray is a member of the snapshot but gets no row of its own, unlike "extra", which is
    // listed without a reference.
    EXPECT_TRUE(row_named(rows, "AlertArray") == nullptr);
    // A member the snapshot lacks is shown as missing, not as a value.
    EXPECT_TRUE(row_named(rows, "室内温度")->value.isNull());
}

TEST_F(SignalRows, ComeInRegisterOrderWithTheOthersLast) {
    const std::vector<SignalRow> rows = zelhost::signal_rows(snapshot, record);
    std::set<std::string> names;
    std::size_t withReference = 0;
    // Lower than any reference, so the first row passes the strict comparison too.
    std::pair<int, int> previous{0, -1};
    for (const SignalRow& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (row.reference.empty()) continue;
        // The count so far equals the row's index only while no row without a reference has come
        // before it.
        EXPECT_EQ(withReference, static_cast<std::size_t>(&row - &rows[0])) << "a register after the others: " << row.name;
        ++withReference;
        const std::pair<int, int> at = parsed_reference(row.reference);
        // Pairs of numbers compare register first, then bit: (30048, -1) < (30048, 0) < (30048,
        // 1). Compared as text, bit 10 would come before bit 2. Strictly less also rules out a
        // reference listed twice.
        EXPECT_LT(previous, at) << row.reference;
        previous = at;
    }
    // The 155 signals of the tables, then the two members of no register, by name.
    EXPECT_EQ(withReference, 155u);
    // ASSERT, because the fixed indexes 155 and 156 are read below.
    ASSERT_EQ(rows.size(), 157u);
    EXPECT_EQ(rows[0].reference, "00001");
    EXPECT_EQ(rows[155].name, "extra");
    EXPECT_EQ(rows[156].name, "更新时间");
    // Status word first, then its bits.
    const auto word = std::find_if(rows.begin(), rows.end(), [](const SignalRow& r) { return r.reference == "30048"; });
    ASSERT_NE(word, rows.end());
    EXPECT_EQ((word + 1)->reference, "30048.0");
}

// Only a record of exactly 411 bytes is read: one byte short or one too many gives no raw values
// at all, not those that would still fit. The bytes are filled with 1 so that a value read by
// mistake is not empty or zero by chance.
TEST_F(SignalRows, HaveNoRawValuesWithoutAWholeRecord) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{410}, std::size_t{412}}) {
        SCOPED_TRACE(size);
        for (const SignalRow& row : zelhost::signal_rows(snapshot, std::vector<std::uint8_t>(size, 1)))
            EXPECT_TRUE(row.raw.empty()) << row.name;
    }
}

TEST_F(SignalRows, TheEnergyCountTakesTwoRegisters) {
    const std::vector<SignalRow> rows = zelhost::signal_rows(snapshot, record);
    ASSERT_EQ(rows.size(), 157u);
    const SignalRow* energy = nullptr;
    for (const SignalRow& row : rows)
        if (row.reference == "41008") energy = &row;
    ASSERT_NE(energy, nullptr);
    EXPECT_EQ(energy->name, "有功总电能-选配(32位,格式2_1_4_3)");
    EXPECT_TRUE(energy->value.isNull());
    // 0x1234 and 0x5678 in decimal, in register order and not joined: the scale text tells the
    // reader how they combine.
    EXPECT_EQ(energy->raw, (std::vector<std::uint16_t>{4660, 22136}));
    EXPECT_EQ(energy->scale, "2-1-4-3 /100");
    EXPECT_FALSE(energy->alarm);
    EXPECT_FALSE(energy->active);
}

// 40009 holds a code for the baud rate: the table shows the code beside the rate and every
// code its set-point writes; a set-point that holds a number has no list.
TEST_F(SignalRows, ASetpointThatHoldsACodeListsTheCodes) {
    const std::vector<SignalRow> rows = zelhost::signal_rows(snapshot, record);
    std::map<std::string, const SignalRow*> byReference;
    // Rows without a reference all land on the empty key, the last one winning; that key is not
    // looked up. The pointers need rows to stay as it is.
    for (const SignalRow& row : rows) byReference[row.reference] = &row;
    // Checked first because operator[] on a missing key would insert a null pointer, which the
    // lines below would dereference.
    ASSERT_TRUE(byReference.count("40009") && byReference.count("40007"));
    EXPECT_TRUE(byReference["40007"]->codes.empty());
    const SignalRow& baud = *byReference["40009"];
    ASSERT_EQ(baud.raw.size(), 1u);
    const std::string line = test::lines(zelhost::signal_table({baud}))[0];
    const std::string tail = "raw " + std::to_string(baud.raw[0]) +
                             " | ZEL_AO_40009 writes the code: 0 1200, 1 2400, 2 4800, 3 9600, 4 19200, 5 38400, 6 57600";
    // Compares the end of the line only. The min keeps the subtraction from wrapping below zero
    // when the line is shorter than the expected tail; the whole line is compared then.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
}

// Rows without a snapshot or record behind them, so the tables and the watch are tested alone.
// Other tests address these rows by index, so their order matters. The -1 goes with text values; 1
// goes with the number shown to one decimal.
std::vector<SignalRow> hand_rows() {
    std::vector<SignalRow> rows(4);
    rows[0] = {"00001", "开关机", "开机", {1}, "", false, false, -1, "", "", {}};
    rows[1] = {"10002", "模块X-风机1故障", "告警", {1}, "", true, true, -1, "", "", {}};
    rows[2] = {"30003", "室外温度", 25.299999237060547, {253}, "/10", false, false, 1, "°C", "", {}};
    rows[3] = {"", "更新时间", "2024-3-5 7:4:9", {}, "", false, false, -1, "", "", {}};
    return rows;
}

// A Chinese character fills two columns but three UTF-8 bytes, so padding goes by columns: the
// longest name is 15 wide, and 开关机, 6 wide, gets 11 spaces to reach 15 + 2. The update time, 14
// wide, has no raw value after it and does not widen the value column.
TEST(SignalTable, AlignsByDisplayWidthWithRawBesideScaled) {
    const std::vector<std::string> lines = test::lines(zelhost::signal_table(hand_rows()));
    const std::vector<std::string> expected = {
        "  00001  开关机           开机     raw 1",
        "! 10002  模块X-风机1故障  告警     raw 1",
        "  30003  室外温度         25.3 °C  raw 253 /10",
        "         更新时间         2024-3-5 7:4:9",
    };
    EXPECT_EQ(lines, expected);
}

// A name that carries its register's whole bit legend stands out of line rather than
// pushing every value to the right.
TEST(SignalTable, ANameWithABitLegendDoesNotWidenTheNameColumn) {
    std::vector<SignalRow> rows = hand_rows();
    const std::string legend = "模块X-压缩机1驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载)";
    rows.insert(rows.begin() + 2, SignalRow{"30048", legend, 129, {129}, "", false, false, 0, "", "", {}});
    const std::vector<std::string> lines = test::lines(zelhost::signal_table(rows));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  00001  开关机           开机     raw 1");
    EXPECT_EQ(lines[2].rfind("  30048  " + legend + "  129", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "  30003  室外温度         25.3 °C  raw 253 /10");
}

// Rows that are no alarm are dropped, and the columns are sized from the rows left: 30048.7 is 7
// wide, so 10002 gets 4 spaces. The mark and the state word agree with the active flag.
TEST(SignalTable, AlarmsAloneWithTheirState) {
    std::vector<SignalRow> rows = hand_rows();
    rows.push_back({"30048.7", "模块X-压缩机1驱动通讯故障", "正常", {0}, "", true, false, -1, "", "", {}});
    const std::vector<std::string> expected = {
        "! 10002    模块X-风机1故障            alarm",
        "  30048.7  模块X-压缩机1驱动通讯故障  normal",
    };
    EXPECT_EQ(test::lines(zelhost::alarm_table(rows)), expected);
}

TEST(DataNote, SaysWhetherThereIsDataHowOldItIsAndWhereTheUnitStands) {
    const struct {
        const char* name;
        zelhost::DataFacts facts;
        bool portDown;
        bool hasData;
        const char* note;
        const char* state;
    } cases[] = {
        {"no round", {0, 0, 0, false}, false, false, ": no data yet (数据未就绪): no round completed", "noRoundYet"},
        {"never answered", {0, 0, 2, false}, false, false, ": no data yet (数据未就绪): no round completed",
         "neverAnswered"},
        {"cache only", {0, 0, 2, true}, false, true, ": restored from the cache, no round completed yet",
         "neverAnswered"},
        {"answering", {5, 0.2, 0, false}, false, true, "", "answering"},
        {"failing since", {5, 12.34, 3, false}, false, true, ": last good round 12.3 s ago, 3 rounds failed since",
         "notAnswering"},
        {"one failure", {5, 1.06, 1, true}, false, true, ": last good round 1.1 s ago, 1 round failed since",
         "notAnswering"},
        // The port says why, before what the unit did.
        {"port down", {5, 3.0, 1, false}, true, true, ": last good round 3.0 s ago, 1 round failed since", "portDown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A completed round or a restored cache is enough to have data, however many rounds failed
        // since. Once a round has completed, the cache no longer shows in the note, as in "one
        // failure".
        EXPECT_EQ(zelhost::has_data(c.facts), c.hasData);
        EXPECT_EQ(zelhost::data_note(c.facts), c.note);
        // The port's state is passed to unit_state alone: with the port down, the note still reads
        // as for a unit that failed its round.
        EXPECT_STREQ(zelhost::unit_state(c.facts, c.portDown), c.state);
    }
}

TEST(Watch, OneLinePerChangedValueOrAlarmState) {
    // Both sides start from the same rows and one row is altered, so a single line at most is
    // expected. The row without a reference, the update time, changes with no line: otherwise each
    // round would print one.
    const std::vector<SignalRow> before = hand_rows();
    const struct {
        const char* name;
        std::size_t row;
        Json::Value value;
        bool active;
        std::vector<std::string> changes;
    } cases[] = {
        {"nothing changed", 0, "开机", false, {}},
        {"a value", 2, 30.0, false, {"30003 室外温度 25.3 °C → 30.0 °C"}},
        {"a text", 0, "关机", false, {"00001 开关机 开机 → 关机"}},
        {"an alarm cleared", 1, "正常", false, {"10002 模块X-风机1故障 告警 → 正常 cleared"}},
        {"the update time", 3, "2024-3-5 7:4:10", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SignalRow> after = before;
        // Value and alarm state are set together, and the change is still one line, with "cleared"
        // at its end.
        after[c.row].value = c.value;
        after[c.row].active = c.active;
        EXPECT_EQ(zelhost::signal_changes(before, after), c.changes);
    }
    // Raised, and a signal that was missing before.
    std::vector<SignalRow> earlier = before;
    earlier[1].value = "正常";
    earlier[1].active = false;
    // Erased last, since it shifts the indexes used above. The later rows now stand one place off,
    // yet only two lines are expected, so rows cannot be paired by position. The missing row reads
    // as null.
    earlier.erase(earlier.begin());
    const std::vector<std::string> raised = {"00001 开关机 null → 开机", "10002 模块X-风机1故障 正常 → 告警 raised"};
    EXPECT_EQ(zelhost::signal_changes(earlier, before), raised);
    // Four rows less the update time.
    EXPECT_EQ(zelhost::watched_count(before), 3u);
}

}  // namespace

namespace {

// A value's own digits, times a unit's conversion: the single-precision quotients read as
// the decimals they stand for, conversions exact on them.
TEST(DecimalText, TheDigitsOfTheEncodingInTheUnitAskedFor) {
    // The value is first rounded to its own decimals and only then converted: 15.300000190734863
    // bar reads as 15.3 and gives 1530000 Pa, where a direct product would carry the error along.
    // 3054198.96 kWh is 305419896 hundredths, times 36000 is 10995116256000 J, well past 32 bits.
    // Trimming drops zeros after the point only: 18.0 becomes 18, but 8750 keeps its last zero.
    const struct {
        double value;
        int decimals;
        std::uint32_t factor;
        bool trim;
        const char* text;
    } cases[] = {
        {25.299999237060547, 1, 1, false, "25.3"},      // 253 / 10 in single precision
        {12.340000152587891, 2, 1, false, "12.34"},     // 1234 / 100
        {6553.5, 1, 1, false, "6553.5"},                // 65535 / 10
        {18.0, 1, 1, false, "18.0"},
        {18.0, 1, 1, true, "18"},
        {0.0, 2, 1, false, "0.00"},
        {0.05000000074505806, 2, 1, false, "0.05"},     // 5 / 100: a zero after the point kept
        {8.75, 2, 1000, true, "8750"},                  // kW to W
        {15.300000190734863, 1, 100000, true, "1530000"},  // bar to Pa
        {3054198.96, 2, 3600000, true, "10995116256000"},  // kWh to J
        {42949672.95, 2, 1, false, "42949672.95"},      // the largest energy count
        {2.5399999618530273, 2, 1, true, "2.54"},
        {65535, 0, 1, false, "65535"},
        {std::nan(""), 1, 1, false, "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zelhost::decimal_text(c.value, c.decimals, c.factor, c.trim), c.text);
    }
}

}  // namespace

namespace {

// Each quantity's family named once, in the base unit's convention; what counts up is a
// counter. (That every register signal has one quantity, a state exactly for an
// enumeration, is checked where the table is compiled.)
TEST(Presentation, EachRegisterSignalHasAQuantityFitForItsEncoding) {
    using namespace zelhost;
    signals::for_each_signal(signals::Overloaded{[](signals::Table, const signals::RegisterSignal& row) {
                                                     // Overload resolution picks this lambda for register
                                                     // signals; rows of other types go to the generic one
                                                     // below, which does nothing.
                                                     SCOPED_TRACE(row.name);
                                                     if (quantity_of(row).type == FamilyType::Counter) {
                                                         // counts: whole, or the meter's hundredths
                                                         EXPECT_NE(row.encoding, signals::Encoding::Tenths);
                                                     }
                                                 },
                                                 [](signals::Table, const auto&) {}});

    std::set<std::string> families;
    for (const QuantityRow& row : kQuantities) {
        const std::string family = row.family;
        SCOPED_TRACE(family);
        // insert reports false for a family already seen, so two quantities cannot share one name.
        EXPECT_TRUE(families.insert(family).second);
        EXPECT_EQ(family.rfind("zel_", 0), 0u);
        EXPECT_EQ(family.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        // The size is tested first: for a shorter name, size() - 6 would wrap around and compare
        // would throw.
        const bool total = family.size() > 6 && family.compare(family.size() - 6, 6, "_total") == 0;
        // Checked both ways: a counter must end in _total, and nothing else may.
        EXPECT_EQ(total, row.type == FamilyType::Counter);
        // A factor of 0 would turn every converted value into 0.
        EXPECT_GE(row.toBase, 1u);
        EXPECT_STRNE(row.help, "");
    }

    // The symbol is the unit people read, the family names the base unit: 41007 is shown in kW but
    // exported in watts. A temperature difference is in K, not °C, as it has no zero point to
    // shift.
    const struct {
        int reference;
        const char* symbol;
        const char* family;
    } rows[] = {
        {30003, "°C", "zel_temperature_celsius"},       {40007, "°C", "zel_temperature_setpoint_celsius"},
        {30113, "K", "zel_temperature_difference_kelvin"}, {30019, "bar", "zel_pressure_pascals"},
        {41001, "V", "zel_voltage_volts"},              {30066, "A", "zel_current_amperes"},
        {41007, "kW", "zel_power_watts"},               {41008, "kWh", "zel_energy_joules_total"},
        {30086, "Hz", "zel_frequency_hertz"},           {30047, "", "zel_compressor_speed"},
        {30048, "", "zel_status_word"},                 {30112, "", "zel_state"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reference);
        const signals::RegisterSignal* signal = signals::register_signal_at(row.reference);
        ASSERT_NE(signal, nullptr);
        EXPECT_STREQ(quantity_of(*signal).symbol, row.symbol);
        EXPECT_STREQ(quantity_of(*signal).family, row.family);
    }
}

// A set-point or relay command writes the member of its own register, each a different one.
TEST(Presentation, SetpointsAndRelaysWriteTheirOwnRegistersMember) {
    // One set for both tables, so a set-point and a relay cannot share a member either. It holds
    // strings, so names are compared by their text and not by pointer.
    std::set<std::string> names;
    for (const control::SetpointRow& row : control::kSetpoints) {
        SCOPED_TRACE(row.signalId);
        EXPECT_TRUE(names.insert(zelhost::snapshot_signal(row)).second);
    }
    for (const control::RelayRow& row : control::kRelays) {
        SCOPED_TRACE(row.reference);
        EXPECT_TRUE(names.insert(zelhost::snapshot_signal(row)).second);
    }
    EXPECT_EQ(names.size(), std::size(control::kSetpoints) + std::size(control::kRelays));
    // These two tie table positions to members, so reordering either table can fail here even when
    // each command still writes its own register.
    EXPECT_STREQ(zelhost::snapshot_signal(control::kSetpoints[0]), "制冷出液温度设定值");
    EXPECT_STREQ(zelhost::snapshot_signal(control::kRelays[1]), "模块X-手自动使能");
}

}  // namespace
