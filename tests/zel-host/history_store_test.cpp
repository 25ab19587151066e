// zel-host's history store on its own: the blobs, the times it takes, and a store fed
// rounds at chosen times, then read back: values, gaps, steps, bounds, events, a restart,
// a damaged file.
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <json/reader.h>
#include <sqlite3.h>
#include "catalogue.h"
#include "chunk_codec.h"
#include "database.h"
#include "reader.h"
#include "record/record_map.h"
#include "signals/alarm_points.h"
#include "writer.h"

namespace {

using namespace zelhost::history;
namespace fs = std::filesystem;

// Wall-clock time in milliseconds since the Unix epoch. The store tests count back from it,
// because how old a round is decides whether it is still served round by round or from the
// minutes.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Uses EXPECT, not ASSERT, as gtest's ASSERT needs a function returning void. On bad JSON the test
// fails with jsoncpp's message and the first 200 bytes, and the caller still gets a value to go on
// with.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text.substr(0, 200);
    return value;
}

// A record with the outdoor temperature (30003, tenths) and fan 1's fault input (10002).
zel_Data_t record_with(std::uint16_t outdoorTenths, bool fanFault) {
    // The braces zero every field, so two records built from the same arguments differ in nothing.
    zel_Data_t record{};
    // The register number becomes a byte offset, and the value goes in as two bytes, low byte
    // first: 253 stands for 25.3 °C.
    record::put_le16(record, static_cast<std::size_t>(record::offset_of(30003)), outdoorTenths);
    record.di[1] = fanFault ? 1 : 0;
    return record;
}

// A folder of the test's own, removed with all it holds when the object goes.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array, not a
        // pointer to a literal.
        char name[] = "/tmp/zel-history-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(HistoryBlobs, RoundsComeBackByteForByteAndADamagedBlobIsRefused) {
    struct Row {
        const char* name;
        std::size_t count;
    };
    for (const Row& row : {Row{"one round", 1}, Row{"a minute of rounds", 60}}) {
        std::vector<std::int64_t> times;
        std::vector<std::uint8_t> records;
        for (std::size_t i = 0; i < row.count; ++i) {
            // Steps of 1003 ms keep the times off whole seconds: the second round lies at
            // 1,767,535,201,003. A codec that kept seconds only would fail here.
            times.push_back(1'767'535'200'000 + static_cast<std::int64_t>(i) * 1003);
            // The temperature runs through 250 to 256 and the fault flips at each round, so
            // neighbouring records differ.
            zel_Data_t record = record_with(static_cast<std::uint16_t>(250 + i % 7), i % 2 == 0);
            record.updateTime[6] = static_cast<std::uint8_t>(i % 60);
            // The records lie end to end in one flat buffer, kSize bytes each, in the order of
            // their times.
            records.insert(records.end(), record::bytes(record), record::bytes(record) + record::kSize);
        }
        const std::string blob = encode_rounds(times, records, record::kSize);
        std::vector<std::int64_t> timesBack;
        std::vector<std::uint8_t> recordsBack;
        // The first time, the count and the record size come from the caller and must match what
        // was encoded.
        ASSERT_TRUE(decode_rounds(blob, times.front(), row.count, record::kSize, timesBack, recordsBack)) << row.name;
        EXPECT_EQ(timesBack, times) << row.name;
        EXPECT_EQ(recordsBack, records) << row.name;
        // Another count than the row's, and one damaged byte: refused, never misread.
        EXPECT_FALSE(decode_rounds(blob, times.front(), row.count + 1, record::kSize, timesBack, recordsBack));
        std::string damaged = blob;
        // XOR with a value other than zero changes the byte whatever it held, so the blob is
        // surely damaged.
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
        EXPECT_FALSE(decode_rounds(damaged, times.front(), row.count, record::kSize, timesBack, recordsBack)) << row.name;
    }
    // Unchanged bytes cost next to nothing: a minute of a steady unit in a few hundred bytes.
    std::vector<std::int64_t> times(60);
    std::vector<std::uint8_t> records;
    for (std::size_t i = 0; i < 60; ++i) {
        times[i] = static_cast<std::int64_t>(i) * 1000;
        const zel_Data_t record = record_with(253, false);
        records.insert(records.end(), record::bytes(record), record::bytes(record) + record::kSize);
    }
    EXPECT_LT(encode_rounds(times, records, record::kSize).size(), 200u);

    // Each list holds three numbers, one per signal, and 3 is the count decode_minute is given.
    // All of them are exact in binary, so they can be compared for equality.
    MinuteStats stats{{1, 2.5, -3}, {1, 2.75, 0.5}, {1, 3, 4}};
    MinuteStats back;
    ASSERT_TRUE(decode_minute(encode_minute(stats), 3, back));
    EXPECT_EQ(back.minimum, stats.minimum);
    EXPECT_EQ(back.mean, stats.mean);
    EXPECT_EQ(back.maximum, stats.maximum);
    // A count that differs from the one encoded is refused, as with the rounds.
    EXPECT_FALSE(decode_minute(encode_minute(stats), 4, back));
}

