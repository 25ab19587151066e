// The host holds the live snapshot through command 803 and may change it between rounds:
// members removed, added, replaced by another type, the whole object cleared, emptied or
// swapped. The next round gives every member back with the unit's values and leaves what
// the host added as the host left it; under AddressSanitizer a write through a member the
// object no longer holds is an error of its own.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <json/value.h>
#include "device/zel.h"
#include "signals/snapshot.h"
#include "record_writer.h"
#include "support/fake_clock.h"
#include "standin/DeviceState.h"

namespace {

// What the host itself left in the snapshot: its top-level members and its members
// inside "AlertArray".
struct HostOwn {
    Json::Value top{Json::objectValue};
    Json::Value alerts{Json::objectValue};

    void set(Json::Value& snapshot, const std::string& name, const Json::Value& value) {
        snapshot[name] = value;
        top[name] = value;
    }
    void set_alert(Json::Value& snapshot, const std::string& name, const Json::Value& value) {
        snapshot["AlertArray"][name] = value;
        alerts[name] = value;
    }
};

struct HostEdit {
    const char* name;
    void (*edit)(Json::Value& snapshot, HostOwn& own);
};

void PrintTo(const HostEdit& row, std::ostream* out) { *out << row.name; }

void remove(Json::Value& snapshot, const std::vector<const char*>& names) {
    for (const char* name : names) snapshot.removeMember(name);
}

const HostEdit kEdits[] = {
    {"a_member_removed_and_one_added",
     [](Json::Value& s, HostOwn& own) {
         s.removeMember("室外温度");
         own.set(s, "zz-host", "hello");
     }},
    {"members_removed",
     [](Json::Value& s, HostOwn&) { remove(s, {"开关机", "AlertArray", "更新时间", "模块X-通用报警", "室外温度"}); }},
    {"host_members_added",
     [](Json::Value& s, HostOwn& own) {
         for (int i = 0; i < 20; ++i) own.set(s, "host-" + std::to_string(i), i);
     }},
    {"members_of_another_type",
     [](Json::Value& s, HostOwn&) {
         s["室外温度"] = "warm";
         s["开关机"] = 5;
         s["AlertArray"] = "none";
         s["更新时间"] = Json::Value(Json::objectValue);
         s["更新时间"]["hour"] = 1;
         s["模块X-通用报警"] = Json::Value(Json::arrayValue);
         s["模块X-通用报警"].append(2);
     }},
    {"cleared", [](Json::Value& s, HostOwn&) { s.clear(); }},
    {"set_to_null", [](Json::Value& s, HostOwn&) { s = Json::Value(); }},
    {"cleared_then_a_host_member",
     [](Json::Value& s, HostOwn& own) {
         s.clear();
         own.set(s, "zz-host", 1);
     }},
    // As many members as before, all but one of them the host's: a build that trusts the
    // count or the place of one member writes into the host's.
    {"all_members_but_one_swapped_for_the_hosts",
     [](Json::Value& s, HostOwn& own) {
         int n = 0;
         for (const std::string& name : s.getMemberNames()) {
             if (own.top.isMember(name) || name == "开关机") continue;
             s.removeMember(name);
             own.set(s, "h" + std::to_string(1000 + n), n);
             ++n;
         }
     }},
    {"removed_and_put_back_under_the_same_name",
     [](Json::Value& s, HostOwn&) {
         s.removeMember("室外温度");
         s["室外温度"] = 99;
         s["AlertArray"].removeMember("模块X-火警");
         s["AlertArray"]["模块X-火警"] = "maybe";
     }},
    {"alert_array_members",
     [](Json::Value& s, HostOwn& own) {
         s["AlertArray"].removeMember("模块X-火警");
         s["AlertArray"]["氟泵1故障"] = "yes";
         own.set_alert(s, "zz-alert", true);
     }},
    {"a_copy_of_itself_with_a_host_member",
     [](Json::Value& s, HostOwn& own) {
         s = Json::Value(s);
         own.set(s, "zz-host", "copy");
     }},
    {"swapped_for_another_object",
     [](Json::Value& s, HostOwn& own) {
         Json::Value other(Json::objectValue);
         other["zz-host"] = 2;
         own.top["zz-host"] = 2;
         s.swap(other);
     }},
    {"all_at_once",
     [](Json::Value& s, HostOwn& own) {
         s.removeMember("室外温度");
         own.set(s, "zz-host", "hello");
         s["开关机"] = 7;
         s["AlertArray"].removeMember("模块X-火警");
         own.set_alert(s, "zz-alert", false);
         s.removeMember("更新时间");
         own.set(s, "未知", Json::Value());  // a look-up's null member, as a check pass leaves one
     }},
};

// The names whose values differ between two objects, or that only one of them has.
std::vector<std::string> differing(const Json::Value& got, const Json::Value& expected) {
    std::vector<std::string> names;
    for (const std::string& name : expected.getMemberNames())
        if (!got.isMember(name) || !(got[name] == expected[name])) names.push_back(name);
    for (const std::string& name : got.getMemberNames())
        if (!expected.isMember(name)) names.push_back(name + " (not expected)");
    return names;
}

// A device whose rounds the host may meddle with.
class HostEditRounds : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::value = 1700000000;
        device.clock_ = &fake_clock::now;
    }

    // A completed round with values of its own: a coil, an alarm, a scaled register and an
    // enumeration change every round, so a member left with an older round's value shows.
    void round(int n) {
        put(device.record_, 1, static_cast<unsigned>(n % 2));
        put(device.record_, 10001, static_cast<unsigned>((n + 1) % 2));
        put(device.record_, 30003, static_cast<unsigned>(123 + n));
        put(device.record_, 30112, static_cast<unsigned>(n % 4));
        fake_clock::value += 7;  // the update time's text changes its length now and then
        testing::internal::CaptureStdout();  // "rvSize is 0"
        try {
            device.RoundDone();
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
    }

    Json::Value* snapshot_object() {
        void* address = nullptr;
        int actual = 0;
        testing::internal::CaptureStdout();  // "zel::DeviceIoControl 803"
        const int result = device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, actual);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        return static_cast<Json::Value*>(address);
    }

    zel device;
};

