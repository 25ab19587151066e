// zel-host --http with a unit that never answers: the page's API and /metrics show that
// there is no data, never the zeros of an empty record, and the line's failures.
#include <gtest/gtest.h>
#include <regex>
#include "zel-host/http/http_client.h"
#include "zel-host/runner_support.h"

namespace {

using namespace std::chrono_literals;

TEST(HttpNoData, AUnitWithoutARoundHasNoValuesAnywhere) {
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--sim-arg", "--fault", "--sim-arg", "none=1", "--timeout-ms",
                             "50", "--retries", "0", "--interval", "0.1", "--quiet", "--http", "127.0.0.1:0"});
    std::string port;
    const std::regex page("page at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int i = 0; i < 200 && port.empty(); ++i) {
        const auto line = host.stderr_line(10s);
        if (!line) break;
        std::smatch match;
        if (std::regex_search(*line, match, page)) port = match[1];
    }
    ASSERT_FALSE(port.empty()) << host.stderr_text();
    // Rounds fail meanwhile: the line's counters say so.
    for (int i = 0; i < 100; ++i) {
        const Json::Value stats = test::ask(host, "stats")["units"][0];
        if (stats["counters"]["timeouts"].asInt() >= 3) break;
        host.stderr_line(50ms);
    }
    test::http::Client client("127.0.0.1", std::stoi(port));
    auto res = client.Get("/api/units/1");
    ASSERT_TRUE(res);
    const Json::Value view = test::parse_json(res->body);
    EXPECT_EQ(view["ready"], false) << res->body;
    EXPECT_TRUE(view["snapshot"].isNull());
    EXPECT_EQ(view["stats"]["hasData"], false);
    EXPECT_NE(view["stats"]["dataNote"].asString().find("no data yet"), std::string::npos) << view["stats"];
    EXPECT_FALSE(view["stats"].isMember("lastGoodRoundAgeMs"));
    EXPECT_GE(view["stats"]["counters"]["timeouts"].asInt(), 3);
    // The failed exchanges are on the page too.
    ASSERT_TRUE(view["frames"].isArray());
    ASSERT_FALSE(view["frames"].empty());
    EXPECT_NE(res->body.find("no answer"), std::string::npos);

    res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("zel_data_ready{data_id=\"1\"} 0\n"), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("zel_signal_value{"), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("zel_alarm_active{"), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("zel_last_good_round_age_seconds{"), std::string::npos) << res->body;
    EXPECT_TRUE(std::regex_search(res->body, std::regex("zel_modbus_timeouts_total\\{data_id=\"1\"\\} [1-9]")));
    EXPECT_EQ(test::ask(host, "quit")["ok"], true);
}

}  // namespace
