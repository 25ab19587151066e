// The web server over a fake runner: what each route answers, what it refuses and why,
// the live updates, /metrics as Prometheus' own parser reads it, and the page's layout
// against the snapshot the plug-in builds.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include "zel-host/http/http_client.h"
#include <json/reader.h>
#include <json/writer.h>
#include "control/relays.h"
#include "control/setpoints.h"
#include "metrics.h"
#include "metrics_support.h"
#include "page_layout.h"
#include "routes.h"
#include "server.h"
#include "signals/alarm_points.h"
#include "signals/snapshot.h"
#include "tools/process/child_process.h"

namespace {

using namespace std::chrono_literals;
using zelhost::http::Server;
using zelhost::http::ServerSettings;
using zelhost::http::UnitInfo;
using metrics_support::parsed_metrics;

using test::http::parse;

// Reads in binary mode, so the bytes come back exactly as stored. A file that can't be opened
// gives an empty string instead of an error, and the mistake then shows up in the comparison made
// by the caller.
std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The snapshot the plug-in builds from a record with a few known values.
Json::Value real_snapshot() {
    // Value-initialised, so every register, coil and input not set below reads as zero. Signals
    // without a value here therefore still appear in the snapshot, and PageLayout relies on that
    // to check the complete list of names.
    zel_Data_t record{};
    // Registers hold scaled integers, low byte first: 253 stands for 25.3 and, on the next line,
    // 125 for 12.5. The tests below expect these figures, so a change here has to be carried into
    // the routes, events and metrics tests.
    record::put_le16(record, static_cast<std::size_t>(record::offset_of(30003)), 253);  // 室外温度 25.3
    record::put_le16(record, static_cast<std::size_t>(record::offset_of(40007)), 125);  // set-point 12.5
    record.coil[1] = 0;                                                                   // manual
    record.di[1] = 1;                                                                     // 模块X-风机1故障
    Json::Value snapshot;
    signals::assign_snapshot(record, snapshot);
    return snapshot;
}

// Signed numbers throughout, as the parser reads them back.
Json::Value stats_of(int dataId, int requests) {
    // JsonCpp treats a signed and an unsigned number as different types, and they compare unequal
    // even when the value is the same. Filling this with plain ints is what lets the tests compare
    // it with a parsed answer by ==.
    Json::Value stats;
    stats["cmd"] = "stats";
    stats["ok"] = true;
    stats["unit"] = dataId;
    Json::Value& c = stats["counters"];
    c["requests"] = requests;
    // The counters add up: 2 timeouts, 1 CRC error and no other failure leave requests - 3 good
    // ones. For 70 requests that is 67, for 80 it is 77, the figure the metrics test expects of
    // unit 8.
    c["good"] = requests - 3;
    c["timeouts"] = 2;
    c["crcErrors"] = 1;
    c["exceptions"] = 0;
    c["otherBadFrames"] = 0;
    c["collisions"] = 5;
    c["roundsCompleted"] = 4;
    c["roundsAbandoned"] = 1;
    // 87.5 is exact in binary, so it survives being written as JSON and read back without a
    // rounding difference.
    c["lastRoundMs"] = 87.5;
    stats["lastGoodRoundAgeMs"] = 1500;
    stats["line"]["down"] = false;
    stats["outputLinesDropped"] = 12;  // the runner's, in every unit's stats
    return stats;
}

// The runner as the server sees it: unit 7 with data, unit 8 without; every command line
// is kept and answered with a canned answer.
struct FakeBackend : zelhost::http::Backend {
    // Guards what the server's threads and the test both touch: the snapshots and the submitted
    // lines. The list, the multi flag and the canned answer are set before a request is sent, and
    // are read without it where the test itself compares them.
    std::mutex mutex;
    // The bool doesn't say whether a unit has data; the null snapshot of unit 8 does that. It goes
    // with the form of a relay command in the expected lines: unit 7 (true) gets the bare id, unit
    // 8 (false) gets JSON.
    std::vector<UnitInfo> list{{7, true}, {8, false}};
    bool multi = true;
    std::map<unsigned int, Json::Value> snapshots{{7, real_snapshot()}, {8, Json::Value()}};
    std::vector<std::string> submitted;
    Json::Value answer = parse(R"({"cmd":"control","ok":true,"outcome":1})");

    std::vector<UnitInfo> units() override { return list; }
    bool multi_unit() override { return multi; }
    Json::Value snapshot(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex);
        // operator[] inserts a null value for an id the map lacks, so even this read can change
        // the map and needs the lock.
        return snapshots[id];
    }
    // The request count depends on the id (70 for unit 7, 80 for unit 8), so an answer that mixed
    // up the units would show in the figures.
    Json::Value stats(unsigned int id) override { return stats_of(static_cast<int>(id), 10 * static_cast<int>(id)); }
    std::vector<std::string> frames(unsigned int id) override {
        return {"tx " + std::to_string(id) + " 01 03 00 06 00 04", "rx 01 03 08 ..."};
    }
    Json::Value submit(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        submitted.push_back(line);
        return answer;
    }
    // Returns a copy made under the lock, so a test can compare it while the server's threads may
    // still be adding lines.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return submitted;
    }
};

