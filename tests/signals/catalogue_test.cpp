// The catalogue's tables checked once, whole: unique names, every source inside the record
// where the record keeps that reference, bits inside their register.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <gtest/gtest.h>
#include "record/record_map.h"
#include "record_writer.h"
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"
#include "signals/snapshot.h"

namespace {

using namespace signals;

// The last byte of the register values; the time stamp follows.
constexpr int kValuesEnd = static_cast<int>(poll::kBlocksEnd);

// The offset against the record's documented layout (the tests' own), not the code's map
// that the table's offsets are worked out from.
void expect_source(const char* name, Source source, int width) {
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<std::size_t>(source.offset), record_writer::offset_of(source.reference));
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
        const int limit = point.source == AlarmSource::DiscreteInput ? 53 : 16;
        EXPECT_LT(point.index, limit);
    }
    EXPECT_EQ(static_cast<int>(kReg30048Offset), 216);  // bytes 216 and 217 of the record
}

TEST(CatalogueTest, RegisterSignalsReadTheirOwnRegisters) {
    auto check = [](const RegisterSignal& row, int first, int last) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(row.source.reference, first);
        EXPECT_LE(row.source.reference, last);
        const bool energy = row.encoding == Encoding::Energy;
        expect_source(row.name, row.source, energy ? 4 : 2);
        if (energy) {
            EXPECT_EQ(record_writer::offset_of(row.source.reference + 1), row.source.offset + 2u);
        }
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


