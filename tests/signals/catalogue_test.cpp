// The catalogue's tables checked once, whole: unique names, every source inside the record
// where the record keeps that reference, bits inside their register.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <gtest/gtest.h>
#include "record/record_map.h"
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"
#include "signals/snapshot.h"

namespace {

using namespace signals;

// The last byte of the register values; the time stamp follows.
constexpr int kValuesEnd = static_cast<int>(poll::kBlocksEnd);

// Checks that a table row's stored byte offset agrees with the one the record map gives for its
// register reference, and that all bytes of the value end before the time stamp. The table tests
// below call it with the width their rows read: 1 for a coil byte, 2 for a register, 4 for an
// energy pair. A row whose offset and reference drift apart would otherwise publish another
// register's value under its name.
void expect_source(const char* name, Source source, int width) {
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<int>(source.offset), record::offset_of(source.reference));
    EXPECT_LE(source.offset + width, kValuesEnd);
}

TEST(CatalogueTest, NamesAreUniqueAcrossAllTables) {
    // The set starts with the two members that no table lists, so a table row reusing either name
    // fails as well. This is why 155 rows end as 157 names.
    std::set<std::string> names{kUpdateTimeName, kAlertArrayName};
    int rows = 0;
    auto add = [&](const char* name) {
        // Counted before the insert, so a duplicate still counts as a row while the set stays one
        // short.
        ++rows;
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    };
    for (const auto& row : kCoilStates) add(row.name);
    for (const auto& row : kAlarmPoints) add(row.name);
    for (const auto& row : kHoldingSignals) add(row.name);
    for (const auto& row : kInputSignals) add(row.name);
    for (const auto& row : kFlagBits) add(row.name);
    EXPECT_EQ(rows, 155);
    EXPECT_EQ(names.size(), 157u);
}

TEST(CatalogueTest, CoilsAreCoilBytes) {
    for (const CoilState& row : kCoilStates) {
        EXPECT_GE(row.source.reference, 1);
        EXPECT_LE(row.source.reference, 31);
        expect_source(row.name, row.source, 1);
        // With equal texts the two states of a coil could not be told apart in the output.
        EXPECT_STRNE(row.text0, row.text1) << row.name;
    }
}

TEST(CatalogueTest, AlarmPointsAreInputBytesOrBitsOf30048) {
    for (const AlarmPoint& point : kAlarmPoints) {
        SCOPED_TRACE(point.name);
        // Indexes are checked against an exclusive limit: at most 52 for a discrete input's byte,
        // at most 15 for a bit of the 16-bit register 30048.
        const int limit = point.source == AlarmSource::DiscreteInput ? 53 : 16;
        EXPECT_LT(point.index, limit);
    }
    EXPECT_EQ(static_cast<int>(kReg30048Offset), record::offset_of(30048));
}

TEST(CatalogueTest, RegisterSignalsReadTheirOwnRegisters) {
    auto check = [](const RegisterSignal& row, int first, int last) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(row.source.reference, first);
        EXPECT_LE(row.source.reference, last);
        // An energy value spans two registers. They must lie side by side in the record, because
        // four bytes are read from the first one's offset: 41009 has to sit exactly 2 bytes after
        // 41008.
        const bool energy = row.encoding == Encoding::Energy;
        expect_source(row.name, row.source, energy ? 4 : 2);
        if (energy) {
            EXPECT_EQ(record::offset_of(row.source.reference + 1), row.source.offset + 2);
        }
        // Checked both ways: an enumeration must bring its texts, and any other encoding must have
        // neither a count nor a pointer.
        const bool listed = row.encoding == Encoding::Enumeration;
        EXPECT_EQ(row.texts.count > 0, listed);
        EXPECT_EQ(row.texts.texts != nullptr, listed);
    };
    for (const RegisterSignal& row : kHoldingSignals) check(row, 40001, 49999);
    for (const RegisterSignal& row : kInputSignals) check(row, 30001, 39999);
    EXPECT_EQ(std::size(kHoldingSignals), 20u);
    EXPECT_EQ(std::size(kInputSignals), 39u);
}

// Signed are the measured temperatures and superheats of the input registers, and nothing
// else: no set-point, pressure or current.
TEST(CatalogueTest, OnlyMeasuredTemperaturesAndSuperheatsAreSigned) {
    const std::set<int> expected = {30003, 30004, 30005, 30006, 30007, 30008, 30009, 30011,
                                    30012, 30050, 30111, 30113, 30114, 30115, 30116, 30155};
    // Comparing whole sets catches both a temperature that lost its sign and a register that
    // wrongly gained one. A new signed input signal must be added to the expected list too.
    std::set<int> signedRows;
    for (const RegisterSignal& row : kInputSignals)
        if (row.encoding == Encoding::SignedTenths) signedRows.insert(row.source.reference);
    EXPECT_EQ(signedRows, expected);
    for (const RegisterSignal& row : kHoldingSignals) EXPECT_NE(row.encoding, Encoding::SignedTenths) << row.name;
}