// Member order matters: members are destroyed in reverse, so the client goes first, then the
// server, and the backend last. The server holds on to the backend it was given and must not
// outlive it.
struct Served {
    FakeBackend backend;
    std::unique_ptr<Server> server;
    std::unique_ptr<test::http::Client> client;

    explicit Served(ServerSettings settings = {}) {
        server = std::make_unique<Server>(backend, settings);
        server->start();
        // The port is asked of the server after start(), not fixed here, so several servers can
        // run beside each other in one test program.
        client = std::make_unique<test::http::Client>("127.0.0.1", server->port());
        client->set_read_timeout(10, 0);
    }
    // Posts to the write route. The defaults are those of an acceptable write without a token; the
    // tests override the headers or the media type to see them refused.
    test::http::Result post(const std::string& body, test::http::Headers headers = {},
                         const char* type = "application/json") {
        return client->Post("/api/control", headers, body, type);
    }
};

TEST(HttpSettings, LoopbackAndTheTokenRule) {
    struct Row {
        const char* address;
        bool loopback;
    } rows[] = {
        {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true}, {"localhost", true},
        {"0.0.0.0", false},  {"192.168.1.5", false}, {"::", false}, {"128.0.0.1", false},
        {"localhost.evil.example", false}, {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zelhost::http::is_loopback(row.address), row.loopback) << row.address;
        ServerSettings settings;
        settings.address = row.address;
        settings.writes = true;
        EXPECT_EQ(zelhost::http::settings_problem(settings).empty(), row.loopback) << row.address;
        settings.token = "s3cret";
        EXPECT_EQ(zelhost::http::settings_problem(settings), "") << row.address;
        // Back to reading alone, with no token: this is acceptable on any address in the table,
        // the open ones included. The same settings object is carried through the three checks, so
        // their order matters.
        settings.writes = false;
        settings.token.clear();
        EXPECT_EQ(zelhost::http::settings_problem(settings), "") << row.address;
    }
    ServerSettings settings;
    // Ports end at 65535, so 70000 has to be reported instead of being cut down to 16 bits, where
    // it would become 4464.
    settings.port = 70000;
    EXPECT_NE(zelhost::http::settings_problem(settings), "");
}

// Covers a difference in the first byte, in the last, and in the length both ways. The strings
// with a NUL at the end are built with an explicit length of 3, because a literal alone would stop
// at the NUL; a comparison that treated them as C strings would call them equal to "ab".
TEST(HttpSettings, SecretsCompareWhole) {
    struct Row {
        std::string given;
        std::string expected;
        bool same;
    } rows[] = {
        {"abc", "abc", true},  {"abd", "abc", false}, {"ab", "abc", false},
        {"abcd", "abc", false}, {"", "abc", false},   {"xbc", "abc", false},
        {"", "", true},        {std::string("ab\0", 3), "ab", false}, {"ab", std::string("ab\0", 3), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zelhost::http::same_secret(row.given, row.expected), row.same) << row.given << " / " << row.expected;
}

TEST(HttpSettings, WritesOnAnOpenAddressWithoutTokenDoNotStart) {
    FakeBackend backend;
    ServerSettings settings;
    settings.address = "0.0.0.0";
    settings.writes = true;
    // Constructing the server with these settings must still succeed; the refusal comes from
    // start(), which is why the construction stands outside EXPECT_THROW.
    Server server(backend, settings);
    EXPECT_THROW(server.start(), std::runtime_error);
}

TEST(HttpSettings, ABusyPortIsNamed) {
    Served first;
    FakeBackend backend;
    ServerSettings settings;
    // The first server is still listening on this port, so the bind of the second has to fail.
    settings.port = first.server->port();
    Server second(backend, settings);
    try {
        second.start();
        FAIL() << "a second server started on the same port";
    } catch (const std::runtime_error& e) {
        // The message must carry address and port together, so whoever starts the program can tell
        // which of its settings collided.
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(settings.port)), std::string::npos) << e.what();
    }
}

