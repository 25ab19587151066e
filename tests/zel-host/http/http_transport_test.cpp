// How the web server's answers travel and what it refuses to hold: content codings,
// entity tags, the media type of a write, the live updates' deltas, and over a socket the
// bounds on headers and bodies (chunked too), the absence of ranges, headers no browser
// sends, the connections of one client address, and clients that stop reading.
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <json/reader.h>
#include <zlib.h>
#include "encoding.h"
#include "zel-host/http/http_client.h"
#include "live_updates.h"
#include "page_files.h"
#include "server.h"
#include "server_limits.h"

namespace {

using namespace zelhost::http;

using test::http::parse;

// zlib's own inflate, told the wrapper to expect (gzip's, or zlib's for "deflate").
std::string inflated(const std::string& bytes, bool gzip) {
    // Value-initialised: zlib takes null allocator pointers as a request for its default ones, and
    // they must be set before inflateInit2.
    z_stream stream{};
    // 15 is the largest window, and adding 16 tells zlib to accept a gzip wrapper and nothing
    // else. Data in the wrong wrapper therefore fails instead of being detected and unpacked.
    if (inflateInit2(&stream, gzip ? 15 + 16 : 15) != Z_OK) return "inflateInit2 failed";
    // The room is fixed at 1 MiB, because Z_FINISH below expects to finish in a single call. A
    // text longer than that would not reach Z_STREAM_END and would come back as an error.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // Failures are returned as text, so that the comparison in the test fails and prints zlib's
    // result code.
    return result == Z_STREAM_END ? out : "inflate: " + std::to_string(result);
}

// With equal weights gzip wins over deflate, and a higher q value turns that round. q=0 forbids a
// coding, "*" stands for those not named, and a weight that is no number counts as not accepted.
// Where nothing fits, the answer goes out uncompressed.
TEST(HttpEncoding, TheCodingTheClientAccepts) {
    struct Row {
        const char* acceptEncoding;
        Coding coding;
    } rows[] = {
        {"", Coding::identity},
        {"gzip", Coding::gzip},
        {"gzip, deflate, br", Coding::gzip},
        {"deflate", Coding::deflate},
        {"br", Coding::identity},
        {"GZIP", Coding::gzip},
        {"x-gzip", Coding::gzip},
        {"gzip;q=0, deflate", Coding::deflate},
        {"gzip; q=0", Coding::identity},
        {"gzip;q=0.5, deflate;q=0.8", Coding::deflate},
        {"*", Coding::gzip},
        {"*;q=0", Coding::identity},
        {"deflate, *;q=0", Coding::deflate},
        {"identity", Coding::identity},
        {"gzip;q=abc", Coding::identity},
    };
    for (const Row& row : rows) EXPECT_EQ(accepted_coding(row.acceptEncoding), row.coding) << row.acceptEncoding;
    EXPECT_STREQ(coding_name(Coding::gzip), "gzip");
    EXPECT_STREQ(coding_name(Coding::deflate), "deflate");
    EXPECT_STREQ(coding_name(Coding::identity), "");
}

TEST(HttpEncoding, EncodedBytesInflateBackWhole) {
    std::string text;
    // Long and repetitive on purpose: it compresses far below a quarter of its size, the bound
    // checked below, and contains characters of several bytes.
    for (int i = 0; i < 2000; ++i) text += "{\"室外温度\":" + std::to_string(i) + "},";
    for (const bool gzip : {true, false}) {
        const std::string encoded = encode(text, gzip ? Coding::gzip : Coding::deflate);
        EXPECT_LT(encoded.size(), text.size() / 4) << gzip;
        // gzip's magic bytes, or zlib's header (CMF 0x78).
        EXPECT_EQ(static_cast<unsigned char>(encoded[0]), gzip ? 0x1f : 0x78) << gzip;
        EXPECT_EQ(inflated(encoded, gzip), text) << gzip;
    }
    EXPECT_EQ(encode(text, Coding::identity), text);
}

TEST(HttpEncoding, EntityTagsAndIfNoneMatch) {
    const unsigned char a[] = "body one", b[] = "body two";
    // sizeof counts the NUL at the end too. That is harmless here, since the same bytes are used
    // in both calls.
    const std::string tag = entity_tag(a, sizeof a);
    // 16 characters between two quotation marks, which belong to the tag: further down, the 16
    // characters without them must not match.
    EXPECT_EQ(tag.size(), 18u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(tag, entity_tag(a, sizeof a));
    EXPECT_NE(tag, entity_tag(b, sizeof b));
    struct Row {
        std::string ifNoneMatch;
        bool matches;
    } rows[] = {
        {tag, true},           {"W/" + tag, true},       {"\"other\", " + tag, true}, {"*", true},
        {"", false},           {"\"other\"", false},     {tag.substr(1, 16), false},  {tag + "x", false},
    };
    for (const Row& row : rows) EXPECT_EQ(tag_matches(row.ifNoneMatch, tag), row.matches) << row.ifNoneMatch;
}

// Case, blanks around the type and parameters after ";" don't matter, but the type itself must
// match whole. Longer names that begin or end with it are refused.
TEST(HttpEncoding, AWriteIsApplicationJsonExactly) {
    struct Row {
        const char* contentType;
        bool json;
    } rows[] = {
        {"application/json", true},        {"application/json; charset=utf-8", true}, {"Application/JSON", true},
        {" application/json ;x=1", true},  {"application/jsonfoo", false},            {"application/json-seq", false},
        {"text/application/json", false},  {"application/x-json", false},             {"", false},
        {"application/ json", false},      {"text/plain", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_json_media_type(row.contentType), row.json) << row.contentType;
}

// The page's way of applying a delta, written again here from the format's description.
Json::Value applied(Json::Value view, const Json::Value& delta) {
    // The whole members come first: "set" may replace the snapshot, and the single signals are
    // then applied to the new one. Parts that a delta lacks read as null, which has no members, so
    // these loops just don't run.
    for (const std::string& name : delta["set"].getMemberNames()) view[name] = delta["set"][name];
    for (const std::string& name : delta["snapshot"].getMemberNames()) view["snapshot"][name] = delta["snapshot"][name];
    for (const Json::Value& name : delta["removed"]) view["snapshot"].removeMember(name.asString());
    if (delta.isMember("frames")) {
        Json::Value frames(Json::arrayValue);
        // Lines are dropped from the front, where the oldest stand, and new ones are appended: f1
        // f2 f3 with drop 2 and add f4 f5 becomes f3 f4 f5.
        for (Json::ArrayIndex i = delta["frames"]["drop"].asUInt(); i < view["frames"].size(); ++i)
            frames.append(view["frames"][i]);
        for (const Json::Value& line : delta["frames"]["add"]) frames.append(line);
        view["frames"] = frames;
    }
    return view;
}

// Each row is checked twice: the delta must be exactly the expected one, and applied to the old
// view it must give the new one. For frames that slid, the overlap is found: f3 is kept, so 2 are
// dropped. With no line in common all 3 old ones are dropped. A nested object such as "alerts" is
// sent whole if anything in it changed.
TEST(HttpLiveUpdates, ADeltaCarriesWhatChangedAndOnlyThat) {
    const Json::Value before = parse(R"({"dataId":3,"ready":true,"stats":{"rounds":4},
        "snapshot":{"a":1,"b":"x","gone":true,"alerts":{"p":false}},"frames":["f1","f2","f3"]})");
    struct Row {
        const char* name;
        const char* after;
        const char* delta;
    } rows[] = {
        {"nothing changed", R"({"dataId":3,"ready":true,"stats":{"rounds":4},
            "snapshot":{"a":1,"b":"x","gone":true,"alerts":{"p":false}},"frames":["f1","f2","f3"]})",
         R"({"dataId":3})"},
        {"a value, the stats, a nested object, a signal gone and one new",
         R"({"dataId":3,"ready":true,"stats":{"rounds":5},
            "snapshot":{"a":2,"b":"x","alerts":{"p":true},"new":0},"frames":["f1","f2","f3"]})",
         R"({"dataId":3,"set":{"stats":{"rounds":5}},"snapshot":{"a":2,"alerts":{"p":true},"new":0},
            "removed":["gone"]})"},
        {"frames slid by two", R"({"dataId":3,"ready":true,"stats":{"rounds":4},
            "snapshot":{"a":1,"b":"x","gone":true,"alerts":{"p":false}},"frames":["f3","f4","f5"]})",
         R"({"dataId":3,"frames":{"drop":2,"add":["f4","f5"]}})"},
        {"frames all new", R"({"dataId":3,"ready":true,"stats":{"rounds":4},
            "snapshot":{"a":1,"b":"x","gone":true,"alerts":{"p":false}},"frames":["g1","g2"]})",
         R"({"dataId":3,"frames":{"drop":3,"add":["g1","g2"]}})"},
        {"the data went (no snapshot): whole", R"({"dataId":3,"ready":false,"stats":{"rounds":4},
            "snapshot":null,"frames":["f1","f2","f3"]})",
         R"({"dataId":3,"set":{"ready":false,"snapshot":null}})"},
    };
    for (const Row& row : rows) {
        const Json::Value after = parse(row.after);
        const Json::Value delta = view_delta(before, after);
        EXPECT_EQ(delta, parse(row.delta)) << row.name << ": " << delta.toStyledString();
        EXPECT_EQ(applied(before, delta), after) << row.name;
    }
    // The data came: the snapshot whole.
    const Json::Value none = parse(R"({"dataId":3,"ready":false,"snapshot":null,"frames":[]})");
    const Json::Value delta = view_delta(none, before);
    EXPECT_EQ(delta["set"]["snapshot"], before["snapshot"]);
    EXPECT_EQ(applied(none, delta), before);
}

