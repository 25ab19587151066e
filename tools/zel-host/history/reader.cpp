/*
 * Answers queries over the stored history as JSON or CSV, and writes a whole span as CSV to a
 * stream. A request takes the mutex, sorts and checks its arguments, gets a read connection from
 * database() and builds its answer as one string. Signal queries go unit by unit through
 * read_series, which chooses between stored rounds and per-minute statistics, widens the step to
 * fit a budget of points, and averages through Buckets whenever a step applies. The export shares
 * the same choice of source and the same row walkers, but applies neither step nor budget. Times
 * are handled in milliseconds throughout and become seconds only in the text.
 */
#include "reader.h"
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>
#include <json/value.h>
#include "catalogue.h"
#include "chunk_codec.h"
#include "minute_stats.h"
#include "texts/json_text.h"

namespace zelhost::history {

namespace {

constexpr std::int64_t kMinuteMs = MinuteAggregate::kMinuteMs;

// The system clock, not a steady one, because the result is compared with stored times since the
// Unix epoch.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Refusals and failures are JSON even when the request asked for CSV, so a client has to look at
// the status before it parses the body.
Answer problem(int status, const std::string& text) {
    Json::Value body;
    body["ok"] = false;
    body["error"] = text;
    return {status, "application/json; charset=utf-8", texts::json_text(body, {true}) + "\n"};
}

// Rounds towards minus infinity, where plain division rounds towards zero. With a step of 1000,
// -500 gives q = 0 with a negative remainder, hence -1000; 1500 gives 1000. Without this, the
// buckets on both sides of the epoch would merge into one.
std::int64_t floor_to(std::int64_t value, std::int64_t step) {
    const std::int64_t q = value / step;
    return (value % step != 0 && value < 0 ? q - 1 : q) * step;
}

// True only if all the characters asked for exist and are digits. The length test comes first, so
// parse_time may probe a short text without reading past its end.
bool digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    // The cast matters: isdigit is undefined for a negative char, which any byte above 127 can be.
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Call it only after digits() has accepted the same range; otherwise substr or stoi may throw.
int number_at(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// A number as JSON and CSV take it: as many digits as make it the same double again.
std::string number_text(double value) {
    // Seventeen significant digits identify every finite double, so this text is the fallback when
    // neither shorter one reads back the same. For 0.1 the fifteen-digit form already does, giving
    // 0.1 and not 0.10000000000000001.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    // The shortest of 15, 16, 17 digits that reads back the same.
    for (int digits = 15; digits < 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return text;
}

// The result brings its own quotation marks, so callers append it bare after the colon.
std::string json_string(const std::string& text) { return texts::json_text(Json::Value(text), {true}); }

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a "b" becomes "a ""b""".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

struct Point {
    std::int64_t timeMs;
    double value;
    // value is then a filler 0 that must not be shown; the answers write null in JSON and an empty
    // field in CSV.
    bool gap;  // no value: the data was stale here
};

// One unit's points of some signals over a span, at the finest resolution the store has
// for it or aggregated to a step.
struct Series {
    unsigned int dataId;
    const CatalogueSignal* signal;
    // stepMs and minutes are filled in by read_series with what it really used, which may be
    // coarser than what was asked. The JSON answer reports them as step and resolution.
    std::int64_t stepMs = 0;
    bool minutes = false;
    std::vector<Point> points;
};

// Means over buckets of `stepMs` (aligned to the epoch), a gap where the data was.
class Buckets {
public:
    explicit Buckets(std::int64_t stepMs) : stepMs_(stepMs) {}
    // Expects times in ascending order, since a bucket is closed as soon as a value of another
    // bucket arrives. The finished mean goes out before the gap is marked, so that the gap follows
    // it. With a step of 60000, a value at 59000 and then, after a gap, one at 180000 give a point
    // at 0, a gap at 59001 and later a point at 180000.
    void add(std::vector<Point>& out, std::int64_t timeMs, double value, double weight, bool gapBefore) {
        const std::int64_t bucket = floor_to(timeMs, stepMs_);
        if (open_ && bucket != bucket_) flush(out);
        // A gap is added only after a real point, so the points neither begin with a gap nor hold
        // two in a row. lastMs_ survives the flush above, which is why it can still be used here.
        if (gapBefore && !out.empty() && !out.back().gap) out.push_back({lastMs_ + 1, 0, true});
        if (!open_) {
            bucket_ = bucket;
            sum_ = weightSum_ = 0;
            open_ = true;
        }
        sum_ += value * weight;
        weightSum_ += weight;
        lastMs_ = timeMs;
    }
    // The point is stamped with the bucket's start, which may lie before the span's own start. A
    // second flush adds nothing, as the bucket is closed by then, and the weight test keeps a
    // bucket of weight 0 from dividing by zero.
    void flush(std::vector<Point>& out) {
        if (open_ && weightSum_ > 0) out.push_back({bucket_, sum_ / weightSum_, false});
        open_ = false;
    }

private:
    std::int64_t stepMs_;
    bool open_ = false;
    std::int64_t bucket_ = 0, lastMs_ = 0;
    double sum_ = 0, weightSum_ = 0;
};

struct Extent {
    std::optional<std::int64_t> oldestRoundMs, oldestMinuteMs;
};

// Finds how far back each table goes for one unit. MIN over no rows still yields one row, holding
// NULL, so step() alone does not prove that there is data; the null test leaves the optional
// empty.
Extent extent_of(Database& db, unsigned int dataId) {
    Extent extent;
    Statement rounds(db.handle(), "SELECT MIN(first_ms) FROM rounds WHERE unit = ?");
    rounds.bind(1, static_cast<std::int64_t>(dataId));
    if (rounds.step() && !rounds.null(0)) extent.oldestRoundMs = rounds.integer(0);
    Statement minutes(db.handle(), "SELECT MIN(minute) FROM minutes WHERE unit = ?");
    minutes.bind(1, static_cast<std::int64_t>(dataId));
    if (minutes.step() && !minutes.null(0)) extent.oldestMinuteMs = minutes.integer(0) * kMinuteMs;
    return extent;
}

// The rounds reach back as far as any data of the span does: then they serve it.
bool rounds_serve(const Extent& extent, std::int64_t fromMs) {
    if (!extent.oldestRoundMs) return false;
    if (!extent.oldestMinuteMs) return true;
    // The extra minute is needed because a minute row carries its minute's start while the first
    // round may come later in it. With the oldest minute at 12:00:00 and the oldest round at
    // 12:00:20, the rounds still reach as far back as the minutes.
    return *extent.oldestRoundMs <= std::max(fromMs, *extent.oldestMinuteMs + kMinuteMs);
}

std::vector<unsigned int> units_in(Database& db) {
    // UNION drops duplicates, so a unit present in both tables is listed once, and one that has
    // only minutes left is still found.
    Statement units(db.handle(), "SELECT unit FROM rounds UNION SELECT unit FROM minutes ORDER BY 1");
    std::vector<unsigned int> list;
    while (units.step()) list.push_back(static_cast<unsigned int>(units.integer(0)));
    return list;
}

// Calls take(time, record, staleAfterMs, gapBefore) for every stored round of the unit in
// the span; gapBefore for the first round after rounds that were not kept.
template <class Take>
void each_round(Database& db, unsigned int dataId, std::int64_t fromMs, std::int64_t toMs, Take&& take) {
    // Selects the chunks that overlap the span, not just those inside it; the rounds outside are
    // skipped one by one below.
    Statement chunks(db.handle(),
                     "SELECT first_ms, count, stale_ms, records, gap_before FROM rounds WHERE unit = ? AND last_ms >= ?"
                     " AND first_ms <= ? ORDER BY first_ms");
    chunks.bind(1, static_cast<std::int64_t>(dataId)).bind(2, fromMs).bind(3, toMs);
    std::vector<std::int64_t> times;
    std::vector<std::uint8_t> records;
    // One record is overwritten for each round, so take must not keep the reference beyond its
    // call.
    zel_Data_t record;
    while (chunks.step()) {
        // A damaged blob is left out; the rest of the span is still served.
        if (!decode_rounds(chunks.blob(3), chunks.integer(0), static_cast<std::size_t>(chunks.integer(1)), record::kSize,
                           times, records))
            continue;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] < fromMs || times[i] > toMs) continue;
            // Copied into a real record rather than read through a cast pointer, as the bytes in
            // the vector need not be aligned for the struct.
            std::memcpy(record::bytes(record), &records[i * record::kSize], record::kSize);
            // The flag belongs to the chunk, so only its first round carries it. If that round
            // lies before the span, the flag is skipped along with it.
            take(times[i], record, chunks.integer(2), i == 0 && chunks.integer(4) != 0);
        }
    }
}

// Walks the minute rows in order and skips those that do not decode. Both ends are taken as whole
// minutes: a span from 12:00:30 includes the row of 12:00, whose time is earlier than the span's
// start.
template <class Take>
void each_minute(Database& db, unsigned int dataId, std::int64_t fromMs, std::int64_t toMs, Take&& take) {
    Statement rows(db.handle(),
                   "SELECT minute, rounds, stats FROM minutes WHERE unit = ? AND minute >= ? AND minute <= ? ORDER BY minute");
    rows.bind(1, static_cast<std::int64_t>(dataId))
        .bind(2, MinuteAggregate::minute_of(fromMs))
        .bind(3, MinuteAggregate::minute_of(toMs));
    MinuteStats stats;
    while (rows.step())
        if (decode_minute(rows.blob(2), catalogue().size(), stats))
            take(rows.integer(0) * kMinuteMs, static_cast<std::uint32_t>(rows.integer(1)), stats);
}

// For values from 0 up, the next multiple of unit, or the value itself if it is one: 17281 with
// unit 1000 gives 18281 / 1000 * 1000 = 18000.
std::int64_t round_up(std::int64_t value, std::int64_t unit) { return (value + unit - 1) / unit * unit; }

// The points of `series` (one unit, several signals) in the span; `stepMs` 0 for every round.
void read_series(Database& db, std::vector<Series*>& series, std::int64_t fromMs, std::int64_t toMs,
                 std::int64_t stepMs, std::size_t budget) {
    // Needs at least one series, and all of them of the same unit: one pass over the rows serves
    // every signal. history() refuses a request without signals before it gets here.
    const unsigned int dataId = series.front()->dataId;
    const Extent extent = extent_of(db, dataId);
    const std::int64_t spanMs = std::max<std::int64_t>(toMs - fromMs, 1);
    bool useRounds = rounds_serve(extent, fromMs);
    if (useRounds) {
        if (stepMs == 0) {
            // Counts whole chunks, including rounds of theirs outside the span, so the sum may be
            // somewhat high and bring in a step a little early.
            Statement count(db.handle(), "SELECT SUM(count) FROM rounds WHERE unit = ? AND last_ms >= ? AND first_ms <= ?");
            count.bind(1, static_cast<std::int64_t>(dataId)).bind(2, fromMs).bind(3, toMs);
            const std::int64_t rounds = count.step() ? count.integer(0) : 0;
            // Too many rounds to send singly, so they are averaged. A day of 86400000 ms with a
            // budget of 5000 gives 17280 + 1, rounded up to 18000: buckets of 18 seconds, 4800 of
            // them. Gap marks come on top of the budget.
            if (static_cast<std::size_t>(rounds) > budget) stepMs = round_up(spanMs / static_cast<std::int64_t>(budget) + 1, 1000);
        } else if (spanMs / stepMs > static_cast<std::int64_t>(budget)) {
            // A step that was asked for is kept while it fits the budget and is widened in the
            // same way when it does not.
            stepMs = round_up(spanMs / static_cast<std::int64_t>(budget) + 1, 1000);
        }
        // Means over a minute or more come from the minutes where they reach back to the
        // span: a day's answer reads 1440 rows, not 86400 rounds.
        if (stepMs >= kMinuteMs && extent.oldestMinuteMs && *extent.oldestMinuteMs <= fromMs) useRounds = false;
    }
    if (!useRounds) {
        // Minute rows cannot be split, so the step becomes a whole number of minutes: 0 turns into
        // 60000, and 90000 into 120000.
        stepMs = round_up(std::max(stepMs, kMinuteMs), kMinuteMs);
        // Checked again, because the source may have changed to minutes without a budget check.
        // Thirty days at one minute are 43200 points; with a budget of 1000 the step becomes
        // 2592001 rounded up to 2640000, or 44 minutes.
        if (spanMs / stepMs > static_cast<std::int64_t>(budget))
            stepMs = round_up(spanMs / static_cast<std::int64_t>(budget) + 1, kMinuteMs);
    }
    // One bucket state per signal. The floor of 1 keeps the divisor in floor_to from being 0; with
    // stepMs 0 the buckets stay unused and the final flush finds them closed.
    std::vector<Buckets> buckets(series.size(), Buckets(std::max<std::int64_t>(stepMs, 1)));
    for (Series* s : series) {
        s->stepMs = stepMs;
        s->minutes = !useRounds;
    }
    // Stands for "nothing read yet". Both gap tests compare with it before they subtract, which
    // also keeps the subtraction from overflowing.
    std::int64_t previousMs = INT64_MIN;
    if (useRounds) {
        each_round(db, dataId, fromMs, toMs,
                   [&](std::int64_t timeMs, const zel_Data_t& record, std::int64_t staleMs, bool notKeptBefore) {
            // A silence longer than the age at which the data was stale is a gap, and so
            // are rounds that were not kept.
            const bool gap = previousMs != INT64_MIN &&
                             (notKeptBefore || (staleMs > 0 && timeMs - previousMs > staleMs));
            for (std::size_t i = 0; i < series.size(); ++i) {
                const double value = series[i]->signal->value(record);
                if (stepMs > 0) {
                    buckets[i].add(series[i]->points, timeMs, value, 1, gap);
                    continue;
                }
                // The gap is put where the data went stale: with rounds at 10000 and 20000 and a
                // stale age of 5000 it stands at 15000, between the two. If rounds were not kept,
                // it comes 1 ms after the last known one.
                if (gap) series[i]->points.push_back({notKeptBefore ? previousMs + 1 : previousMs + staleMs, 0, true});
                series[i]->points.push_back({timeMs, value, false});
            }
            // Set after the loop, so that every signal of this round is judged against the same
            // earlier round.
            previousMs = timeMs;
        });
    } else {
        each_minute(db, dataId, fromMs, toMs, [&](std::int64_t minuteMs, std::uint32_t rounds, const MinuteStats& stats) {
            // A minute without rounds is a gap.
            const bool gap = previousMs != INT64_MIN && minuteMs - previousMs > kMinuteMs;
            // Each minute's mean is weighted by its number of rounds, so a thin minute does not
            // count as much as a full one. Means of 10 over 60 rounds and 20 over 30 give 1200 /
            // 90, about 13.3, not 15.
            for (std::size_t i = 0; i < series.size(); ++i)
                buckets[i].add(series[i]->points, minuteMs, stats.mean[index_of(*series[i]->signal)], rounds, gap);
            previousMs = minuteMs;
        });
    }
    // add() closes a bucket only when a later one begins, so without this the last mean of every
    // series would be lost.
    for (std::size_t i = 0; i < series.size(); ++i) buckets[i].flush(series[i]->points);
}

struct Span {
    std::int64_t fromMs = 0, toMs = 0;
};

// from and to of the arguments, or the reason they are refused.
std::optional<std::string> span_of(const std::map<std::string, std::vector<std::string>>& given, Span& span) {
    // If an argument is repeated, its last value counts. back() is valid because arguments_of
    // creates an entry only together with a value.
    const auto one = [&given](const char* name) -> const std::string* {
        const auto found = given.find(name);
        return found == given.end() ? nullptr : &found->second.back();
    };
    span.toMs = wall_ms();
    if (const std::string* to = one("to")) {
        const auto ms = parse_time(*to);
        if (!ms) return "to must be Unix seconds or an ISO 8601 time, not \"" + *to + "\"";
        span.toMs = *ms;
    }
    // The default start is counted back from to, not from now, so a request with only to gets the
    // span that ends there.
    span.fromMs = span.toMs - kDefaultSpanMs;
    if (const std::string* from = one("from")) {
        const auto ms = parse_time(*from);
        if (!ms) return "from must be Unix seconds or an ISO 8601 time, not \"" + *from + "\"";
        span.fromMs = *ms;
    }
    if (span.toMs <= span.fromMs) return std::string("to must be later than from");
    return std::nullopt;
}

// Groups the values by name, keeping repeats in their order. An unknown name is refused rather
// than ignored, so a misspelt from does not quietly return the default span.
std::optional<std::string> arguments_of(const Arguments& arguments, const std::set<std::string>& known,
                                        std::map<std::string, std::vector<std::string>>& given) {
    for (const auto& [name, value] : arguments) {
        if (known.count(name) == 0) return "unknown argument \"" + name + "\"";
        given[name].push_back(value);
    }
    return std::nullopt;
}

// Only digits pass, which matters because stoull would accept a minus sign and wrap the value
// round. Ten digits hold 4294967295 and cannot overflow the 64-bit value, so the range is checked
// after the conversion.
std::optional<unsigned int> data_id_of(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<unsigned int>(value);
}

}  // namespace