TEST(HistoryTimes, UnixSecondsAndIso8601) {
    struct Row {
        const char* text;
        std::int64_t ms;  // -1: refused
    };
    // Many rows name one instant: 22:00 at +08:00 and 09:30 at -04:30 are both 14:00 UTC. A bare
    // date is its midnight, 50,400 s earlier. Digits past the millisecond are dropped, so .1234
    // gives 123 ms.
    const Row rows[] = {
        {"1767535200", 1'767'535'200'000},
        {"1767535200.5", 1'767'535'200'500},
        {"1767535200.1234", 1'767'535'200'123},
        {"0", 0},
        {"2026-01-04T14:00:00Z", 1'767'535'200'000},
        {"2026-01-04T14:00:00.25Z", 1'767'535'200'250},
        {"2026-01-04T22:00:00+08:00", 1'767'535'200'000},
        {"2026-01-04T09:30:00-04:30", 1'767'535'200'000},
        {"2026-01-04T14:00:00", 1'767'535'200'000},  // local time: UTC in the tests
        {"2026-01-04T14:00", 1'767'535'200'000},
        {"2026-01-04", 1'767'484'800'000},
        {"", -1},
        {"now", -1},
        {"12.", -1},
        {"1.2.3", -1},
        {"-5", -1},
        {"2026-13-01", -1},
        {"2026-01-04T25:00:00Z", -1},
        {"2026-01-04T14:00:00+8", -1},
        {"2026-01-04X", -1},
        {"1234567890123", -1},
    };
    for (const Row& row : rows) {
        const auto ms = parse_time(row.text);
        // In the accepted rows value_or(-1) turns a wrong refusal into a failed comparison instead
        // of a read of an empty optional.
        if (row.ms < 0) EXPECT_FALSE(ms) << row.text;
        else EXPECT_EQ(ms.value_or(-1), row.ms) << row.text;
    }
    // Whole seconds are written without a fraction, others with three digits: 50 ms is .050, which
    // read as .50 would be half a second.
    EXPECT_EQ(seconds_text(1'767'535'200'000), "1767535200");
    EXPECT_EQ(seconds_text(1'767'535'200'050), "1767535200.050");
    EXPECT_EQ(utc_text(1'767'535'200'050), "2026-01-04T14:00:00.050Z");
}

// A store in a folder of its own, fed from the test; what it tells goes to `notes`.
struct Fed {
    // Declared first and so destroyed last: the writer and reader are gone before the folder is
    // removed.
    TempDir dir;
    Settings settings;
    // Stands before the writer, whose callback appends to it, and so outlives it.
    std::vector<std::string> notes;
    std::unique_ptr<Writer> writer;
    std::unique_ptr<Reader> reader;