TEST(HttpLiveUpdates, WholeViewsForNewOrLateStreamsDeltasForTheOthers) {
    int made = 0, madeWithFrames = 0;
    Json::Value view = parse(R"({"dataId":5,"snapshot":{"v":0}})");
    // The callback captures the view by reference, so changing the view between calls changes what
    // the next round shows. The counters tell how often a view was made and for which kind of
    // stream.
    LiveUpdates updates([&](unsigned int, bool frames) {
        if (!frames) {
            ++made;
            return view;
        }
        ++madeWithFrames;
        Json::Value withFrames = view;
        withFrames["frames"].append("tx " + std::to_string(madeWithFrames));
        return withFrames;
    });
    // UINT64_MAX marks a stream that has seen nothing yet. next_event updates the variable to the
    // round it delivered, and on the next call that number decides between a delta and a whole
    // view.
    std::uint64_t early = UINT64_MAX, late = UINT64_MAX;
    EXPECT_EQ(updates.next_event(5, early, false)->rfind("event: unit\n", 0), 0u);
    // The view is changed after the round is reported and the change still appears in the delta:
    // the view is made when the first stream asks for it, not inside round_completed.
    updates.round_completed(5);
    view["snapshot"]["v"] = 1;
    EXPECT_EQ(*updates.next_event(5, early, false), "event: delta\ndata: {\"dataId\":5,\"snapshot\":{\"v\":1}}\n\n");
    // A stream that comes now, or one that missed a round, gets the view whole; one view per
    // round, however many streams.
    EXPECT_EQ(*updates.next_event(5, late, false), "event: unit\ndata: {\"dataId\":5,\"snapshot\":{\"v\":1}}\n\n");
    updates.round_completed(5);
    updates.round_completed(5);
    std::uint64_t behind = 0;  // saw the first view only
    view["snapshot"]["v"] = 3;
    // Two rounds ended with nobody asking, so there is no view of round 2. The early stream stands
    // at round 1, the last view made, and can still be given a delta from it. The other stands at
    // 0, from which no delta is at hand, and gets the view whole.
    EXPECT_EQ(updates.next_event(5, early, false)->rfind("event: delta\n", 0), 0u);
    EXPECT_EQ(updates.next_event(5, behind, false)->rfind("event: unit\n", 0), 0u);
    EXPECT_EQ(early, 3u);
    EXPECT_EQ(behind, 3u);
    // Views were made for rounds 0, 1 and 3. The late stream and the one behind were served from
    // views that already existed.
    EXPECT_EQ(made, 3);
    // The frame lines only for a stream that asks for them, and their views made only then.
    EXPECT_EQ(madeWithFrames, 0);
    std::uint64_t framed = UINT64_MAX;
    // Views with frames have a history of their own, so this stream starts with a whole view
    // although the round isn't new. The text is predictable because JsonCpp writes members sorted
    // by name.
    EXPECT_EQ(*updates.next_event(5, framed, true),
              "event: unit\ndata: {\"dataId\":5,\"frames\":[\"tx 1\"],\"snapshot\":{\"v\":3}}\n\n");
    updates.round_completed(5);
    EXPECT_EQ(*updates.next_event(5, framed, true),
              "event: delta\ndata: {\"dataId\":5,\"frames\":{\"add\":[\"tx 2\"],\"drop\":1}}\n\n");
    // Nothing but the round changed for a stream without frames: the new frame line must not leak
    // into its delta.
    EXPECT_EQ(*updates.next_event(5, early, false), "event: delta\ndata: {\"dataId\":5}\n\n");
    EXPECT_EQ(madeWithFrames, 2);
}