std::optional<std::int64_t> parse_time(const std::string& text) {
    if (text.empty() || text.size() > 40) return std::nullopt;
    // Unix seconds, to the millisecond.
    if (text.find_first_not_of("0123456789.") == std::string::npos && text.find('-') == std::string::npos) {
        // Digits and points alone lead here, so 2024 means 2024 seconds after the epoch and not a
        // year.
        const std::size_t point = text.find('.');
        const std::size_t whole = point == std::string::npos ? text.size() : point;
        // Twelve digits of seconds reach the year 33658.
        if (whole == 0 || whole > 12 || (point != std::string::npos && point + 1 == text.size()) ||
            (point != std::string::npos && text.find('.', point + 1) != std::string::npos))
            return std::nullopt;
        const std::int64_t seconds = std::stoll(text.substr(0, point));
        std::int64_t ms = 0;
        if (point != std::string::npos) {
            // The fraction is padded or cut to three digits, not rounded: 1.5 gives 1500 ms, and
            // 1.9999 gives 1999.
            std::string fraction = text.substr(point + 1, 3);
            while (fraction.size() < 3) fraction += '0';
            ms = std::stoll(fraction);
        }
        return seconds * 1000 + ms;
    }
    // YYYY-MM-DD, then THH:MM[:SS[.fff]], then Z or ±HH:MM (none: local time).
    if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
        !digits(text, 8, 2))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = number_at(text, 0, 4) - 1900;
    tm.tm_mon = number_at(text, 5, 2) - 1;
    tm.tm_mday = number_at(text, 8, 2);
    // at is the first character not yet consumed. Each optional part moves it on, and what remains
    // at the end must be a zone or nothing. A date alone leaves the time at midnight.
    std::size_t at = 10;
    std::int64_t ms = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        if (!digits(text, at + 1, 2) || text.size() < at + 6 || text[at + 3] != ':' || !digits(text, at + 4, 2))
            return std::nullopt;
        tm.tm_hour = number_at(text, at + 1, 2);
        tm.tm_min = number_at(text, at + 4, 2);
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digits(text, at + 1, 2)) return std::nullopt;
            tm.tm_sec = number_at(text, at + 1, 2);
            at += 3;
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                std::size_t end = at + 1;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
                if (end == at + 1) return std::nullopt;
                std::string fraction = text.substr(at + 1, std::min<std::size_t>(3, end - at - 1));
                while (fraction.size() < 3) fraction += '0';
                ms = std::stoll(fraction);
                at = end;
            }
        }
    }
    // Out-of-range fields are refused here because mktime and timegm would carry them over into
    // the next larger unit. A second of 60 is let through for leap seconds and becomes the start
    // of the next minute.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    std::int64_t seconds;
    if (at == text.size()) {
        // Lets mktime find out whether summer time applied on that date; the 0 left by tm{} would
        // assert that it did not.
        tm.tm_isdst = -1;
        seconds = static_cast<std::int64_t>(std::mktime(&tm));
    } else {
        std::int64_t offset = 0;
        // Nothing to do for Z, as the offset is 0 already, but it must be the last character.
        if (text[at] == 'Z' && at + 1 == text.size()) {
        } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && digits(text, at + 1, 2) &&
                   text[at + 3] == ':' && digits(text, at + 4, 2)) {
            // The offset in seconds east of UTC, subtracted below: 12:00+02:00 has 7200 and
            // becomes 10:00 UTC.
            offset = (number_at(text, at + 1, 2) * 60 + number_at(text, at + 4, 2)) * 60;
            if (text[at] == '-') offset = -offset;
        } else {
            return std::nullopt;
        }
        seconds = static_cast<std::int64_t>(timegm(&tm)) - offset;
    }
    // Right before the epoch too, since the fraction counts forward: 1969-12-31T23:59:59.5Z is -1
    // * 1000 + 500 = -500.
    return seconds * 1000 + ms;
}