TEST(CatalogueTest, FlagsAreBitsOfInputRegisters) {
    for (const FlagBit& row : kFlagBits) {
        expect_source(row.name, row.source, 2);
        EXPECT_GE(row.source.reference, 30001) << row.name;
        EXPECT_LT(row.bit, 16) << row.name;
    }
    EXPECT_EQ(std::size(kFlagBits), 28u);
}

}  // namespace

namespace {

// What the map file loader calls a text signal is what the snapshot holds as something
// other than a number, member by member, whatever the record holds.
TEST(CatalogueTest, TextSignalsAreTheSnapshotsNonNumbers) {
    // The fills lead to different texts: a coil byte of 0 or 1 gives one of its pair, 0xFF the
    // invalid text. Being text must not depend on which one it is.
    for (const std::uint8_t fill : {0x00, 0x01, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        zel_Data_t record;
        std::memset(&record, fill, sizeof record);
        Json::Value snapshot;
        signals::assign_snapshot(record, snapshot);
        // The expected 100 also adds up from the other side: 155 rows less 59 register signals
        // leave 96 coils, alarms and flags, plus two enumerations, the update time and the alert
        // array.
        int texts = 0;
        for (const std::string& name : snapshot.getMemberNames()) {
            EXPECT_EQ(signals::holds_text(name), !snapshot[name].isNumeric()) << name;
            texts += signals::holds_text(name);
        }
        EXPECT_EQ(texts, 157 - 57);  // 20 + 39 set-points and measurements, two of them texts
    }
    for (const char* other : {"", "未知信号", "AlertArray ", "alertarray", "模块X-风机1故障x"})
        EXPECT_FALSE(signals::holds_text(other)) << other;
}

}  // namespace

namespace {

// Gives the first row with this reference, or nullptr if neither table has it. The order of the
// two searches does not matter, since holding references start at 40001 and input references end
// at 39999. The pointer leads into the tables themselves.
const RegisterSignal* register_signal(int reference) {
    for (const RegisterSignal& row : kHoldingSignals)
        if (row.source.reference == reference) return &row;
    for (const RegisterSignal& row : kInputSignals)
        if (row.source.reference == reference) return &row;
    return nullptr;
}

}  // namespace

// The unit column: a state is an enumeration and nothing else is; what counts up is a
// counter; each quantity's family named once, in the base unit's convention.
TEST(CatalogueTest, EachRegisterSignalHasAQuantityFitForItsEncoding) {
    auto check = [](const RegisterSignal& row) {
        SCOPED_TRACE(row.name);
        // An equality of two conditions, so it fails for a state with a numeric encoding as well
        // as for an enumeration carrying a physical unit.
        EXPECT_EQ(row.quantity == Quantity::State, row.encoding == Encoding::Enumeration);
        const QuantityRow& quantity = quantity_row(row.quantity);
        // The row found must name the quantity asked for; a lookup landing on a neighbour would
        // publish the wrong unit.
        EXPECT_EQ(quantity.quantity, row.quantity);
        if (quantity.type == FamilyType::Counter) {
            EXPECT_NE(row.encoding, Encoding::Tenths);  // counts: whole, or the meter's hundredths
        }
    };
    for (const RegisterSignal& row : kHoldingSignals) check(row);
    for (const RegisterSignal& row : kInputSignals) check(row);

    std::set<std::string> families;
    for (const QuantityRow& row : kQuantities) {
        const std::string family = row.family;
        SCOPED_TRACE(family);
        EXPECT_TRUE(families.insert(family).second);
        EXPECT_EQ(family.rfind("zel_", 0), 0u);
        EXPECT_EQ(family.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        // The length is tested first because size() - 6 is unsigned and would wrap for a shorter
        // name, making compare throw. The name must also have something before "_total".
        const bool total = family.size() > 6 && family.compare(family.size() - 6, 6, "_total") == 0;
        EXPECT_EQ(total, row.type == FamilyType::Counter);
        EXPECT_GE(row.toBase, 1u);
        EXPECT_STRNE(row.help, "");
    }

    // Symbol and family differ on purpose: the symbol is the unit the value is shown in, the
    // family names the base unit. Energy is shown in kWh but its family says joules, pressure in
    // bar but pascals.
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
        const RegisterSignal* signal = register_signal(row.reference);
        // Must be an ASSERT: the pointer is dereferenced on the next line.
        ASSERT_NE(signal, nullptr);
        EXPECT_STREQ(quantity_row(signal->quantity).symbol, row.symbol);
        EXPECT_STREQ(quantity_row(signal->quantity).family, row.family);
    }
}