// One unit with a snapshot; writes go nowhere but into `taken`, each once `open` (the
// unit's echo came).
struct Backend : zelhost::http::Backend {
    std::mutex mutex;
    // Serves both directions: submit tells the test that a write has arrived, and the test tells
    // submit that the gate is open. That is why everyone uses notify_all.
    std::condition_variable changed;
    bool open = true;
    std::size_t waiting = 0;
    std::vector<std::string> taken;
    // A single unit whose flag is false. The command line further down therefore has no unit id
    // and gives the relay as JSON, even for an id ending in _1.
    std::vector<UnitInfo> units() override { return {{4, false}}; }
    bool multi_unit() override { return false; }
    Json::Value snapshot(unsigned int) override {
        Json::Value snapshot;
        // 200 signals make the answers large enough to show a gain from compression and to
        // overfill the small receive buffer of the stalled streams.
        for (int i = 0; i < 200; ++i) snapshot["signal " + std::to_string(i)] = i * 0.5;
        return snapshot;
    }
    Json::Value stats(unsigned int) override { return parse(R"({"cmd":"stats","ok":true})"); }
    std::vector<std::string> frames(unsigned int) override { return {}; }
    Json::Value submit(const std::string& line) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        // Waiting releases the mutex, so the test can read the count and open the gate meanwhile.
        // The line is recorded only after that.
        changed.wait(lock, [this] { return open; });
        --waiting;
        taken.push_back(line);
        return parse(R"({"cmd":"control","ok":true})");
    }
};