std::string seconds_text(std::int64_t ms) {
    const std::int64_t whole = floor_to(ms, 1000) / 1000;
    const std::int64_t part = ms - whole * 1000;
    char text[40];
    // Whole seconds are written without a fraction, others with three digits: 1700000000000 gives
    // 1700000000, and 1700000000050 gives 1700000000.050.
    if (part == 0) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(whole));
    else std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(whole), static_cast<long long>(part));
    return text;
}

std::string utc_text(std::int64_t ms) {
    // Floored, so that the milliseconds left over are 0 to 999 even before the epoch: -500 gives
    // second -1 and 500 ms, hence 1969-12-31T23:59:59.500Z.
    const std::time_t seconds = static_cast<std::time_t>(floor_to(ms, 1000) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms - floor_to(ms, 1000)));
    return text;
}

Reader::Reader(std::string path, const std::atomic<std::uint64_t>& generation)
    : path_(std::move(path)), generation_(generation) {}

// Call with mutex_ held. The pointer belongs to db_ and is valid until the connection is next
// reset; null means that the database could not be opened.
Database* Reader::database() {
    // Read once, before opening. If the generation moves on while the file is being opened,
    // openedAt_ keeps the older number and the next call opens again.
    const std::uint64_t generation = generation_;
    if (!db_ || openedAt_ != generation) {
        // The old connection goes first. If opening then throws, db_ stays empty and the next call
        // tries anew.
        db_.reset();
        try {
            db_ = std::make_unique<Database>(path_, Database::Mode::Reader);
            openedAt_ = generation;
        } catch (const SqlError&) {
            return nullptr;
        }
    }
    return db_.get();
}

