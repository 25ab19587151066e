// The adapter's echo of a request, as the line reads it: taken off in any split, a byte
// that differs a collision; without serial.localEcho only a read request heard back as it
// went out is noted.
#include <gtest/gtest.h>
#include <vector>
#include "standin/RequestEcho.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kRead{0x01, 0x03, 0x00, 0x06, 0x00, 0x04, 0xA4, 0x08};   // holding 40007..40010
const Bytes kWrite{0x01, 0x06, 0x00, 0x06, 0x00, 0x78, 0x69, 0xE9};  // 40007 = 120
const Bytes kAnswer{0x01, 0x03, 0x08, 0x00, 0xB4, 0x00, 0x14, 0x00, 0x03, 0x00, 0x01, 0x5A, 0x1B};

Bytes join(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

struct EchoCase {
    const char* name;
    Bytes request;
    bool take;
    std::vector<Bytes> reads;
    std::vector<std::size_t> taken;  // per read
    bool awaiting, collided, heard;
};

TEST(RequestEcho, TakesTheEchoOffOrWatchesForIt) {
    const EchoCase cases[] = {
        {"echo alone", kRead, true, {kRead}, {8}, false, false, false},
        {"echo and answer in one read", kRead, true, {join(kRead, kAnswer)}, {8}, false, false, false},
        {"echo split over three reads, then the answer",
         kRead, true, {{0x01, 0x03}, {0x00, 0x06, 0x00}, {0x04, 0xA4, 0x08, 0x01}}, {2, 3, 3}, false, false, false},
        {"half an echo so far", kRead, true, {{0x01, 0x03, 0x00}}, {3}, true, false, false},
        {"a byte of the echo differs", kRead, true, {{0x01, 0x03, 0x00, 0x07}}, {3}, false, true, false},
        {"no echo: the answer differs at its third byte", kRead, true, {kAnswer}, {2}, false, true, false},
        {"a write's echo, then its answer", kWrite, true, {kWrite, kWrite}, {8, 0}, false, false, false},
        {"watching: a read request heard back", kRead, false, {kRead, kAnswer}, {0, 0}, false, false, true},
        {"watching: a read request heard back in pieces", kRead, false, {{0x01, 0x03, 0x00}, {0x06, 0x00, 0x04, 0xA4, 0x08}},
         {0, 0}, false, false, true},
        {"watching: only the answer", kRead, false, {kAnswer}, {0}, false, false, false},
        {"watching: a write's answer equals its request", kWrite, false, {kWrite}, {0}, false, false, false},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        standin::RequestEcho echo;
        echo.expect(c.request.data(), c.request.size(), c.take);
        ASSERT_EQ(c.reads.size(), c.taken.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(echo.take(c.reads[i].data(), c.reads[i].size()), c.taken[i]) << "read " << i;
        EXPECT_EQ(echo.awaiting(), c.awaiting);
        EXPECT_EQ(echo.collided(), c.collided);
        EXPECT_EQ(echo.heard_request(), c.heard);
    }
}

TEST(RequestEcho, EachRequestStartsAfresh) {
    standin::RequestEcho echo;
    echo.expect(kRead.data(), kRead.size(), true);
    EXPECT_EQ(echo.take(kAnswer.data(), kAnswer.size()), 2u);
    EXPECT_TRUE(echo.collided());
    echo.expect(kWrite.data(), kWrite.size(), true);
    EXPECT_FALSE(echo.collided());
    EXPECT_TRUE(echo.awaiting());
    EXPECT_EQ(echo.take(kWrite.data(), kWrite.size()), 8u);
    EXPECT_EQ(echo.request(), kWrite);
}

}  // namespace