// An answer without a line end is returned whole, and an empty one stays empty; the table of
// bounds uses "" for a connection closed without an answer.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Returns the first header of that name, compared without regard to case, or an empty string if
// there is none. The search is confined to the part before the blank line, so text in the body
// can't match.
std::string header_of(const std::string& answer, const std::string& name) {
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        // Moves past the line end to the start of the next line. The status line is skipped this
        // way, as the search begins with the first line end.
        at += 2;
        if (strncasecmp(head.c_str() + at, (name + ": ").c_str(), name.size() + 2) == 0) {
            const std::size_t end = head.find("\r\n", at);
            // The last header has no line end after it, because the head was cut off there, and is
            // taken to the end. For "HTTP/1.1 200 OK\r\nETag: x" the line starts at 17 and the
            // value at 17 + 4 + 2 = 23.
            return head.substr(at + name.size() + 2, end == std::string::npos ? std::string::npos : end - at - name.size() - 2);
        }
    }
    return "";
}

std::string body_of(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Extra headers must each bring their own line end, because the one added last forms the blank
// line that ends the head. "Connection: close" lets the server end the exchange.
std::string get(const std::string& path, const std::string& headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
}

std::string chunked(const std::string& body, std::size_t piece) {
    std::string text;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        // Chunk sizes are hexadecimal: a piece of 1000 bytes is announced as 3e8. A body of 35
        // bytes in pieces of 10 gives a, a, a and 5, and then the 0 that ends it.
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        text += size + part + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// Each test gets a server of its own with writes on; no token is needed as the default address is
// loopback. The backend is declared first so that it outlives the server using it.
struct Served : ::testing::Test {
    Backend backend;
    std::unique_ptr<Server> server;
    void SetUp() override {
        ServerSettings settings;
        settings.writes = true;
        server = std::make_unique<Server>(backend, settings);
        server->start();
    }
    std::string ask(const std::string& request) { return test::http::Client("127.0.0.1", server->port()).exchange(request); }
};

TEST_F(Served, JsonAnswersAreCompressedForClientsThatAcceptIt) {
    const std::string plain = ask(get("/api/units/4"));
    ASSERT_EQ(status_line(plain), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_of(plain, "Content-Encoding"), "");
    // Vary must be there even on the uncompressed answer, otherwise a cache could hand it, or a
    // compressed one, to a client that asked for something else.
    EXPECT_EQ(header_of(plain, "Vary"), "Accept-Encoding");
    struct Row {
        const char* acceptEncoding;
        const char* coding;
    } rows[] = {{"gzip, deflate", "gzip"}, {"deflate", "deflate"}, {"br", ""}};
    for (const Row& row : rows) {
        for (const char* path : {"/api/units/4", "/metrics"}) {
            const std::string answer = ask(get(path, std::string("Accept-Encoding: ") + row.acceptEncoding + "\r\n"));
            ASSERT_EQ(status_line(answer), "HTTP/1.1 200 OK") << path;
            EXPECT_EQ(header_of(answer, "Content-Encoding"), row.coding) << path << " " << row.acceptEncoding;
            EXPECT_EQ(header_of(answer, "Vary"), "Accept-Encoding") << path;
            const std::string body = body_of(answer);
            // Fetched again without Accept-Encoding as the reference. This works because the
            // backend's figures are the same for each request.
            const std::string expected = body_of(ask(get(path)));
            if (std::string(row.coding).empty()) {
                EXPECT_EQ(body, expected) << path;
            } else {
                EXPECT_LT(body.size(), expected.size() / 2) << path;
                EXPECT_EQ(inflated(body, std::string(row.coding) == "gzip"), expected) << path;
            }
        }
    }
}

TEST_F(Served, AReloadWithTheFilesTagCostsNoBody) {
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        const std::string path = kPageFiles[i].path;
        const std::string first = ask(get(path));
        ASSERT_EQ(status_line(first), "HTTP/1.1 200 OK") << path;
        const std::string tag = header_of(first, "ETag");
        ASSERT_FALSE(tag.empty()) << path;
        EXPECT_EQ(body_of(first).size(), kPageFiles[i].size) << path;
        // The tag is sent back exactly as received, quotation marks included. The 304 must repeat
        // it and carry no body.
        const std::string again = ask(get(path, "If-None-Match: " + tag + "\r\n"));
        EXPECT_EQ(status_line(again), "HTTP/1.1 304 Not Modified") << path;
        EXPECT_EQ(body_of(again), "") << path;
        EXPECT_EQ(header_of(again, "ETag"), tag) << path;
        // A well-formed tag that belongs to no file here stands for an outdated copy: the file is
        // sent in full again.
        const std::string changed = ask(get(path, "If-None-Match: \"0000000000000000\"\r\n"));
        EXPECT_EQ(status_line(changed), "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(body_of(changed).size(), kPageFiles[i].size) << path;
    }
}

TEST_F(Served, RangesAreNotServedTheFileGoesOnceWhole) {
    std::string ranges = "bytes=0-";
    // Together with the first, 2700 overlapping ranges, each of them the whole file. Honoured
    // literally, they would multiply the answer by that number.
    for (int i = 0; i < 2699; ++i) ranges += ",0-";
    for (const std::string& range : {std::string("bytes=0-9"), std::string("bytes=0-9,20-29"), ranges}) {
        const std::string answer = ask(get("/app.js", "Range: " + range + "\r\n"));
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << range.size();
        // Entry 2 of the table must be /app.js for this comparison to hold, so reordering the page
        // files means changing the index.
        EXPECT_EQ(body_of(answer).size(), kPageFiles[2].size) << range.size();
    }
}

TEST_F(Served, HeadersAndBodiesAreBoundedHoweverTheyCome) {
    std::string lines;
    for (int i = 0; i < 8192; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";  // ~128 KiB
    const std::string write = R"({"unit":4,"relay":"ZEL_DO_00003_1"})";
    const std::string post = "POST /api/control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Type: application/json\r\n";
    struct Row {
        const char* name;
        std::string request;
        // The chunked body announces no length, so its size is known only while it is being read.
        // By then the server drops the connection instead of answering.
        const char* status;  // "": the connection closed without an answer
    } rows[] = {
        {"headers past the connection's memory", get("/api/units", lines), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a long request line", get("/" + std::string(64 * 1024, 'a')), "HTTP/1.1 414 URI Too Long"},
        {"a body longer than its Content-Length allows",
         post + "Content-Length: 5000\r\n\r\n" + std::string(5000, ' '), "HTTP/1.1 413 Content Too Large"},
        {"a chunked body past the limit", post + "Transfer-Encoding: chunked\r\n\r\n" +
         chunked(write + std::string(5000, ' '), 1000), ""},
        {"a chunked body within the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(write, 10),
         "HTTP/1.1 200 OK"},
    };
    for (const Row& row : rows) {
        const std::string answer = ask(row.request);
        EXPECT_EQ(status_line(answer), row.status) << row.name << ": " << answer.substr(0, 200);
    }
    // Exactly one write got through, the chunked one within the limit. The one past it begins with
    // a complete, valid write followed by blanks, so this also shows that a body cut off at the
    // limit isn't acted on.
    EXPECT_EQ(backend.taken, std::vector<std::string>{"control 320 text {\"signal_id\":\"ZEL_DO_00003_1\"}"});
    EXPECT_EQ(status_line(ask(get("/api/units"))), "HTTP/1.1 200 OK");
}

TEST_F(Served, AWriteWaitingForTheUnitHoldsUpNothingElse) {
    {
        std::lock_guard<std::mutex> lock(backend.mutex);
        // Closes the gate: from here on a write stays inside submit until the test opens it again.
        backend.open = false;
    }
    // The length of 35 is that of the body below and has to follow any change of it.
    const std::string write = "POST /api/control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: 35\r\n\r\n"
                              R"({"unit":4,"relay":"ZEL_DO_00003_1"})";
    // The writes are handed to the runner one at a time; the queue behind it is bounded:
    // three more than it holds are refused at once, while the others wait.
    constexpr std::size_t kBeyond = 3;
    std::vector<std::future<std::string>> writes;
    for (std::size_t i = 0; i < kMaxWaitingWrites + kBeyond; ++i)
        writes.push_back(std::async(std::launch::async, [&] { return ask(write); }));
    {
        std::unique_lock<std::mutex> lock(backend.mutex);
        // Once one write is inside the backend, the others are queued or refused. Since they are
        // handed over singly, the count stays at 1, and reads made after this really run beside a
        // blocked write.
        ASSERT_TRUE(backend.changed.wait_for(lock, std::chrono::seconds(10), [&] { return backend.waiting == 1; }));
    }
    EXPECT_EQ(status_line(ask(get("/api/units"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(ask(get("/metrics"))), "HTTP/1.1 200 OK");
    std::vector<std::string> answers(writes.size());
    std::size_t refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // While the gate is closed, the refused writes are the ones that can finish, so whatever is
    // ready here must be a 503. Each future is asked for 10 ms in turn, as it isn't known which
    // requests will be refused.
    while (refused < kBeyond && std::chrono::steady_clock::now() < deadline)
        for (std::size_t i = 0; i < writes.size(); ++i)
            if (answers[i].empty() && writes[i].wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
                // A future can be read once. The non-empty answer marks it as done, here and in
                // the loop after the gate has opened.
                answers[i] = writes[i].get();
                EXPECT_EQ(status_line(answers[i]), "HTTP/1.1 503 Service Unavailable");
                EXPECT_NE(answers[i].find("too many writes waiting"), std::string::npos) << answers[i];
                ++refused;
            }
    // EXPECT, so the test goes on and opens the gate even if the number is wrong. The futures of
    // std::async wait in their destructors, and leaving here would block on the held writes.
    EXPECT_EQ(refused, kBeyond);
    {
        std::lock_guard<std::mutex> lock(backend.mutex);
        backend.open = true;
    }
    backend.changed.notify_all();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (answers[i].empty()) {
            EXPECT_EQ(status_line(writes[i].get()), "HTTP/1.1 200 OK");
        }
    }
    std::lock_guard<std::mutex> lock(backend.mutex);
    // The write inside the backend counts towards the limit, so the accepted ones are exactly
    // kMaxWaitingWrites and not one more.
    EXPECT_EQ(backend.taken.size(), kMaxWaitingWrites);
}

// The requests are written out byte by byte, since an HTTP library would tidy up or refuse such
// headers itself. A malformed, doubled or absent Host is a 400, and the foreign name in it must
// not be picked up in any of these forms.
TEST_F(Served, HeadersNoBrowserSendsAreRefused) {
    const std::string line = "GET /api/units HTTP/1.1\r\n";
    struct Row {
        const char* name;
        std::string headers;
        const char* status;
    } rows[] = {
        {"a name", "Host: localhost\r\n", "HTTP/1.1 200 OK"},
        {"an address and port", "Host: 127.0.0.1:8080\r\n", "HTTP/1.1 200 OK"},
        {"IPv6 in brackets", "Host: [::1]:80\r\n", "HTTP/1.1 200 OK"},
        {"a space before the colon", "Host : evil.example\r\n", "HTTP/1.1 400 Bad Request"},
        {"a folded line", "Host: 127.0.0.1\r\n evil.example\r\n", "HTTP/1.1 400 Bad Request"},
        {"a user part", "Host: 127.0.0.1:80@evil.example\r\n", "HTTP/1.1 400 Bad Request"},
        {"a port that is no number", "Host: 127.0.0.1:8o\r\n", "HTTP/1.1 400 Bad Request"},
        {"a second Host", "Host: 127.0.0.1\r\nHost: evil.example\r\n", "HTTP/1.1 400 Bad Request"},
        {"no Host in HTTP/1.1", "", "HTTP/1.1 400 Bad Request"},
    };
    for (const Row& row : rows) {
        const std::string answer = ask(line + row.headers + "Connection: close\r\n\r\n");
        EXPECT_EQ(status_line(answer), row.status) << row.name << ": " << answer.substr(0, 200);
    }
}

// A client socket kept open, from a source address of its own (all of 127/8 is this
// machine), with a receive buffer as small as asked.
class Socket {
public:
    Socket(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because the window offered to the server is settled when the
        // connection is made. With 0 the system's own size stays.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The source port is left at 0, so the system picks a free one and only the address is
        // fixed.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // A failed connection isn't reported here; send then returns false, and the tests check
        // that.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Socket() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time, possibly after
    // the number has been given to another socket.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the signal
        // SIGPIPE would end the test program. A partial write counts as a failure.
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What came within the time, up to `until` or the server closing; `closed` says which.
    std::string read(std::chrono::milliseconds within, const std::string& until = "") {
        // One deadline for the whole call: the time left is worked out again before each poll, so
        // data trickling in can't prolong it.
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!closed_ && (until.empty() || received_.find(until) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // 0 is an orderly close and a negative result an error such as a reset. Both mean that
            // nothing more will come.
            if (n <= 0) closed_ = true;
            else received_.append(chunk, static_cast<std::size_t>(n));
        }
        // Returns everything since the connection began, not just the new part. A call with no
        // time left therefore returns what earlier calls collected, without touching the socket.
        return received_;
    }
    // Known only through read(): a close by the server goes unnoticed until a call comes upon it.
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// Without "Connection: close" an HTTP/1.1 connection may stay open, which the tests of held
// connections and streams need.
std::string keep_alive(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// One address holding every connection it may have costs that address alone: its next
// connection is closed at once, another address is served, and the first is again once it
// lets one go.
TEST_F(Served, OneAddressHoldingItsShareCostsOnlyThatAddress) {
    const int port = server->port();
    std::vector<std::unique_ptr<Socket>> held;
    // Each holds its connection with a request begun (for the 5 s a request may take); the
    // server takes connections in the order they came, so these are its before the next.
    for (unsigned i = 0; i < kMaxConnectionsPerClient; ++i) {
        held.push_back(std::make_unique<Socket>(port));
        // The blank line that would end the head is missing, so the server goes on waiting for the
        // rest and the connection stays in use.
        ASSERT_TRUE(held.back()->send("GET /api/units HTTP/1.1\r\n")) << i;
    }
    Socket over(port);
    // The result is ignored, since the server may have closed the connection before the request
    // was sent. What counts is that nothing comes back and the close is seen.
    over.send(keep_alive("/api/units"));
    EXPECT_EQ(over.read(std::chrono::seconds(3)), "");
    EXPECT_TRUE(over.closed());
    Socket other(port, "127.0.0.2");
    ASSERT_TRUE(other.send(keep_alive("/api/units")));
    EXPECT_NE(other.read(std::chrono::seconds(5), "\r\n\r\n").find("HTTP/1.1 200 OK"), std::string::npos);
    // Destroys the last socket, which closes its connection and so frees one place in the share.
    held.pop_back();
    // The server notices the closed one when it reads it: a new connection of the first
    // address is served within a moment.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        // Lives for one attempt only, so that unsuccessful tries don't use up the place that has
        // just become free.
        Socket again(port);
        again.send(keep_alive("/api/units"));
        served = again.read(std::chrono::seconds(1), "\r\n\r\n").find("HTTP/1.1 200 OK") != std::string::npos;
    }
    EXPECT_TRUE(served);
}

std::uint64_t closed_not_reading(Served& served) {
    const std::string metrics = body_of(served.ask(get("/metrics")));
    const std::string name = "zel_http_connections_closed_total{reason=\"not_reading\"} ";
    const std::size_t at = metrics.find(name);
    // UINT64_MAX says that the counter isn't in the metrics at all. It differs from any expected
    // count, so a missing line isn't mistaken for zero closed connections.
    return at == std::string::npos ? UINT64_MAX : std::strtoull(metrics.c_str() + at + name.size(), nullptr, 10);
}

// Live-update streams that take nothing of what they are sent hold no slot for long: once
// nothing moved for a few seconds, each is closed and counted, and new streams open again.
// A stream that reads stays. (A plain answer's connection is the library's only until it
// has handed the answer's bytes to the kernel: the server closes it after one answer.)
TEST_F(Served, ClientsThatStopReadingAreClosedAndCounted) {
    const int port = server->port();
    Socket reader(port);
    ASSERT_TRUE(reader.send(keep_alive("/api/events")));
    ASSERT_NE(reader.read(std::chrono::seconds(5), "event: unit").find("event: unit"), std::string::npos);
    std::vector<std::unique_ptr<Socket>> stalled;
    for (unsigned i = 1; i < kMaxEventClients; ++i) {
        // A receive buffer far smaller than the unit's whole view, which goes first.
        stalled.push_back(std::make_unique<Socket>(port, "127.0.0.3", 1024));
        ASSERT_TRUE(stalled.back()->send(keep_alive("/api/events")));
    }
    const auto start = std::chrono::steady_clock::now();
    // Every slot taken meanwhile.
    EXPECT_EQ(status_line(ask(get("/api/events"))), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(closed_not_reading(*this), 0u);
    // Rounds end and the reader takes them, until the others are gone.
    while (closed_not_reading(*this) < stalled.size() && std::chrono::steady_clock::now() - start < 4 * kStalledAnswer) {
        // Each round gives the server something to send. The reader takes it for 200 ms, which
        // also paces the loop and keeps the reader itself from being counted as stalled.
        server->round_completed(4);
        reader.read(std::chrono::milliseconds(200));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string got = reader.read(std::chrono::milliseconds(0));
    std::size_t events = 0;
    // Stepping on by one character after each match is enough, since "event: " can't overlap
    // itself.
    for (std::size_t at = 0; (at = got.find("event: ", at)) != std::string::npos; ++at) ++events;
    EXPECT_EQ(closed_not_reading(*this), stalled.size());
    // The lower bound matters as much as the closing: a client that is merely slow must be given
    // the full time.
    EXPECT_GE(took, kStalledAnswer);
    for (auto& socket : stalled) {
        // What was already in the socket's buffer is delivered first, and the close shows after
        // it, so it has to be read to the end.
        socket->read(std::chrono::seconds(5));
        EXPECT_TRUE(socket->closed());
    }
    EXPECT_FALSE(reader.closed());
    // More than the first whole view and a single delta: the reader went on receiving rounds while
    // the others were stalled.
    EXPECT_GT(events, 2u);
    // The slots are free again.
    Socket next(port);
    ASSERT_TRUE(next.send(keep_alive("/api/events")));
    const std::string answer = next.read(std::chrono::seconds(5), "event: unit");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer.substr(0, 300);
}

}  // namespace