TEST(HttpRoutes, PageFilesAreServedFromTheProgram) {
    Served s;
    struct Row {
        const char* path;
        const char* file;
        const char* type;
    } rows[] = {
        {"/", "index.html", "text/html"},
        {"/app.js", "app.js", "text/javascript"},
        {"/style.css", "style.css", "text/css"},
    };
    for (const Row& row : rows) {
        // The result is empty when no answer came at all, so it is checked with ASSERT before
        // anything in it is read. The same pattern recurs in the tests below.
        auto res = s.client->Get(row.path);
        ASSERT_TRUE(res) << row.path;
        EXPECT_EQ(res->status, 200) << row.path;
        // rfind with position 0 can match only at the start, so this is a prefix test: a charset
        // after the media type is allowed.
        EXPECT_EQ(res->get_header_value("Content-Type").rfind(row.type, 0), 0u) << row.path;
        // The body is compared with the file in the source tree, byte for byte. A page file that
        // was edited without being built into the program again fails here.
        EXPECT_EQ(res->body, read_text(std::string(ZEL_SOURCE_DIR) + "/tools/zel-host/http/page/" + row.file)) << row.path;
        // Never framed by another site, nothing loaded from elsewhere.
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << row.path;
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    }
}

TEST(HttpRoutes, UnitsSnapshotsStatsAndFrames) {
    Served s;
    auto res = s.client->Get("/api/units");
    ASSERT_TRUE(res);
    Json::Value listing = parse(res->body);
    EXPECT_EQ(listing["writes"], false);
    EXPECT_EQ(listing["tokenRequired"], false);
    // ASSERT, not EXPECT: indexing a JsonCpp array past its end quietly adds null entries, and the
    // lines after this would then fail with misleading values.
    ASSERT_EQ(listing["units"].size(), 2u);
    EXPECT_EQ(listing["units"][0]["dataId"], 7);
    EXPECT_EQ(listing["units"][1]["dataId"], 8);

    res = s.client->Get("/api/units/7");
    ASSERT_TRUE(res);
    Json::Value view = parse(res->body);
    EXPECT_EQ(view["ready"], true);
    EXPECT_EQ(view["snapshot"], real_snapshot());
    EXPECT_EQ(view["stats"], stats_of(7, 70));
    EXPECT_EQ(view["frames"][0], "tx 7 01 03 00 06 00 04");

    // No round yet: no values at all, never zeros.
    res = s.client->Get("/api/units/8/snapshot");
    ASSERT_TRUE(res);
    view = parse(res->body);
    EXPECT_EQ(view["ready"], false);
    EXPECT_TRUE(view["snapshot"].isNull());

    res = s.client->Get("/api/units/7/snapshot");
    ASSERT_TRUE(res);
    // The snapshot holds a single-precision 25.3, and widened to double that is
    // 25.299999237060547. An exact comparison works because the JSON carries enough digits to
    // restore the double.
    EXPECT_EQ(parse(res->body)["snapshot"]["室外温度"].asDouble(), 25.299999237060547);

    res = s.client->Get("/api/stats");
    ASSERT_TRUE(res);
    EXPECT_EQ(parse(res->body)["units"][1], stats_of(8, 80));

    res = s.client->Get("/api/units/8/frames");
    ASSERT_TRUE(res);
    EXPECT_EQ(parse(res->body)["frames"].size(), 2u);
}