    Fed() {
        settings.directory = dir.path.string();
        settings.commitSeconds = 0.2;
    }
    // Can be called again after close() to play a restart: a new Writer takes the settings as they
    // are now, on the same folder. The reader is made last, since it takes the path and generation
    // of the store the writer has opened.
    void open() {
        // The callback holds this object's address, so a Fed must stay where it is while its
        // writer lives.
        writer = std::make_unique<Writer>(settings, [this](const std::string& line) { notes.push_back(line); });
        writer->open();
        reader = std::make_unique<Reader>(writer->path(), writer->generation());
    }
    // Every round is fed for unit 1, which is the "unit" the tests ask for. staleMs is the longest
    // silence before a gap.
    void round(std::int64_t timeMs, const zel_Data_t& record, std::int64_t staleMs = 3000) {
        writer->round(1, timeMs, record::bytes(record), staleMs);
    }
    // Everything fed so far written, and the writer gone (as at a stop).
    void close() {
        // The Writer object itself stays, so path() can still be asked, and the reader from open()
        // goes on answering.
        writer->close();
    }
    // Puts the request straight to the reader, with no server between. Refusals are asked for with
    // status 400, and their body is JSON too, with an "error" member.
    Json::Value ask(const std::string& what, const Arguments& arguments, int status = 200) {
        const Answer answer = reader->request(what, arguments);
        EXPECT_EQ(answer.status, status) << answer.body.substr(0, 300);
        return parse(answer.body);
    }
};

// Keeps the milliseconds, so a bound such as start - 1 reaches the store exactly.
std::string seconds(std::int64_t ms) { return seconds_text(ms); }