Answer Reader::request(const std::string& what, const Arguments& arguments) {
    // Requests and exports run one at a time, because they share the connection and may replace
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        if (what == "history") return history(arguments);
        if (what == "events") return events(arguments);
        return problem(404, "no such resource");
    } catch (const SqlError& e) {
        // The database moved aside meanwhile, or is being replaced: the next request opens it again.
        db_.reset();
        return problem(503, std::string("the history cannot be read now: ") + e.what());
    } catch (const std::exception& e) {
        // Nothing of a request may end the page's server.
        return problem(500, std::string("the history could not answer: ") + e.what());
    }
}

Answer Reader::history(const Arguments& arguments) {
    std::map<std::string, std::vector<std::string>> given;
    if (auto refused = arguments_of(arguments, {"signal", "from", "to", "unit", "step", "format"}, given))
        return problem(400, *refused);
    Span span;
    if (auto refused = span_of(given, span)) return problem(400, *refused);
    std::vector<const CatalogueSignal*> signals;
    for (const std::string& name : given["signal"]) {
        const CatalogueSignal* signal = find_signal(name);
        if (signal == nullptr) return problem(400, "no signal named \"" + name + "\"");
        // A signal named twice is answered once, and the order of first mention is kept.
        if (std::find(signals.begin(), signals.end(), signal) == signals.end()) signals.push_back(signal);
    }
    if (signals.empty()) return problem(400, "name a signal: signal=NAME (again for more)");
    std::int64_t stepMs = 0;
    if (given.count("step")) {
        const std::string& text = given["step"].back();
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return problem(400, "step must be whole seconds, not \"" + text + "\"");
        // Nine digits at most, so the milliseconds fit easily. A step of 0 means the same as none:
        // every round, if the budget allows.
        stepMs = std::stoll(text) * 1000;
    }
    const std::string format = given.count("format") ? given["format"].back() : "json";
    if (format != "json" && format != "csv") return problem(400, "format must be json or csv");
    Database* db = database();
    if (db == nullptr) return problem(503, "the history cannot be read now");
    std::vector<unsigned int> units;
    if (given.count("unit")) {
        for (const std::string& text : given["unit"]) {
            const auto id = data_id_of(text);
            if (!id) return problem(400, "unit must be a data id, not \"" + text + "\"");
            units.push_back(*id);
        }
    } else {
        units = units_in(*db);
    }
    // Checked only now because, without a unit argument, the number of series depends on the units
    // found in the store.
    if (units.size() * signals.size() > kMaxSeries)
        return problem(400, "at most " + std::to_string(kMaxSeries) + " series (units × signals) in one request");
    std::vector<Series> all;
    for (const unsigned int id : units)
        for (const CatalogueSignal* signal : signals) all.push_back({id, signal, 0, false, {}});
    // The series share kMaxPoints evenly. A store without units leaves all empty; the test then
    // avoids a division by zero, and the answer is a 200 without series.
    const std::size_t budget = all.empty() ? kMaxPoints : kMaxPoints / all.size();
    // all holds the signals of one unit next to each other, so each stride is one unit. The
    // pointers taken into it stay valid because it no longer grows.
    for (std::size_t first = 0; first < all.size(); first += signals.size()) {
        std::vector<Series*> ofUnit;
        for (std::size_t i = 0; i < signals.size(); ++i) ofUnit.push_back(&all[first + i]);
        read_series(*db, ofUnit, span.fromMs, span.toMs, stepMs, budget);
    }
    if (format == "csv") {
        std::string csv = "time,utc,dataId,signal,register,unit,value\n";
        for (const Series& s : all)
            for (const Point& point : s.points)
                csv += seconds_text(point.timeMs) + "," + utc_text(point.timeMs) + "," + std::to_string(s.dataId) + "," +
                       csv_field(s.signal->name) + "," + s.signal->reference + "," + csv_field(s.signal->unit) + "," +
                       (point.gap ? "" : number_text(point.value)) + "\n";
        return {200, "text/csv; charset=utf-8", csv};
    }
    std::string json = "{\"from\":" + seconds_text(span.fromMs) + ",\"to\":" + seconds_text(span.toMs) +
                       ",\"limit\":" + std::to_string(kMaxPoints) + ",\"series\":[";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Series& s = all[i];
        json += (i ? "," : "") + std::string("{\"dataId\":") + std::to_string(s.dataId) +
                ",\"signal\":" + json_string(s.signal->name) + ",\"register\":" + json_string(s.signal->reference) +
                ",\"unit\":" + json_string(s.signal->unit) + ",\"decimals\":" + std::to_string(s.signal->decimals) +
                ",\"resolution\":\"" + (s.minutes ? "minute" : "round") + "\",\"step\":" + seconds_text(s.stepMs);
        if (!s.signal->texts.empty()) {
            json += ",\"texts\":[";
            for (std::size_t t = 0; t < s.signal->texts.size(); ++t) json += (t ? "," : "") + json_string(s.signal->texts[t]);
            json += "]";
        }
        json += ",\"points\":[";
        for (std::size_t p = 0; p < s.points.size(); ++p) {
            const Point& point = s.points[p];
            json += (p ? ",[" : "[") + seconds_text(point.timeMs) + "," + (point.gap ? "null" : number_text(point.value)) + "]";
        }
        json += "]}";
    }
    return {200, "application/json; charset=utf-8", json + "]}\n"};
}

