// A round handed to zel-host's history store goes into the writer's queue on the line's
// thread without an allocation: the queue's room is kept from one commit to the next, and
// a round no longer costs a block of its own that the writer's thread frees later.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <json/reader.h>
#include "record/record_map.h"
#include "record/zel_Data_t.h"
#include "support/alloc_counter.h"
#include "reader.h"
#include "writer.h"

namespace {

using namespace zelhost::history;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(HistoryAllocations, ARoundIntoTheQueueAllocatesNothingAndEveryRoundIsKept) {
    char name[] = "/tmp/zel-history-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path dir = name;
    {
        Settings settings;
        settings.directory = dir.string();
        // No commit while the rounds are counted: the writer's thread stays asleep.
        settings.commitSeconds = kMaxCommitSeconds;
        Writer writer(settings, [](const std::string&) {});
        writer.open();

        zel_Data_t record{};
        const std::int64_t start = (now_ms() - 3'600'000) / 1000 * 1000;
        constexpr int kRounds = 200;  // a commit interval of 20 units a round a second
        const unsigned long news = alloc_counter::allocations();
        const unsigned long blocks = alloc_counter::heap_allocations();
        for (int i = 0; i < kRounds; ++i) {
            record::put_le16(record, static_cast<std::size_t>(record::offset_of(30003)), static_cast<std::uint16_t>(i));
            writer.round(1, start + i * 1000LL, record::bytes(record), 3000);
        }
        EXPECT_EQ(alloc_counter::allocations() - news, 0u);
        if (alloc_counter::counts_heap()) {
            EXPECT_EQ(alloc_counter::heap_allocations() - blocks, 0u);
        }
        writer.close();

        // Every round was kept, in order.
        Reader reader(writer.path(), writer.generation());
        const Answer answer = reader.request(
            "history", {{"signal", "室外温度"}, {"from", seconds_text(start)}, {"to", seconds_text(start + kRounds * 1000LL)}});
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(answer.body, parsed));
        const Json::Value& points = parsed["series"][0]["points"];
        ASSERT_EQ(points.size(), static_cast<Json::ArrayIndex>(kRounds));
        for (int i = 0; i < kRounds; ++i) EXPECT_DOUBLE_EQ(points[i][1].asDouble(), static_cast<float>(i) / 10.0f) << i;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
