// What the stand-in keeps beside each device: the record hook on SendSP, which works with
// the journal off (the runner's case), and state of its own for every device.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "host/SPModbus.h"
#include "standin/DeviceState.h"
#include "tests/support/memory_link.h"

namespace {

struct QuietMaster : SPModbus {
    int process_payload(tab_type, unsigned int) override { return 0; }
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}
    int on_error() override { return 0; }
};

struct Handed {
    int dataId;
    std::vector<unsigned char> record;
    bool flag;
};

TEST(RecordHook, GetsEachRecordAsHandedOverWithTheJournalOnOrOff) {
    for (const bool journalOn : {true, false}) {
        QuietMaster device;
        standin::DeviceState& state = standin::state(device);
        state.journal.enabled = journalOn;
        std::vector<Handed> handed;
        state.onSendSP = [&handed](int dataId, const unsigned char* record, unsigned int length, bool flag) {
            handed.push_back({dataId, {record, record + length}, flag});
        };
        const unsigned char first[] = {0x01, 0x00, 0xFE};
        const unsigned char second[] = {0x7F};
        device.SendSP(101, first, sizeof first, true);
        device.SendSP(102, second, sizeof second, false);

        ASSERT_EQ(handed.size(), 2u) << "journal " << journalOn;
        EXPECT_EQ(handed[0].dataId, 101);
        EXPECT_EQ(handed[0].record, (std::vector<unsigned char>{0x01, 0x00, 0xFE}));
        EXPECT_TRUE(handed[0].flag);
        EXPECT_EQ(handed[1].dataId, 102);
        EXPECT_EQ(handed[1].record, std::vector<unsigned char>{0x7F});
        EXPECT_FALSE(handed[1].flag);
        EXPECT_EQ(state.sendSpCount, 2u);
        EXPECT_EQ(state.journal.calls.size(), journalOn ? 2u : 0u);
    }
}

// Two masters side by side: a request outstanding, a counter or a setting of one is not
// the other's.
TEST(StandinState, EachDeviceHasItsOwn) {
    QuietMaster a, b;
    support::MemoryLink linkA, linkB;
    standin::attach(a, &linkA);
    standin::attach(b, &linkB);
    standin::master(b).retries = 4;
    ASSERT_EQ(a.modbus_read_registers(0, 2), 0);
    EXPECT_TRUE(standin::awaiting_response(a));
    EXPECT_FALSE(standin::awaiting_response(b));
    EXPECT_EQ(standin::counters(a).requests, 1u);
    EXPECT_EQ(standin::counters(b).requests, 0u);
    EXPECT_EQ(standin::master(a).retries, 1);
    EXPECT_EQ(linkA.sent, 1u);
    EXPECT_EQ(linkB.sent, 0u);
    standin::master(a).response_timeout();
    EXPECT_EQ(standin::counters(a).timeouts, 1u);
    EXPECT_EQ(standin::counters(b).timeouts, 0u);
}

}  // namespace