Answer Reader::events(const Arguments& arguments) {
    std::map<std::string, std::vector<std::string>> given;
    if (auto refused = arguments_of(arguments, {"from", "to", "unit", "format"}, given)) return problem(400, *refused);
    Span span;
    if (auto refused = span_of(given, span)) return problem(400, *refused);
    std::optional<unsigned int> unit;
    if (given.count("unit")) {
        unit = data_id_of(given["unit"].back());
        if (!unit) return problem(400, "unit must be a data id, not \"" + given["unit"].back() + "\"");
    }
    const std::string format = given.count("format") ? given["format"].back() : "json";
    if (format != "json" && format != "csv") return problem(400, "format must be json or csv");
    Database* db = database();
    if (db == nullptr) return problem(503, "the history cannot be read now");
    // The latest ones when there are more than an answer takes.
    Statement rows(db->handle(),
                   "SELECT time_ms, unit, kind, signal, reference, text FROM events WHERE time_ms >= ? AND time_ms <= ?"
                   " AND (? IS NULL OR unit = ? OR unit IS NULL) ORDER BY time_ms DESC, id DESC LIMIT ?");
    rows.bind(1, span.fromMs).bind(2, span.toMs);
    if (unit) rows.bind(3, static_cast<std::int64_t>(*unit)).bind(4, static_cast<std::int64_t>(*unit));
    else rows.bind_null(3).bind_null(4);
    // One more than an answer takes, so that an extra row proves there were more.
    rows.bind(5, static_cast<std::int64_t>(kMaxEvents + 1));
    struct Row {
        std::int64_t timeMs;
        std::optional<std::int64_t> unit;
        std::string kind, signal, reference, text;
    };
    std::vector<Row> found;
    while (rows.step())
        found.push_back({rows.integer(0), rows.null(1) ? std::nullopt : std::optional<std::int64_t>(rows.integer(1)),
                         rows.text(2), rows.text(3), rows.text(4), rows.text(5)});
    const bool truncated = found.size() > kMaxEvents;
    // Must come before the reversal: the rows are newest first, so the last is the oldest. With a
    // limit of 3, times 50, 40, 30, 20 lose 20 and are answered as 30, 40, 50.
    if (truncated) found.pop_back();
    std::reverse(found.begin(), found.end());
    if (format == "csv") {
        std::string csv = "time,utc,dataId,kind,signal,register,text\n";
        for (const Row& row : found)
            csv += seconds_text(row.timeMs) + "," + utc_text(row.timeMs) + "," + (row.unit ? std::to_string(*row.unit) : "") +
                   "," + row.kind + "," + csv_field(row.signal) + "," + row.reference + "," + csv_field(row.text) + "\n";
        return {200, "text/csv; charset=utf-8", csv};
    }
    std::string json = "{\"truncated\":" + std::string(truncated ? "true" : "false") + ",\"events\":[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Row& row = found[i];
        json += (i ? ",{" : "{") + std::string("\"time\":") + seconds_text(row.timeMs) +
                ",\"dataId\":" + (row.unit ? std::to_string(*row.unit) : "null") + ",\"kind\":" + json_string(row.kind) +
                ",\"signal\":" + json_string(row.signal) + ",\"register\":" + json_string(row.reference) +
                ",\"text\":" + json_string(row.text) + "}";
    }
    return {200, "application/json; charset=utf-8", json + "]}\n"};
}