// Every refusal must still be JSON with "ok" false, because the page reads errors the same way as
// answers. 4294967296 is 2^32, one past the largest 32-bit id, so it checks that a number too big
// is refused and not wrapped round. The path with ".." must not be resolved to unit 8, which
// exists.
TEST(HttpRoutes, UnknownThingsGet4xxAndTheServerGoesOn) {
    Served s;
    struct Row {
        const char* method;
        const char* path;
        int status;
    } rows[] = {
        {"GET", "/api/units/9", 404},  {"GET", "/api/units/abc", 404},       {"GET", "/api/units/99999999999", 404},
        {"GET", "/nothing", 404},      {"GET", "/api/units/7/../8", 404},   {"DELETE", "/api/units/7", 404},
        {"POST", "/metrics", 404},     {"GET", "/api/units/4294967296", 404},
    };
    for (const Row& row : rows) {
        auto res = s.client->send(row.method, row.path);
        ASSERT_TRUE(res) << row.path;
        EXPECT_EQ(res->status, row.status) << row.method << " " << row.path;
        EXPECT_EQ(parse(res->body)["ok"], false) << row.path << ": " << res->body;
    }
    auto res = s.client->Get("/api/units/7");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(HttpRoutes, AForeignHostNameIsRefusedOnLoopback) {
    Served s;
    struct Row {
        const char* host;
        int status;
    } rows[] = {
        {"evil.example", 403}, {"evil.example:8080", 403}, {"10.0.0.1", 403},
        {"127.0.0.1", 200},    {"localhost:1234", 200},     {"[::1]:80", 200},
        {"127.0.0.1.evil.example", 403}, {"", 200},  // none: no browser's request
    };
    for (const Row& row : rows) {
        auto res = s.client->Get("/api/units", {{"Host", row.host}});
        ASSERT_TRUE(res) << row.host;
        EXPECT_EQ(res->status, row.status) << row.host;
    }
}

// Default settings leave writes off. The error has to name the option that turns them on, and the
// backend must not have seen a line.
TEST(HttpControl, WritesOffRefuseEveryWrite) {
    Served s;
    auto res = s.post(R"({"unit":7,"setpoint":"ZEL_AO_40007","value":25.5})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_NE(parse(res->body)["error"].asString().find("--http-writes"), std::string::npos);
    EXPECT_TRUE(s.backend.taken().empty());
}

ServerSettings writes_on(std::string token = "") {
    ServerSettings settings;
    settings.writes = true;
    settings.token = std::move(token);
    return settings;
}

// The HTTP route adds no judgement about ids or ranges: 99 and an unknown id are passed on, and
// text such as " 12" keeps its blank. The unit's id appears in the line only when the runner
// serves several units. JsonCpp writes an object's members sorted by name, which is why SetValue
// comes before signal_id.
TEST(HttpControl, AWriteBecomesTheCommandLineOfStandardInput) {
    struct Row {
        const char* name;
        bool multi;
        const char* body;
        const char* line;
    } rows[] = {
        {"set-point, several units", true, R"({"unit":7,"setpoint":"ZEL_AO_40007","value":25.5})",
         R"(control 7 310 text {"SetValue":25.5,"signal_id":"ZEL_AO_40007"})"},
        {"set-point as text", true, R"({"unit":8,"setpoint":"ZEL_AO_40010","value":" 12"})",
         R"(control 8 310 text {"SetValue":" 12","signal_id":"ZEL_AO_40010"})"},
        {"set-point, one unit", false, R"({"unit":7,"setpoint":"ZEL_AO_40007","value":99})",
         R"(control 310 text {"SetValue":99,"signal_id":"ZEL_AO_40007"})"},
        {"relay, mode 1: the id alone", true, R"({"unit":7,"relay":"ZEL_DO_00017_1"})",
         "control 7 320 text ZEL_DO_00017_1"},
        {"relay, other modes: JSON", true, R"({"unit":8,"relay":"ZEL_DO_00017_0"})",
         R"(control 8 320 text {"signal_id":"ZEL_DO_00017_0"})"},
        {"an id the tables lack goes to the runner, which says why", true, R"({"unit":7,"setpoint":"ZEL_AO_49999","value":1})",
         R"(control 7 310 text {"SetValue":1,"signal_id":"ZEL_AO_49999"})"},
    };
    for (const Row& row : rows) {
        // A fresh server for each row, so the list of submitted lines holds exactly the one this
        // row caused.
        Served s(writes_on());
        s.backend.multi = row.multi;
        // The canned answer is a refusal on purpose. The status must still be 200, since the
        // request itself was carried out, and the runner's own words must reach the client
        // unchanged.
        s.backend.answer = parse(R"({"cmd":"control","ok":false,"reason":"value out of range 2..30"})");
        auto res = s.post(row.body);
        ASSERT_TRUE(res) << row.name;
        EXPECT_EQ(res->status, 200) << row.name << ": " << res->body;
        EXPECT_EQ(parse(res->body), s.backend.answer) << row.name;
        EXPECT_EQ(s.backend.taken(), std::vector<std::string>{row.line}) << row.name;
    }
}

// Each row is wrong in one way where possible, and the status tells the kind: 400 for the content,
// 415 for the media type, 403 for the origin, 413 for the size. In the raw strings \n stays an
// escape that the JSON parser turns into a real line end; passed on, it would make a second
// command line out of one request.
TEST(HttpControl, BadRequestsAreRefusedBeforeTheRunner) {
    const std::string big(5000, ' ');
    struct Row {
        const char* name;
        std::string body;
        const char* type;
        test::http::Headers headers;
        int status;
    } rows[] = {
        {"no JSON", "unit=7", "application/json", {}, 400},
        {"an array", "[1,2]", "application/json", {}, 400},
        {"trailing text", R"({"unit":7,"relay":"ZEL_DO_00003_1"} x)", "application/json", {}, 400},
        {"unknown member", R"({"unit":7,"relay":"ZEL_DO_00003_1","x":1})", "application/json", {}, 400},
        {"no unit", R"({"relay":"ZEL_DO_00003_1"})", "application/json", {}, 400},
        {"unknown unit", R"({"unit":9,"relay":"ZEL_DO_00003_1"})", "application/json", {}, 400},
        {"unit as text", R"({"unit":"7","relay":"ZEL_DO_00003_1"})", "application/json", {}, 400},
        {"negative unit", R"({"unit":-7,"relay":"ZEL_DO_00003_1"})", "application/json", {}, 400},
        {"neither", R"({"unit":7})", "application/json", {}, 400},
        {"both", R"({"unit":7,"relay":"ZEL_DO_00003_1","setpoint":"ZEL_AO_40007","value":3})", "application/json", {}, 400},
        {"id with a line end", R"({"unit":7,"relay":"ZEL_DO_00003_1\nquit"})", "application/json", {}, 400},
        {"id with a blank", R"({"unit":7,"relay":"ZEL_DO 1"})", "application/json", {}, 400},
        {"id too long", R"({"unit":7,"relay":")" + std::string(33, 'A') + R"("})", "application/json", {}, 400},
        {"id a number", R"({"unit":7,"relay":17})", "application/json", {}, 400},
        {"no value", R"({"unit":7,"setpoint":"ZEL_AO_40007"})", "application/json", {}, 400},
        {"value an object", R"({"unit":7,"setpoint":"ZEL_AO_40007","value":{}})", "application/json", {}, 400},
        {"value true", R"({"unit":7,"setpoint":"ZEL_AO_40007","value":true})", "application/json", {}, 400},
        {"value text with more", R"({"unit":7,"setpoint":"ZEL_AO_40007","value":"1\nquit"})", "application/json", {}, 400},
        {"value empty text", R"({"unit":7,"setpoint":"ZEL_AO_40007","value":""})", "application/json", {}, 400},
        {"relay with value", R"({"unit":7,"relay":"ZEL_DO_00003_1","value":1})", "application/json", {}, 400},
        {"deep nesting", R"({"unit":7,"relay":"ZEL_DO_00003_1","x":[[[[[[[[[[[[1]]]]]]]]]]]]})", "application/json", {}, 400},
        {"plain text", R"({"unit":7,"relay":"ZEL_DO_00003_1"})", "text/plain", {}, 415},
        {"form", R"({"unit":7,"relay":"ZEL_DO_00003_1"})", "application/x-www-form-urlencoded", {}, 415},
        {"a longer media type", R"({"unit":7,"relay":"ZEL_DO_00003_1"})", "application/jsonfoo", {}, 415},
        {"JSON's name inside another", R"({"unit":7,"relay":"ZEL_DO_00003_1"})", "text/application/json", {}, 415},
        {"another origin", R"({"unit":7,"relay":"ZEL_DO_00003_1"})", "application/json", {{"Origin", "http://evil.example"}}, 403},
        {"oversized", R"({"unit":7,"relay":"ZEL_DO_00003_1","pad":")" + big + R"("})", "application/json", {}, 413},
    };
    // All rows share one server, so a refusal that left it in a bad state would show in the rows
    // after it.
    Served s(writes_on());
    for (const Row& row : rows) {
        auto res = s.post(row.body, row.headers, row.type);
        ASSERT_TRUE(res) << row.name;
        EXPECT_EQ(res->status, row.status) << row.name << ": " << res->body;
        EXPECT_EQ(parse(res->body)["ok"], false) << row.name;
        // Nesting past the reader's limit is refused by the reader itself, before any member
        // of the body is looked at.
        if (std::string(row.name) == "deep nesting") {
            // The "x" in this body is an unknown member as well, which gives 400 too. The status
            // alone can't tell the two refusals apart, so the text is checked.
            EXPECT_NE(res->body.find("the body is no JSON object"), std::string::npos) << res->body;
        }
    }
    EXPECT_TRUE(s.backend.taken().empty());
    // Still serving, and a good write still goes through.
    auto res = s.post(R"({"unit":7,"relay":"ZEL_DO_00003_1"})", {{"Origin", "http://127.0.0.1:" + std::to_string(s.server->port())}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(s.backend.taken(), std::vector<std::string>{"control 7 320 text ZEL_DO_00003_1"});
}

// The wrong values cover a changed last character, a shortened token, a lengthened one and the
// right token under another scheme. Reading stays open: the listing is fetched without a token and
// tells the page that writes will ask for one.
TEST(HttpControl, TheTokenIsAskedOfEveryWrite) {
    struct Row {
        const char* name;
        test::http::Headers headers;
        int status;
    } rows[] = {
        {"none", {}, 401},
        {"wrong", {{"Authorization", "Bearer s3cre7"}}, 401},
        {"a prefix of it", {{"Authorization", "Bearer s3cr"}}, 401},
        {"longer", {{"Authorization", "Bearer s3cret!"}}, 401},
        {"not Bearer", {{"Authorization", "Basic s3cret"}}, 401},
        {"right", {{"Authorization", "Bearer s3cret"}}, 200},
    };
    Served s(writes_on("s3cret"));
    auto listing = s.client->Get("/api/units");
    ASSERT_TRUE(listing);
    EXPECT_EQ(parse(listing->body)["tokenRequired"], true);
    for (const Row& row : rows) {
        // The count is taken before each request, so a refused write that reached the backend all
        // the same is pinned to its row.
        const std::size_t before = s.backend.taken().size();
        auto res = s.post(R"({"unit":7,"relay":"ZEL_DO_00003_1"})", row.headers);
        ASSERT_TRUE(res) << row.name;
        EXPECT_EQ(res->status, row.status) << row.name;
        EXPECT_EQ(s.backend.taken().size(), before + (row.status == 200 ? 1 : 0)) << row.name;
    }
}

// A live-update client on its own thread, collecting the units of the events it gets.
struct EventClient {
    // Guards text, status and done, which the client's thread writes and the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    int status = 0;
    bool done = false;
    std::thread thread;

    explicit EventClient(int port) {
        // Started in the constructor's body, when all members exist: the thread uses the mutex,
        // the condition variable and the text at once.
        thread = std::thread([this, port] {
            test::http::Client client("127.0.0.1", port);
            // Longer than the timeout of the ordinary client, because a stream may stay silent for
            // a while between two rounds.
            client.set_read_timeout(30, 0);
            auto res = client.Get("/api/events", [this](const char* data, std::size_t size) {
                std::lock_guard<std::mutex> lock(mutex);
                text.append(data, size);
                changed.notify_all();
                return true;
            });
            std::lock_guard<std::mutex> lock(mutex);
            // -1 means that no answer came at all, as opposed to one with an error status.
            status = res ? res->status : -1;
            done = true;
            changed.notify_all();
        });
    }
    ~EventClient() {
        // Waits until the request has ended, and a live stream ends when the server stops. In the
        // tests the client is destroyed before the server that it reads from, so they call stop()
        // first.
        if (thread.joinable()) thread.join();
    }
    // The events so far, in order: each one's name ("unit": a whole view, "delta": what
    // changed) and its data.
    std::vector<std::pair<std::string, Json::Value>> events() {
        std::vector<std::pair<std::string, Json::Value>> list;
        std::size_t at = 0;
        while ((at = text.find("event: ", at)) != std::string::npos) {
            const std::size_t data = text.find("\ndata: ", at);
            const std::size_t end = text.find("\n\n", at);
            // Data arrives in arbitrary pieces, so the last event may be incomplete; it is left
            // for a later call. The check data > end keeps an event without a data line from
            // borrowing that of the next one.
            if (data == std::string::npos || end == std::string::npos || data > end) break;
            // "event: " and "\ndata: " are 7 characters each. In "event: unit\ndata: {}\n\n" at is
            // 0, data 11 and end 20: the name is 4 characters from 7, the data 2 characters from
            // 18.
            list.emplace_back(text.substr(at + 7, data - at - 7), parse(text.substr(data + 7, end - data - 7)));
            at = end;
        }
        return list;
    }
    // The data ids of the events so far, in order.
    std::vector<unsigned> units() {
        std::vector<unsigned> ids;
        for (const auto& event : events()) ids.push_back(event.second["dataId"].asUInt());
        return ids;
    }
    // Counts events since the stream began, not since the last call. It also wakes when the
    // request is over, so a refused stream fails at once instead of using up the 5 seconds; the
    // count is checked again because of that.
    bool wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return units().size() >= count || done; }) && units().size() >= count;
    }
};

TEST(HttpEvents, EveryUnitAtOnceThenEachRoundAsItEnds) {
    Served s;
    EventClient client(s.server->port());
    // Both whole views must have arrived before the first round ends, otherwise that round could
    // be part of a whole view and no delta would follow. Waiting between the two rounds below
    // fixes their order in the same way.
    ASSERT_TRUE(client.wait_for(2));
    s.server->round_completed(8);
    ASSERT_TRUE(client.wait_for(3));
    s.server->round_completed(7);
    ASSERT_TRUE(client.wait_for(4));
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        EXPECT_EQ(client.units(), (std::vector<unsigned>{7, 8, 8, 7}));
        // Whole views first; after a round only what changed (here nothing but the round).
        std::vector<std::string> names;
        for (const auto& event : client.events()) names.push_back(event.first);
        EXPECT_EQ(names, (std::vector<std::string>{"unit", "unit", "delta", "delta"}));
        // The fake backend returns the same values each time, so the delta is left with nothing
        // but the unit's id.
        EXPECT_EQ(client.events()[3].second, parse(R"({"dataId":7})"));
        EXPECT_NE(client.text.find("\"室外温度\":25.299999237060547"), std::string::npos);
    }
    s.server->stop();  // ends the live updates; the client's request returns
}