TEST(HistoryStore, EveryRoundComesBackAndASilenceLongerThanTheStaleAgeIsAGap) {
    Fed fed;
    fed.open();
    const std::int64_t start = now_ms() - 3'600'000;
    std::vector<std::int64_t> times;
    for (int i = 0; i < 20; ++i) {
        // Ten rounds a second apart, a silence of 10 s (the stale age is 3 s), ten more.
        const std::int64_t t = start + i * 1000 + (i >= 10 ? 10'000 : 0);
        // Round 9 lies at start + 9,000 and round 10 at start + 20,000, so 11 s pass between them,
        // well over the 3 s.
        times.push_back(t);
        fed.round(t, record_with(static_cast<std::uint16_t>(200 + i), false));
    }
    // Closing writes what is still queued; without it the answer could lack the last rounds.
    fed.close();
    const Json::Value answer =
        fed.ask("history", {{"signal", "室外温度"}, {"from", seconds(start - 1)}, {"to", seconds(start + 60'000)}});
    ASSERT_EQ(answer["series"].size(), 1u);
    const Json::Value& series = answer["series"][0];
    EXPECT_EQ(series["unit"], "°C");
    EXPECT_EQ(series["resolution"], "round");
    // Step 0 means the rounds as they came, with no averaging.
    EXPECT_EQ(series["step"].asDouble(), 0);
    const Json::Value& points = series["points"];
    ASSERT_EQ(points.size(), 21u);  // the rounds and one gap
    for (int i = 0; i < 20; ++i) {
        // The gap takes index 10, so from round 10 on each point sits one place later: round 10 is
        // points[11].
        const Json::Value& point = points[i < 10 ? i : i + 1];
        // Seconds in a double may fall a hair below the millisecond, and a plain cast would then
        // lose one; rounding does not.
        EXPECT_EQ(static_cast<std::int64_t>(std::llround(point[0].asDouble() * 1000)), times[static_cast<std::size_t>(i)]);
        // The snapshot's own double: the float quotient of the tenths.
        EXPECT_EQ(point[1].asDouble(), static_cast<double>(static_cast<float>(200 + i) / 10.0f)) << i;
    }
    // A gap is a point with a null value, and its time lies strictly between the rounds on either
    // side.
    EXPECT_TRUE(points[10][1].isNull());
    EXPECT_GT(points[10][0].asDouble(), points[9][0].asDouble());
    EXPECT_LT(points[10][0].asDouble(), points[11][0].asDouble());
}

TEST(HistoryStore, AnswersAreBoundedByRaisingTheStep) {
    Fed fed;
    fed.settings.queueLimit = 40'000;  // fed at once, faster than any line
    fed.open();
    // Cut to a whole second, so that a time converts back to its round number by plain division
    // further down.
    const std::int64_t start = (now_ms() - 10 * 3'600'000) / 1000 * 1000;
    const int rounds = 30'000;  // a round a second, over eight hours
    // The value repeats every 100 rounds, from 0.0 to 9.9.
    for (int i = 0; i < rounds; ++i) fed.round(start + i * 1000LL, record_with(static_cast<std::uint16_t>(i % 100), false));
    fed.close();
    struct Row {
        const char* name;
        std::vector<const char*> signals;
        const char* step;
    };
    // The rows ask with no step, with four series sharing one answer's limit, and with a step of 1
    // s that would give 30,000 points.
    for (const Row& row : {Row{"one signal", {"室外温度"}, nullptr}, Row{"four signals", {"室外温度", "开关机", "室内温度", "模块X-风机1故障"}, nullptr},
                           Row{"a step too fine", {"室外温度"}, "1"}}) {
        Arguments arguments{{"from", seconds(start)}, {"to", seconds(start + rounds * 1000LL)}};
        // Arguments is a list, not a map: "signal" stands in it once for each series wanted.
        for (const char* signal : row.signals) arguments.emplace_back("signal", signal);
        if (row.step) arguments.emplace_back("step", row.step);
        const Json::Value answer = fed.ask("history", arguments);
        ASSERT_EQ(answer["series"].size(), row.signals.size()) << row.name;
        std::size_t points = 0;
        for (const Json::Value& series : answer["series"]) {
            points += series["points"].size();
            // The step that fits, in whole seconds; every bucket the mean of its rounds.
            const double step = series["step"].asDouble();
            // A requested step that gives too many points is raised, not refused, so the third row
            // expects more than 1 as well.
            EXPECT_GT(step, 1) << row.name;
            EXPECT_EQ(step, std::floor(step)) << row.name;
            // Points times step must cover at least 29,700 of the 30,000 seconds: the answer gets
            // coarser but does not lose part of the span.
            EXPECT_GE(series["points"].size() * step, rounds * 0.99) << row.name;
        }
        // The limit holds for all series of an answer together, so their points are summed.
        EXPECT_LE(points, kMaxPoints) << row.name;
        // More than half the limit used shows that the step was not raised much further than
        // needed.
        EXPECT_GT(points, kMaxPoints / 2) << row.name;
    }
    // A step asked for is kept where it fits: 10 minutes of 60-second means, which the
    // minutes give (ten rows, not 600 rounds) with the same values.
    const Json::Value answer = fed.ask("history", {{"signal", "室外温度"}, {"from", seconds(start)},
                                                   {"to", seconds(start + 600'000)}, {"step", "60"}});
    EXPECT_EQ(answer["series"][0]["resolution"], "minute");
    const Json::Value& points = answer["series"][0]["points"];
    // The start is a whole second but seldom a whole minute, so ten minutes can touch eleven
    // minute buckets.
    ASSERT_GE(points.size(), 10u);
    ASSERT_LE(points.size(), 11u);
    double expected = 0;
    // The second point is taken because the span may cut into the first bucket. A point's time is
    // the start of its bucket.
    const std::int64_t bucket = static_cast<std::int64_t>(points[1][0].asDouble() * 1000);
    for (std::int64_t t = bucket; t < bucket + 60'000; t += 1000) {
        // From time back to round number: if the bucket begins at start + 20,000, i runs from 20
        // to 79.
        const int i = static_cast<int>((t - start) / 1000);
        // Divided as float and then widened, as the store's values are; dividing as double would
        // give slightly different numbers.
        expected += static_cast<double>(static_cast<float>(i % 100) / 10.0f);
    }
    // Adding up 60 doubles can round differently from the store's own sum, hence a tolerance
    // instead of equality.
    EXPECT_NEAR(points[1][1].asDouble(), expected / 60, 1e-9);
    // More series than one answer takes: refused, not cut.
    Arguments many{{"from", seconds(start)}};
    // The whole catalogue is asked for, which is more than the 64 series one answer may hold.
    for (const CatalogueSignal& signal : catalogue()) many.emplace_back("signal", signal.name);
    EXPECT_NE(fed.ask("history", many, 400)["error"].asString().find("at most 64 series"), std::string::npos);
}

TEST(HistoryStore, OlderSpansComeFromTheMinutesAndEventsMarkTheAlarms) {
    Fed fed;
    fed.open();
    // Three hours ago, 3 minutes of rounds with fan 1's fault raised in the second minute.
    const std::int64_t start = (now_ms() - 3 * 3'600'000) / 60'000 * 60'000;
    // The start is cut to a whole minute, so rounds 0-59, 60-119 and 120-179 fill exactly three
    // minutes.
    for (int i = 0; i < 180; ++i)
        fed.round(start + i * 1000LL, record_with(static_cast<std::uint16_t>(i), i >= 60 && i < 120));
    fed.close();
    // Started again keeping an hour of rounds: the minute the stop cut is made whole from
    // them before they go; a round of now closes it.
    fed.settings.fullResolutionHours = 1;
    // Only a new Writer sees the changed setting, so the hour takes effect here.
    fed.open();
    fed.round(now_ms() - 1000, record_with(7, false));
    fed.close();
    // The rounds are older than the hour kept: the minutes serve the span, their means.
    const Json::Value answer = fed.ask(
        "history", {{"signal", "室外温度"}, {"unit", "1"}, {"from", seconds(start)}, {"to", seconds(start + 180'000)}});
    const Json::Value& series = answer["series"][0];
    EXPECT_EQ(series["resolution"], "minute");
    EXPECT_EQ(series["step"].asDouble(), 60);
    ASSERT_EQ(series["points"].size(), 3u) << series.toStyledString();
    // Minute m holds the values 60m to 60m + 59 in tenths, so the means are 2.95, 8.95 and 14.95.
    for (int m = 0; m < 3; ++m) {
        double sum = 0;
        for (int i = m * 60; i < m * 60 + 60; ++i) sum += static_cast<double>(static_cast<float>(i) / 10.0f);
        EXPECT_NEAR(series["points"][m][1].asDouble(), sum / 60, 1e-9) << m;
    }
    const Json::Value events = fed.ask("events", {{"from", seconds(start - 60'000)}, {"unit", "1"}});
    std::vector<std::string> kinds;
    for (const Json::Value& event : events["events"]) kinds.push_back(event["kind"].asString());
    // Events come in the order of their times, not of their writing: the alarms carry the time of
    // their rounds, three hours back, and so precede the first "started".
    EXPECT_EQ(kinds, (std::vector<std::string>{"alarm-raised", "alarm-cleared", "started", "stopped", "started", "stopped"}));
    EXPECT_EQ(events["events"][0]["signal"], "模块X-风机1故障");
    EXPECT_EQ(events["events"][0]["register"], "10002");
    // The alarm bears the time of the first round that shows the fault, round 60.
    EXPECT_EQ(events["events"][0]["time"].asDouble(), (start + 60'000) / 1000.0);
    // Starts and stops belong to no unit: their dataId is null, and they are listed even when one
    // unit is asked for.
    EXPECT_TRUE(events["events"][2]["dataId"].isNull());
}

TEST(HistoryStore, ARestartKeepsTheHistoryAndMakesTheMinuteItCutIntoWhole) {
    Fed fed;
    fed.open();
    const std::int64_t start = (now_ms() - 3'600'000) / 60'000 * 60'000;
    // Fills the first minute and half of the second; the fault stands from round 30 on.
    for (int i = 0; i < 90; ++i) fed.round(start + i * 1000LL, record_with(100, i >= 30));
    fed.close();
    // Again on the same folder: the second minute, cut by the stop, goes on.
    fed.open();
    // Rounds 90 to 119 complete the second minute, and round 120, the first of the third, closes
    // it.
    for (int i = 90; i < 121; ++i) fed.round(start + i * 1000LL, record_with(100, true));
    fed.close();
    // front() is evaluated only when the check fails, that is, when there is a note to show.
    EXPECT_TRUE(fed.notes.empty()) << fed.notes.front();
    const Json::Value answer = fed.ask("history", {{"signal", "模块X-风机1故障"}, {"from", seconds(start)},
                                                   {"to", seconds(start + 121'000)}});
    // Exactly the 121 rounds and no gap point: rounds 89 and 90 are 1 s apart, so the restart is
    // no silence.
    EXPECT_EQ(answer["series"][0]["points"].size(), 121u);
    // The alarm raised once, not again after the restart.
    const Json::Value events = fed.ask("events", {{"from", seconds(start - 1)}});
    std::vector<std::string> kinds;
    for (const Json::Value& event : events["events"]) kinds.push_back(event["kind"].asString());
    // The fault still stands in the first round after the restart, so the store must know it was
    // raised before.
    EXPECT_EQ(kinds, (std::vector<std::string>{"alarm-raised", "started", "stopped", "started", "stopped"}));
    // The minute the restart cut into has all its 60 rounds.
    Database db(fed.writer->path(), Database::Mode::Reader);
    Statement minutes(db.handle(), "SELECT minute, rounds FROM minutes ORDER BY minute");
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    while (minutes.step()) rows.emplace_back(minutes.integer(0), minutes.integer(1));
    // The third minute has one round and nothing after it to close it, so it has no row.
    EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::int64_t>>{{start / 60'000, 60}, {start / 60'000 + 1, 60}}));
}

TEST(HistoryStore, AFileThatIsNoneOfOursIsMovedAsideAndANewOneBegun) {
    struct Row {
        const char* name;
        std::string bytes;  // the file's beginning
        const char* reason;
    };
    const Row rows[] = {
        {"garbage", std::string(8192, 'x'), "file is not a database"},
        {"another program's database", "", "not a history database of zel-host"},
    };
    for (const Row& row : rows) {
        Fed fed;
        // The foreign file must lie under the store's own name before open() is called.
        const std::string path = (fed.dir.path / kDatabaseName).string();
        if (row.bytes.empty()) {
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
            // SQLite writes nothing on opening alone; creating a table makes this a real database
            // file, sound but with a schema that is not the store's.
            ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        } else {
            // The stream closes at the end of this block, so the bytes are in the file before the
            // store opens it.
            std::ofstream file(path, std::ios::binary);
            file << row.bytes;
        }
        fed.open();
        ASSERT_EQ(fed.notes.size(), 1u) << row.name;
        EXPECT_NE(fed.notes[0].find("moved aside to " + (fed.dir.path / kDatabaseName).string() + ".damaged-"),
                  std::string::npos)
            << fed.notes[0];
        EXPECT_NE(fed.notes[0].find(row.reason), std::string::npos) << fed.notes[0];
        EXPECT_NE(fed.notes[0].find("a new one begun"), std::string::npos) << fed.notes[0];
        // The new store must work, not just exist: one round goes in, and the answer below holds
        // that one point.
        fed.round(now_ms() - 1000, record_with(42, false));
        fed.close();
        EXPECT_EQ(fed.ask("history", {{"signal", "室外温度"}})["series"][0]["points"].size(), 1u) << row.name;
        std::size_t aside = 0;
        // rfind with position 0 matches only at the beginning of the name, so this counts the
        // files moved aside.
        for (const auto& entry : fs::directory_iterator(fed.dir.path))
            aside += entry.path().filename().string().rfind("history.db.damaged-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(aside, 1u) << row.name;
    }
    // A folder where nothing can be made: the start fails with the reason.
    Settings nowhere;
    // /proc/version is a file, so no folder can be made beneath it, not even by root.
    nowhere.directory = "/proc/version/history";
    Writer writer(nowhere, [](const std::string&) {});
    EXPECT_THROW(writer.open(), std::runtime_error);
}

TEST(HistoryStore, ReadsGoOnWhileRoundsAreWritten) {
    Fed fed;
    fed.settings.commitSeconds = 0.2;
    fed.open();
    // 600 rounds a second apart end just before now, so none lies in the future.
    const std::int64_t start = now_ms() - 600'000;
    // Atomic because this thread sets it while the reader thread polls it.
    std::atomic<bool> fed_all{false};
    // Only the reader thread touches this while it runs, so it needs no lock.
    std::size_t seenMost = 0;
    std::thread reader([&] {
        // Each answer holds what was committed by then: never fewer points than before.
        while (!fed_all) {
            const Answer answer = fed.reader->request("history", {{"signal", "室外温度"}, {"unit", "1"},
                                                                  {"from", seconds(start - 1)}});
            // Before the first commit there may be no series; jsoncpp then reads the missing
            // members as null, whose size is 0.
            const std::size_t points = parse(answer.body)["series"][0]["points"].size();
            EXPECT_GE(points, seenMost);
            seenMost = std::max(seenMost, points);
        }
    });
    for (int i = 0; i < 600; ++i) {
        fed.round(start + i * 1000LL, record_with(static_cast<std::uint16_t>(i), false));
        // Six pauses of 100 ms stretch the feeding over several commits of 0.2 s, so the reader
        // can see the history grow.
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // as rounds come: over time
    }
    // Closed before the flag is set, so the reader is still asking while the last rounds are
    // written.
    fed.close();
    fed_all = true;
    // Joined before the final request; a joinable thread destroyed at the end of the test would
    // end the whole program.
    reader.join();
    EXPECT_EQ(fed.ask("history", {{"signal", "室外温度"}, {"from", seconds(start - 1)}})["series"][0]["points"].size(),
              600u);
}

TEST(HistoryStore, BadRequestsSayWhy) {
    Fed fed;
    // Opened and closed with nothing fed, so each refusal must come from the arguments, not from
    // the data.
    fed.open();
    fed.close();
    struct Row {
        const char* what;
        Arguments arguments;
        const char* error;
    };
    const Row rows[] = {
        {"history", {}, "name a signal"},
        {"history", {{"signal", "no such"}}, "no signal named \"no such\""},
        {"history", {{"signal", "室外温度"}, {"from", "yesterday"}}, "from must be Unix seconds or an ISO 8601 time"},
        {"history", {{"signal", "室外温度"}, {"from", "200"}, {"to", "100"}}, "to must be later than from"},
        {"history", {{"signal", "室外温度"}, {"step", "-1"}}, "step must be whole seconds"},
        {"history", {{"signal", "室外温度"}, {"unit", "x"}}, "unit must be a data id"},
        {"history", {{"signal", "室外温度"}, {"format", "xml"}}, "format must be json or csv"},
        {"history", {{"signal", "室外温度"}, {"limit", "5"}}, "unknown argument \"limit\""},
        {"events", {{"signal", "室外温度"}}, "unknown argument \"signal\""},
    };
    // Each message is looked for as a part of the error, so the store may say more than the row
    // gives.
    for (const Row& row : rows)
        EXPECT_NE(fed.ask(row.what, row.arguments, 400)["error"].asString().find(row.error), std::string::npos)
            << row.error;
}

}  // namespace