class HostEditTest : public HostEditRounds, public ::testing::WithParamInterface<HostEdit> {};

TEST_P(HostEditTest, NextRoundGivesEveryMemberBackAndLeavesTheHostsOwn) {
    ASSERT_NO_THROW(round(0));
    Json::Value* snapshot = snapshot_object();
    ASSERT_EQ(snapshot, &device.jsonData_);
    HostOwn own;
    for (int n = 1; n <= 3; ++n) {  // the same edit, three rounds in a row
        SCOPED_TRACE(testing::Message() << "round " << n);
        GetParam().edit(*snapshot, own);
        ASSERT_NO_THROW(round(n));

        Json::Value expected;
        signals::assign_snapshot(device.record_, expected);
        for (const std::string& name : own.top.getMemberNames()) expected[name] = own.top[name];
        for (const std::string& name : own.alerts.getMemberNames()) expected["AlertArray"][name] = own.alerts[name];
        EXPECT_EQ(differing(*snapshot, expected), std::vector<std::string>{});
        EXPECT_EQ(differing((*snapshot)["AlertArray"], expected["AlertArray"]), std::vector<std::string>{});
        EXPECT_EQ(snapshot->size(), 157u + own.top.size());
        EXPECT_EQ(snapshot->getMemberNames(), expected.getMemberNames());  // in a fresh snapshot's order
    }
    // A command of the next round gets the same object, whole.
    EXPECT_EQ(snapshot_object(), snapshot);
    EXPECT_EQ((*snapshot)["室外温度"].asDouble(), 12.600000381469727);  // 126 / 10 in single precision
}

// The round's check pass reports to the host while it reads the snapshot. A host that
// changes the object from inside those calls (here: at the first threshold check it takes
// out every member the pass reads) still gets each value as the round built it, and
// nothing is read through a member the object no longer holds.
TEST_F(HostEditRounds, HostCallsOfTheCheckPassMayChangeTheSnapshot) {
    const char* const names[] = {"室外温度", "室内温度", "总回气温度"};
    int n = 0;
    for (const char* name : names) device.aiSignalIdMap_[name] = {"1500000000" + std::to_string(n++), name};
    put(device.record_, 30003, 253);
    put(device.record_, 30050, 221);
    put(device.record_, 30012, 187);
    Json::Value* snapshot = nullptr;
    std::vector<double> checked;
    standin::journal(device).sink = [&](const standin::HostCall& call) {
        if (call.op != "CheckThreshold") return;
        checked.push_back(call.args[2].asDouble());
        if (snapshot == nullptr) return;
        for (const char* name : names) snapshot->removeMember(name);
        for (int i = 0; i < 8; ++i) (*snapshot)["zz-host-" + std::to_string(i)] = i;
    };
    ASSERT_NO_THROW(round(0));
    snapshot = snapshot_object();
    checked.clear();
    ASSERT_NO_THROW(round(1));
    // The check pass goes in name order: 室内 (30050), 室外 (30003), 总回气 (30012); 30003
    // is 124 in round 1.
    EXPECT_EQ(checked, (std::vector<double>{22.100000381469727, 12.399999618530273, 18.700000762939453}));
}

INSTANTIATE_TEST_SUITE_P(Edits, HostEditTest, ::testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<HostEdit>& info) { return std::string(info.param.name); });

}  // namespace