TEST(HttpEvents, LiveUpdateClientsAreLimited) {
    Served s;
    std::vector<std::unique_ptr<EventClient>> clients;
    for (unsigned i = 0; i < zelhost::http::kMaxEventClients; ++i) {
        clients.push_back(std::make_unique<EventClient>(s.server->port()));
        // Waiting for the first two events makes sure that the stream is really open and holds its
        // slot before the next one is tried.
        ASSERT_TRUE(clients.back()->wait_for(2)) << i;
    }
    auto res = s.client->Get("/api/events");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    // The other routes still answer beside them.
    res = s.client->Get("/api/units/7");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    s.server->stop();
}

// The route: the text format's content type, every family parsed, the units apart (unit 7
// with data, unit 8 without: no signal of it). The figures themselves: metrics_test.cpp.
TEST(HttpMetrics, PrometheusReadsEveryFigure) {
    Served s;
    auto res = s.client->Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    const Json::Value families = parsed_metrics(res->body);
    ASSERT_TRUE(families.isArray()) << families;

    // Holds pointers into families, which is const and lives to the end of the test. Looking up a
    // missing name would insert a null pointer, hence the count() checks before each use.
    std::map<std::string, const Json::Value*> byName;
    const std::regex convention("zel_[a-z0-9_]+");
    for (const Json::Value& family : families) {
        byName[family["name"].asString()] = &family;
        EXPECT_TRUE(std::regex_match(family["name"].asString(), convention)) << family["name"];
        EXPECT_FALSE(family["help"].asString().empty()) << family["name"];
        for (const Json::Value& sample : family["samples"]) {
            const std::string name = sample[0].asString();
            if (family["type"] == "counter") {
                // The parser reports a counter's family without the suffix while its samples keep
                // it: zel_modbus_requests has samples named zel_modbus_requests_total. The rows
                // below use the family's name.
                EXPECT_EQ(name, family["name"].asString() + "_total");
            }
            // The runner's own: its build, and the connections its page's server closed.
            if (family["name"] != "zel_build_info" && family["name"] != "zel_http_connections_closed") {
                EXPECT_TRUE(sample[1].isMember("data_id")) << name;
            }
        }
    }
    // 室外温度 of unit 7 with its value; none of unit 8 (no data yet).
    ASSERT_TRUE(byName.count("zel_temperature_celsius"));
    std::map<std::string, double> shown;
    for (const Json::Value& sample : (*byName["zel_temperature_celsius"])["samples"]) {
        EXPECT_EQ(sample[1]["data_id"], "7");
        shown[sample[1]["signal"].asString()] = sample[2].asDouble();
    }
    // Exactly 25.3 here, while the JSON snapshot shows 25.299999237060547: the metrics carry the
    // short decimal and not the widened single-precision value.
    EXPECT_EQ(shown["室外温度"], 25.3);

    ASSERT_TRUE(byName.count("zel_alarm_active"));
    std::map<std::string, double> alarms;
    for (const Json::Value& sample : (*byName["zel_alarm_active"])["samples"])
        alarms[sample[1]["signal"].asString()] = sample[2].asDouble();
    // Alarms that aren't active are listed too, with value 0, so the number of samples equals the
    // whole alarm table.
    EXPECT_EQ(alarms.size(), static_cast<std::size_t>(signals::kAlarmCount));
    EXPECT_EQ(alarms["模块X-风机1故障"], 1);
    EXPECT_EQ(alarms["模块X-风机2故障"], 0);

    // The figures follow from stats_of: 7 * 10 requests, 80 - 3 good ones, 1500 ms given as 1.5 s,
    // and "down" false turned into line_up 1.
    struct Row {
        const char* family;
        const char* type;
        unsigned dataId;
        double value;
    } rows[] = {
        {"zel_data_ready", "gauge", 7, 1},
        {"zel_data_ready", "gauge", 8, 0},
        {"zel_modbus_requests", "counter", 7, 70},
        {"zel_modbus_good_responses", "counter", 8, 77},
        {"zel_modbus_timeouts", "counter", 7, 2},
        {"zel_modbus_collisions", "counter", 8, 5},
        {"zel_rounds_completed", "counter", 8, 4},
        {"zel_rounds_abandoned", "counter", 8, 1},
        {"zel_last_good_round_age_seconds", "gauge", 7, 1.5},
        {"zel_line_up", "gauge", 8, 1},
        {"zel_output_lines_dropped", "counter", 7, 12},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(byName.count(row.family)) << row.family;
        const Json::Value& family = *byName[row.family];
        EXPECT_EQ(family["type"], row.type) << row.family;
        // Without this flag a family lacking the unit's sample would pass, since the comparison in
        // the loop would not run.
        bool found = false;
        for (const Json::Value& sample : family["samples"])
            if (sample[1]["data_id"] == std::to_string(row.dataId)) {
                EXPECT_DOUBLE_EQ(sample[2].asDouble(), row.value) << row.family << " " << row.dataId;
                found = true;
            }
        EXPECT_TRUE(found) << row.family << " " << row.dataId;
    }
}

