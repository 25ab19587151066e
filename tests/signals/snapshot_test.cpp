// The snapshot's shape against the documented list of members: names byte for byte, the
// values of an all-zero record, and each signal taken from its own source.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include "device/zel.h"
#include "record_writer.h"
#include "snapshot_fixture.h"

namespace {

using snapshot_fixture::Fixture;
using snapshot_fixture::Member;

std::set<std::string> names_of(const Json::Value& object) {
    const auto names = object.getMemberNames();
    return {names.begin(), names.end()};
}

// A freshly constructed device builds on its first request.
Json::Value build(const zel_Data_t& record) {
    zel device;
    device.record_ = record;
    device.GenJsonData();
    return device.jsonData_;
}

void expect_document(const Json::Value& actual, const Json::Value& expected) {
    ASSERT_TRUE(actual.isObject());
    EXPECT_EQ(names_of(actual), names_of(expected));
    EXPECT_EQ(names_of(actual["AlertArray"]), names_of(expected["AlertArray"]));
    for (const std::string& name : expected.getMemberNames()) {
        // Value and type: numbers are doubles, states are texts.
        EXPECT_EQ(actual[name], expected[name]) << name << ": " << actual[name].toStyledString();
        EXPECT_EQ(actual[name].type(), expected[name].type()) << name;
    }
}

TEST(SnapshotTest, AllZeroRecordGivesTheDocumentedValues) {
    const Fixture& fixture = snapshot_fixture::load();
    ASSERT_EQ(fixture.members.size(), 157u);
    ASSERT_EQ(fixture.alerts.size(), 56u);
    expect_document(build(zel_Data_t{}), fixture.zero_document());
}

// Whatever the record holds, the member set stays: 157 members, 56 in "AlertArray".
TEST(SnapshotTest, MemberSetDoesNotDependOnTheRecord) {
    const Fixture& fixture = snapshot_fixture::load();
    const Json::Value expected = fixture.zero_document();
    for (std::uint8_t fill : {0x01, 0x5A, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        zel_Data_t record;
        std::memset(record::bytes(record), fill, record::kSize);
        const Json::Value snapshot = build(record);
        EXPECT_EQ(names_of(snapshot), names_of(expected));
        EXPECT_EQ(names_of(snapshot["AlertArray"]), names_of(expected["AlertArray"]));
        if (fill != 0xFF) continue;
        for (const std::string& name : fixture.alerts)  // every input byte and bit is set
            EXPECT_TRUE(snapshot["AlertArray"][name].asBool()) << name;
    }
}

// Bit of a source ("30157.5"); a probe of a whole register writes 1, which is bit 0.
int bit_of(const std::string& source) {
    const auto dot = source.find('.');
    return dot == std::string::npos ? -1 : std::stoi(source.substr(dot + 1));
}

// Rows that a probe at this row's source moves: the rows of the same register that read
// it whole or read the probed bit. Coil and input bytes are their own rows only.
std::set<std::string> moved_by(const Member& probed, const std::vector<Member>& members) {
    const int probedBit = std::max(bit_of(probed.source), 0);
    std::set<std::string> names;
    for (const Member& m : members) {
        if (m.source.substr(0, 5) != probed.source.substr(0, 5)) continue;
        const int bit = bit_of(m.source);
        if (bit < 0 || bit == probedBit) names.insert(m.name);
    }
    return names;
}

// One record per signal, all zero but a probe at the signal's documented source: the
// members that change are exactly those of that source, so no signal reads another's bytes.
TEST(SnapshotTest, EachSignalReadsItsOwnSource) {
    const Fixture& fixture = snapshot_fixture::load();
    const Json::Value zero = fixture.zero_document();
    std::set<std::string> alerts(fixture.alerts.begin(), fixture.alerts.end());
    for (const Member& m : fixture.members) {
        if (m.source == "-") continue;
        SCOPED_TRACE(m.name + " at " + m.source);
        zel_Data_t record{};
        const int reference = std::stoi(m.source.substr(0, 5));
        put(record, reference, 1u << std::max(bit_of(m.source), 0));
        const Json::Value snapshot = build(record);

        std::set<std::string> changed, changedAlerts;
        for (const std::string& name : zero.getMemberNames())
            if (name != "AlertArray" && snapshot[name] != zero[name]) changed.insert(name);
        for (const std::string& name : fixture.alerts)
            if (snapshot["AlertArray"][name].asBool()) changedAlerts.insert(name);

        const std::set<std::string> expected = moved_by(m, fixture.members);
        EXPECT_EQ(changed, expected);
        std::set<std::string> expectedAlerts;
        std::set_intersection(expected.begin(), expected.end(), alerts.begin(), alerts.end(),
                              std::inserter(expectedAlerts, expectedAlerts.begin()));
        EXPECT_EQ(changedAlerts, expectedAlerts);
    }
}

// Look-ups by other names leave null members; a rebuild keeps them and assigns the rest.
TEST(SnapshotTest, RebuildKeepsMembersAddedByLookUps) {
    zel device;
    device.GenJsonData();
    device.jsonData_["not a signal"];
    put(device.record_, 30003, 253);
    device.lastUpdate_ += boost::posix_time::seconds(1);  // the next round
    device.GenJsonData();
    EXPECT_EQ(device.jsonData_.size(), 158u);
    EXPECT_TRUE(device.jsonData_.isMember("not a signal"));
    EXPECT_TRUE(device.jsonData_["not a signal"].isNull());
    EXPECT_DOUBLE_EQ(device.jsonData_["室外温度"].asDouble(), 25.299999237060547);
}

}  // namespace