// Writes one row per round or minute with a column per signal, unlike the one row per value of
// history(). A refused span or a database that cannot be opened returns false with the reason in
// problemText, before anything is written.
bool Reader::export_csv(const std::string& from, const std::string& to, std::FILE* out, std::string& problemText) {
    const auto fromMs = parse_time(from), toMs = parse_time(to);
    if (!fromMs || !toMs) {
        problemText = "--export FROM TO: each Unix seconds or an ISO 8601 time, not \"" + (!fromMs ? from : to) + "\"";
        return false;
    }
    if (*toMs <= *fromMs) {
        problemText = "--export FROM TO: TO must be later than FROM";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Database* db = database();
    if (db == nullptr) {
        problemText = "no history at " + path_;
        return false;
    }
    const std::vector<CatalogueSignal>& signals = catalogue();
    std::string line = "time,utc,dataId,rounds";
    for (const CatalogueSignal& signal : signals) line += "," + csv_field(signal.name);
    std::fputs((line + "\n").c_str(), out);
    // The source is chosen per unit, so one export may hold single rounds of one unit and minute
    // means of another; the rounds column tells them apart by count.
    for (const unsigned int dataId : units_in(*db)) {
        const auto prefix = [dataId](std::int64_t ms) {
            return seconds_text(ms) + "," + utc_text(ms) + "," + std::to_string(dataId);
        };
        if (rounds_serve(extent_of(*db, dataId), *fromMs)) {
            each_round(*db, dataId, *fromMs, *toMs, [&](std::int64_t timeMs, const zel_Data_t& record, std::int64_t, bool) {
                line = prefix(timeMs) + ",1";
                for (const CatalogueSignal& signal : signals) line += "," + number_text(signal.value(record));
                std::fputs((line + "\n").c_str(), out);
            });
        } else {
            each_minute(*db, dataId, *fromMs, *toMs, [&](std::int64_t minuteMs, std::uint32_t rounds, const MinuteStats& stats) {
                line = prefix(minuteMs) + "," + std::to_string(rounds);
                // The means are in catalogue order, as the header's columns are; the two must stay
                // in step.
                for (const double mean : stats.mean) line += "," + number_text(mean);
                std::fputs((line + "\n").c_str(), out);
            });
        }
    }
    // The last rows may still be in the stream's buffer, and a failure to write them shows only at
    // this flush.
    return std::fflush(out) == 0;
}

}  // namespace zelhost::history