// Backslash, double quote and line end are the three characters the text format escapes in a label
// value. Mind the C++ escapes in the table: "a\\\"b" is a, backslash, quote, b.
TEST(HttpMetrics, LabelValuesAreEscaped) {
    struct Row {
        const char* raw;
        const char* escaped;
    } rows[] = {
        {"plain 温度", "plain 温度"}, {"a\"b", "a\\\"b"}, {"back\\slash", "back\\\\slash"}, {"two\nlines", "two\\nlines"},
    };
    for (const Row& row : rows) EXPECT_EQ(zelhost::http::escape_label_value(row.raw), row.escaped) << row.raw;

    // Through the parser: a port's name comes back as it was.
    Json::Value stats;
    const std::string odd = "odd \"name\" \\ with\nline";
    stats["port"] = odd;
    // A unit without a snapshot and with hardly any stats: the text must still parse, and the
    // port's name must survive the escaping and the parser's unescaping.
    const Json::Value families = parsed_metrics(zelhost::http::metrics_text({{3, Json::Value(), stats}}));
    bool found = false;
    for (const Json::Value& family : families)
        for (const Json::Value& sample : family["samples"])
            if (sample[1]["port"] == odd) found = sample[2].asDouble() == 1;
    EXPECT_TRUE(found) << families;
}

// Every signal of the snapshot in exactly one group of the page, and nothing else.
TEST(PageLayout, GroupsHoldEverySignalOfTheSnapshotOnce) {
    const Json::Value layout = zelhost::http::page_layout();
    const Json::Value snapshot = real_snapshot();
    std::map<std::string, std::string> groupOf;
    for (const Json::Value& group : layout["groups"])
        for (const Json::Value& signal : group["signals"]) {
            const std::string name = signal["name"].asString();
            // emplace doesn't replace an existing entry and reports false for it, so a signal
            // listed in two groups, or twice in one, fails here.
            EXPECT_TRUE(groupOf.emplace(name, group["key"].asString()).second) << name << " twice";
            EXPECT_TRUE(snapshot.isMember(name)) << name;
        }
    // The other direction: a signal added to the snapshot has to be given a place on the page. The
    // update time and the alert array are exempt because the page doesn't list them as signals.
    for (const std::string& name : snapshot.getMemberNames())
        if (name != signals::kUpdateTimeName && name != signals::kAlertArrayName) {
            EXPECT_TRUE(groupOf.count(name)) << name << " is in no group";
        }
    for (const auto& point : signals::kAlarmPoints) EXPECT_EQ(groupOf[point.name], "alarms") << point.name;

    // Writable set-points in the set-point group with the table's range; relays among the states.
    ASSERT_EQ(layout["setpoints"].size(), std::size(control::kSetpoints));
    // The layout keeps the order of the table, so both are walked by the same index; the size was
    // checked first.
    for (std::size_t i = 0; i < std::size(control::kSetpoints); ++i) {
        const Json::Value& row = layout["setpoints"][static_cast<Json::ArrayIndex>(i)];
        EXPECT_EQ(groupOf[row["signal"].asString()], "setpoints") << row;
        EXPECT_EQ(row["minimum"].asDouble(), control::kSetpoints[i].minimum);
        EXPECT_EQ(row["maximum"].asDouble(), control::kSetpoints[i].maximum);
        // The resolution is the reciprocal of the scale: a scale of 10 means steps of 0.1. The
        // product is compared with a tolerance because 0.1 isn't exact in binary.
        EXPECT_DOUBLE_EQ(row["resolution"].asDouble() * control::kSetpoints[i].scale, 1.0);
    }
    ASSERT_EQ(layout["relays"].size(), std::size(control::kRelays));
    for (const Json::Value& row : layout["relays"]) {
        EXPECT_EQ(groupOf[row["signal"].asString()], "states") << row;
        EXPECT_FALSE(row["text1"].asString().empty()) << row;
    }
    EXPECT_EQ(layout["manual"]["signal"], "模块X-手自动使能");
    // The page tells manual mode by comparing texts, so the layout must hold the very words that
    // the snapshot uses for it. real_snapshot clears the coil for this purpose.
    EXPECT_EQ(layout["manual"]["text"], snapshot["模块X-手自动使能"]);  // the record says manual
    // Numbers shown with the digits their encoding carries.
    std::map<std::string, Json::Value> decimals;
    for (const Json::Value& group : layout["groups"])
        for (const Json::Value& signal : group["signals"]) decimals[signal["name"].asString()] = signal["decimals"];
    EXPECT_EQ(decimals["室外温度"], 1);
    EXPECT_EQ(decimals["模块X-风机运行电流"], 2);
    EXPECT_EQ(decimals["模块X-EEV_1当前开度"], 0);
    // A signal whose value is text has null instead of a number of digits; 0 would mean a whole
    // number.
    EXPECT_TRUE(decimals["当前冷源模式"].isNull());
}

}  // namespace
