// /metrics: the units' figures in the Prometheus text format.
#include "metrics.h"
#include "backend.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include "signals/encodings.h"
#include "signals/snapshot.h"
#include "signals/tables.h"
#include "tools/zel-host/decimal_text.h"
#include "tools/zel-host/presentation.h"
#include "tools/zel-host/reference_text.h"
#include "zel_version.h"

namespace zelhost::http {

namespace {

using Labels = std::vector<std::pair<const char*, std::string>>;

// The fewest digits that read back as the same double: 0.0875, not 0.087499999999999994;
// 10 and 1766300000.25 without an exponent.
std::string shortest(double value) {
    // NaN is unequal to itself, so the round-trip test below could not succeed for it. NaN and the
    // infinities leave here under the spellings the text format gives them.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    const double magnitude = std::fabs(value);
    // Fixed notation is kept below 1e15 so that a sign, the whole digits, the point and 17
    // decimals still fit text[40]. Zero has to be named, since its magnitude fails the lower bound
    // and it would otherwise go the exponent way.
    const bool plain = magnitude < 1e15 && (magnitude >= 1e-6 || value == 0);
    // Digits are added until the text reads back equal. For 0.0875 the tries are "0", "0.1",
    // "0.09", "0.087" and then "0.0875", which is returned. The count means decimals for %f and
    // significant digits for %g, where 0 is treated as 1, hence the start at 1.
    for (int digits = plain ? 0 : 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, plain ? "%.*f" : "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) return text;
    }
    // Reached by small plain values: just above 1e-6, 17 decimals hold about 12 significant
    // digits, which may not be enough. 17 significant digits identify a double exactly, so this
    // form needs no check.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Gauge and StateSet share the return after the switch. Without a default label, compilers that
// check switches over enums can point here when FamilyType grows.
const char* type_name(FamilyType type) {
    switch (type) {
        case FamilyType::Counter: return "counter";
        case FamilyType::Gauge:
        case FamilyType::StateSet: break;
    }
    return "gauge";  // the text format has no state set: a gauge of 0 and 1 per state
}

// A family: its HELP and TYPE lines once, then the samples of every unit.
class Family {
public:
    // The header lines are written at construction, so a family shows up even when no unit has a
    // sample for it. The text format wants a family's lines in one group, so finish one Family's
    // samples before constructing the next on the same stream; the callers use a block per family
    // for this.
    Family(std::ostringstream& out, const char* name, const char* type, const char* help)
        : out_(out), name_(name) {
        out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    // For text that is already formatted, such as a decimal with a fixed number of digits. It is
    // written as it stands, without a pass through shortest().
    void sample(const Labels& labels, const std::string& value) { sample_named(name_, labels, value); }
    void sample(const Labels& labels, double value) { sample(labels, shortest(value)); }
    // A histogram's _bucket, _sum and _count lines.
    void sample_named(const std::string& name, const Labels& labels, const std::string& value) {
        // Writes one line such as zel_unit_up{data_id="3"} 1. Label values are escaped here, so
        // callers pass them raw; escaping them earlier would double the backslashes. Label names
        // are written unescaped and must already be valid.
        out_ << name << '{';
        for (std::size_t i = 0; i < labels.size(); ++i)
            out_ << (i ? "," : "") << labels[i].first << "=\"" << escape_label_value(labels[i].second) << '"';
        out_ << "} " << value << '\n';
    }

private:
    // A reference, so the stream must outlive the family.
    std::ostringstream& out_;
    std::string name_;
};

// What one unit shows, read once from its snapshot and stats.
struct View {
    // Refers to the caller's element instead of copying its JSON. The vector of units must stay
    // alive and unchanged in size for as long as its views are used.
    const MetricsUnit& unit;
    std::string id;
    bool ready;  // a snapshot to show
    bool stale;  // ... but older than the unit's stale age
};

// Ready means that the snapshot is a JSON object; null, before the first round, is not. Stale
// starts as false and can turn true only for a ready unit, so a unit without data counts as not
// ready rather than as stale.
View view_of(const MetricsUnit& unit) {
    View view{unit, std::to_string(unit.dataId), unit.snapshot.isObject(), false};
    // The unit is const, so looking up a missing key yields a null value and adds nothing to the
    // stats. Without a numeric limit the unit does not go stale. With a limit of 6000, an age of
    // 6000 is still current and 6001 is stale.
    const Json::Value& age = unit.stats["lastGoodRoundAgeMs"];
    const Json::Value& limit = unit.stats["staleAfterMs"];
    // A snapshot restored from the cache with no round since is of no known age.
    if (view.ready && limit.isNumeric()) view.stale = !age.isNumeric() || age.asDouble() > limit.asDouble();
    return view;
}

// Both tests are needed, because a unit without a snapshot has stale == false. The signal families
// and zel_unit_up share this predicate, so the figure agrees with what is exported.
bool fresh(const View& view) { return view.ready && !view.stale; }

// A signal's labels: its unit, its register (with the bit of a bit of one) and its name.
template <class Row>
Labels signal_labels(const View& view, const Row& row) {
    // The bit is negative for a row that is a whole register or coil, and the "bit" label is then
    // left out. The label order is fixed here: data_id, register, bit, signal; a caller may append
    // more.
    const signals::PointReference ref = signals::reference_of(row);
    Labels labels{{"data_id", view.id}, {"register", reference_text(static_cast<unsigned>(ref.reference))}};
    if (ref.bit >= 0) labels.emplace_back("bit", std::to_string(ref.bit));
    labels.emplace_back("signal", row.name);
    return labels;
}

// The rows of one kind of every table, for each unit that `shown` lets through.
template <class Row, class Shown, class Sample>
void rows_of(const std::vector<View>& views, Shown shown, Sample sample) {
    // Units are the outer loop, so one unit's samples stand together within the family.
    // for_each_signal visits the rows of the tables; the lambda taking exactly Row is preferred
    // over the generic one, which swallows the rows of other types. A new row type is therefore
    // skipped here without a compile error.
    for (const View& view : views) {
        // Tested once per unit, before the tables are walked, so a unit that is held back costs
        // nothing and leaves no samples.
        if (!shown(view)) continue;
        signals::for_each_signal(signals::Overloaded{[&](signals::Table, const Row& row) { sample(view, row); },
                                                     [](signals::Table, const auto&) {}});
    }
}

// ... for each unit whose data is current.
template <class Row, class Sample>
void fresh_rows(const std::vector<View>& views, Sample sample) {
    rows_of<Row>(views, fresh, sample);
}

// The 56 alarm points of each unit that `shown` lets through.
template <class Shown>
void alarm_family(std::ostringstream& out, const std::vector<View>& views, const char* name, const char* help,
                  Shown shown) {
    // The predicate is the sole difference in row selection between the two alarm families. The
    // samples and labels are built the same way, so their series can be matched label by label.
    Family f(out, name, "gauge", help);
    rows_of<signals::AlarmPoint>(views, shown, [&](const View& view, const signals::AlarmPoint& point) {
        const Json::Value& alerts = view.unit.snapshot[signals::kAlertArrayName];
        // A snapshot without the alarm object gives no samples. The check must precede the lookup
        // by name, which JsonCpp does not permit on a value that is neither an object nor null.
        if (!alerts.isObject()) return;
        const Json::Value& active = alerts[point.name];
        // A point missing from the object is null and gets no sample, so "not reported" stays
        // distinct from "normal", which is 0.
        if (active.isBool()) f.sample(signal_labels(view, point), active.asBool() ? 1 : 0);
    });
}

// The register signals of one quantity, in the unit of its family.
void quantity_family(std::ostringstream& out, const QuantityRow& quantity, const std::vector<View>& views) {
    // Called once per row of kQuantities. A quantity that no current unit reports still gets its
    // HELP and TYPE lines.
    Family family(out, quantity.family, type_name(quantity.type), quantity.help);
    fresh_rows<signals::RegisterSignal>(views, [&](const View& view, const signals::RegisterSignal& row) {
        // Every call walks the register signals of the current units and keeps those of its own
        // quantity. The quantity of a row thus decides which family it appears in.
        if (quantity_of(row).quantity != quantity.quantity) return;
        const Json::Value& value = view.unit.snapshot[row.name];
        Labels labels = signal_labels(view, row);
        if (quantity.type == FamilyType::StateSet) {
            // A placeholder in last place. The loop overwrites this one value, so the other labels
            // are built once per signal; a label appended after it would break the use of back().
            labels.emplace_back("state", "");
            // One sample per possible text: with three texts and the second one current, the
            // values are 0, 1, 0. A value that is no string, or a text outside the list, gives 0
            // for each state.
            for (std::uint8_t i = 0; i < row.texts.count; ++i) {
                labels.back().second = row.texts.texts[i];
                family.sample(labels, value.isString() && value.asString() == row.texts.texts[i] ? 1 : 0);
            }
        } else if (value.isNumeric()) {
            // The digits come from the register's encoding and toBase is applied within
            // decimal_text. The result is text, so it takes the overload that leaves it as
            // formatted. A missing or non-numeric value gets no sample.
            family.sample(labels, decimal_text(value.asDouble(), decimals_of(row.encoding), quantity.toBase, true));
        }
    });
}

void signal_families(std::ostringstream& out, const std::vector<View>& views) {
    // One pass over the units per table row, because a family's samples must stand together across
    // units.
    for (const QuantityRow& quantity : kQuantities) quantity_family(out, quantity, views);
    {
        Family f(out, "zel_coil_on", "gauge",
                 "Switch or relay coil of the unit: 1 for its second text (开机 on, 自动 automatic, 清除报警 clear "
                 "alarms, 开启 relay on), 0 for its first; no sample while the unit reports neither");
        fresh_rows<signals::CoilState>(views, [&](const View& view, const signals::CoilState& row) {
            const Json::Value& text = view.unit.snapshot[row.name];
            if (!text.isString()) return;
            const std::string state = text.asString();
            // The text is compared with the row's own two texts, and text1 maps to 1. Another text
            // matches neither and gives no sample instead of a misleading 0.
            if (state == row.text0 || state == row.text1) f.sample(signal_labels(view, row), state == row.text1 ? 1 : 0);
        });
    }
    {
        Family f(out, "zel_limit_flag_active", "gauge",
                 "Bit of a compressor's frequency-limit status or limitation reason word: 1 triggered (触发), 0 not");
        fresh_rows<signals::FlagBit>(views, [&](const View& view, const signals::FlagBit& row) {
            const Json::Value& text = view.unit.snapshot[row.name];
            // A string other than the triggered text counts as 0. A bit whose value is missing is
            // no string and gets no sample.
            if (text.isString()) f.sample(signal_labels(view, row), text.asString() == signals::kTriggeredText ? 1 : 0);
        });
    }
    alarm_family(out, views, "zel_alarm_active",
                 "Alarm point of the unit: 1 active (告警), 0 normal; register 30048 with its bit for the "
                 "compressor-1 drive faults; no sample while the unit's data is stale",
                 fresh);
    // Kept while the unit is quiet, so that an alert on an alarm point ends only once a
    // round shows the point normal again, not when the unit stops answering.
    alarm_family(out, views, "zel_last_good_round_alarm_active",
                 "Alarm point of the unit as of its last completed round: 1 active (告警), 0 normal; also while "
                 "its data is stale (see zel_last_good_round_timestamp_seconds)",
                 [](const View& view) { return view.ready; });
}

// A number of the stats answer at a path of keys, where it has one.
const Json::Value* stat(const MetricsUnit& unit, std::initializer_list<const char*> path) {
    // Follows the keys one level at a time: {"counters", "requests"} reads
    // stats.counters.requests. The result points into the unit's stats and is valid as long as
    // they are.
    const Json::Value* value = &unit.stats;
    for (const char* key : path) {
        // The object test comes first because isMember may not be asked of a number or a text. A
        // key that exists with a null value is returned as a pointer to null, so callers still
        // check the type after the null-pointer test.
        if (!value->isObject() || !value->isMember(key)) return nullptr;
        value = &(*value)[key];
    }
    return value;
}

struct StatRow {
    const char* family;
    const char* type;
    // An initializer_list only refers to its array. Initialised in place in a static table, the
    // array lives as long as the table; a row assigned later from a braced list would be left with
    // a dangling path.
    std::initializer_list<const char*> path;
    double scale;  // the family's value = the stat × scale
    const char* help;
};

void stat_families(std::ostringstream& out, const std::vector<View>& views) {
    static const StatRow kStats[] = {
        {"zel_modbus_requests_total", "counter", {"counters", "requests"}, 1,
         "Modbus requests sent to the unit, retries included"},
        {"zel_modbus_good_responses_total", "counter", {"counters", "good"}, 1, "Responses that matched their request"},
        {"zel_modbus_timeouts_total", "counter", {"counters", "timeouts"}, 1, "Requests that got no response in time"},
        {"zel_modbus_collisions_total", "counter", {"counters", "collisions"}, 1,
         "Requests whose echo from the adapter differed from them (serial.localEcho)"},
        {"zel_rounds_completed_total", "counter", {"counters", "roundsCompleted"}, 1, "Poll rounds completed"},
        {"zel_rounds_abandoned_total", "counter", {"counters", "roundsAbandoned"}, 1,
         "Poll rounds abandoned on a failed exchange"},
        {"zel_unit_failed_rounds_in_a_row", "gauge", {"failedRoundsInARow"}, 1,
         "Rounds of the unit failed since its last completed one"},
        {"zel_last_good_round_timestamp_seconds", "gauge", {"lastGoodRoundAtMs"}, 0.001,
         "When the unit's last round completed, as a Unix time; no sample before the first"},
        {"zel_last_good_round_age_seconds", "gauge", {"lastGoodRoundAgeMs"}, 0.001,
         "Time since the unit's last completed round; no sample before the first"},
        {"zel_data_stale_after_seconds", "gauge", {"staleAfterMs"}, 0.001,
         "Age of the last good round from which the unit's data counts as stale: three poll cycles of its line, "
         "at least 2 s; no sample where rounds come only when asked for"},
        {"zel_line_losses_total", "counter", {"line", "losses"}, 1, "Times the unit's serial port was lost"},
        {"zel_line_reopen_attempts_total", "counter", {"line", "reopenAttempts"}, 1,
         "Attempts to open the unit's serial port again after a loss"},
        {"zel_output_lines_dropped_total", "counter", {"outputLinesDropped"}, 1,
         "The runner's lines for standard error or the log dropped while nobody read them (the same in every "
         "unit's row)"},
    };
    // Families outside, units inside, so that a family's header is written once and its samples
    // follow in one group.
    for (const StatRow& row : kStats) {
        Family f(out, row.family, row.type, row.help);
        for (const View& view : views) {
            const Json::Value* value = stat(view.unit, row.path);
            // Null or absent stats yield no sample, which is how "no sample before the first"
            // comes about. The scale converts to base units: an age of 2500 ms with scale 0.001 is
            // exported as 2.5 seconds.
            if (value != nullptr && value->isNumeric()) f.sample({{"data_id", view.id}}, value->asDouble() * row.scale);
        }
    }
}

// The kinds of bad response, under the names of the stats answer: CRC, then the rest.
struct BadFrameKind {
    const char* label;
    // The depth differs: the CRC count sits directly under "counters", the others one level
    // further down in "otherBad". stat() takes paths of either length.
    std::initializer_list<const char*> path;
};
const BadFrameKind kBadFrameKinds[] = {
    {"crc", {"counters", "crcErrors"}},
    {"other_slave", {"counters", "otherBad", "otherSlave"}},
    {"other_function", {"counters", "otherBad", "otherFunction"}},
    {"bad_byte_count", {"counters", "otherBad", "badByteCount"}},
    {"bad_echo", {"counters", "otherBad", "badEcho"}},
    {"truncated", {"counters", "otherBad", "truncated"}},
    {"overlong", {"counters", "otherBad", "overlong"}},
    {"garbage", {"counters", "otherBad", "garbage"}},
    {"other_transaction", {"counters", "otherBad", "otherTransaction"}},
};

// The exception codes a unit answers with in practice (illegal function, address, value;
// device failure): always shown, so that a first exception is a rise from 0.
constexpr int kUsualExceptionCodes[] = {1, 2, 3, 4};

void line_families(std::ostringstream& out, const std::vector<View>& views) {
    {
        Family f(out, "zel_modbus_exceptions_total", "counter",
                 "Exception responses of the unit by exception code (code 0: codes above 15)");
        for (const View& view : views) {
            const Json::Value* byCode = stat(view.unit, {"counters", "exceptionsByCode"});
            // Without the object the unit gets no samples at all, not zeros, since nothing is
            // known of its exceptions.
            if (byCode == nullptr || !byCode->isObject()) continue;
            std::vector<std::string> codes;
            // The usual codes come first and the reported others are added without duplicates.
            // With {"2": 5, "11": 1} the codes are 1, 2, 3, 4, 11 and the values 0, 5, 0, 0, 1. A
            // repeated code would write the same series twice, which the format does not allow.
            for (const int code : kUsualExceptionCodes) codes.push_back(std::to_string(code));
            for (const std::string& code : byCode->getMemberNames())
                if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
            for (const std::string& code : codes) {
                // Reads through a pointer to const, so a usual code that was not reported yields
                // null and is written as 0, and the stats are not changed.
                const Json::Value& count = (*byCode)[code];
                f.sample({{"data_id", view.id}, {"code", code}}, count.isNumeric() ? count.asDouble() : 0);
            }
        }
    }
    {
        Family f(out, "zel_modbus_bad_frames_total", "counter",
                 "Bad responses by kind: CRC, other slave, other function, byte count, write echo, truncated, "
                 "overlong, garbage");
        for (const View& view : views)
            for (const BadFrameKind& kind : kBadFrameKinds) {
                // Looked up per kind, so one missing counter leaves out its own sample and not
                // those of the other kinds.
                const Json::Value* value = stat(view.unit, kind.path);
                if (value != nullptr && value->isNumeric())
                    f.sample({{"data_id", view.id}, {"kind", kind.label}}, value->asDouble());
            }
    }
    {
        Family f(out, "zel_round_duration_seconds", "histogram",
                 "Duration of the unit's poll rounds, completed or not");
        for (const View& view : views) {
            const Json::Value* histogram = stat(view.unit, {"roundDurations"});
            // The counts are paired with the bounds by index below, so an array of another length
            // is skipped entirely; otherwise counts would be read under the wrong bound or past
            // the end.
            if (histogram == nullptr || !(*histogram)["counts"].isArray() ||
                (*histogram)["counts"].size() != kRoundDurationBuckets)
                continue;
            const std::string name = "zel_round_duration_seconds";
            // The counts are copied without adding them up. The format's buckets are cumulative,
            // so the stats must already hold, for each bound, the number of rounds up to it.
            const Json::Value& counts = (*histogram)["counts"];
            for (std::size_t i = 0; i < kRoundDurationBuckets; ++i)
                f.sample_named(name + "_bucket",
                               {{"data_id", view.id}, {"le", shortest(kRoundDurationBoundsSeconds[i])}},
                               shortest(counts[static_cast<Json::ArrayIndex>(i)].asDouble()));
            // One text serves for both the +Inf bucket and _count, which the format requires to be
            // equal.
            const std::string count = shortest((*histogram)["count"].asDouble());
            f.sample_named(name + "_bucket", {{"data_id", view.id}, {"le", "+Inf"}}, count);
            // The sum is kept in milliseconds and the family is in seconds: 12500 becomes 12.5.
            f.sample_named(name + "_sum", {{"data_id", view.id}}, shortest((*histogram)["sumMs"].asDouble() / 1000.0));
            f.sample_named(name + "_count", {{"data_id", view.id}}, count);
        }
    }
    {
        Family f(out, "zel_line_up", "gauge", "1 while the unit's serial port is open, 0 while it is down");
        for (const View& view : views) {
            const Json::Value* down = stat(view.unit, {"line", "down"});
            // The stat says "down" and the family says "up", hence the inverted values. Without a
            // boolean there is no sample, so an unknown line does not look like a closed one.
            if (down != nullptr && down->isBool()) f.sample({{"data_id", view.id}}, down->asBool() ? 0 : 1);
        }
    }
    {
        Family f(out, "zel_unit_state", "gauge",
                 "State of the unit on its line as a state set: answering, or backing_off after failed rounds in a row "
                 "(it is then tried again after a growing pause)");
        for (const View& view : views) {
            const Json::Value* state = stat(view.unit, {"state"});
            if (state == nullptr || !state->isString()) continue;
            // Any text other than "backingOff" counts as answering. Both samples derive from this
            // one flag, so exactly one of them is 1.
            const bool backingOff = state->asString() == "backingOff";
            f.sample({{"data_id", view.id}, {"state", "answering"}}, backingOff ? 0 : 1);
            f.sample({{"data_id", view.id}, {"state", "backing_off"}}, backingOff ? 1 : 0);
        }
    }
}

void unit_families(std::ostringstream& out, const std::vector<View>& views) {
    {
        Family f(out, "zel_build_info", "gauge", "The build of zel-host: version, commit and host interface digest");
        // The value is a constant 1; the information is in the labels, to be joined onto other
        // series by a query.
        f.sample({{"version", ZEL_VERSION}, {"commit", ZEL_COMMIT}, {"host_api", ZEL_HOST_API}}, 1);
    }
    {
        Family f(out, "zel_unit_info", "gauge", "A unit of the runner: its serial port and slave address");
        for (const View& view : views) {
            const Json::Value* port = stat(view.unit, {"port"});
            const Json::Value* slave = stat(view.unit, {"slave"});
            // Each unit gets its row even when the port or slave is missing; the label is then
            // empty, which Prometheus treats like an absent label.
            f.sample({{"data_id", view.id},
                      {"port", port != nullptr && port->isString() ? port->asString() : ""},
                      {"slave", slave != nullptr && slave->isNumeric() ? std::to_string(slave->asInt()) : ""}},
                     1);
        }
    }
    {
        Family f(out, "zel_data_ready", "gauge", "1 once a round of the unit has completed; before that no signal is shown");
        // Written for each unit, ready or not, so a unit that has yet to complete a round appears
        // as 0 instead of being absent.
        for (const View& view : views) f.sample({{"data_id", view.id}}, view.ready ? 1 : 0);
    }
    {
        Family f(out, "zel_data_stale", "gauge",
                 "1 while the unit's data is older than zel_data_stale_after_seconds (or restored from the cache with "
                 "no round since): its signal and alarm series are then not exported");
        // A unit that has no snapshot yet shows 0 here. Read it together with zel_data_ready, or
        // use zel_unit_up, which combines the two.
        for (const View& view : views) f.sample({{"data_id", view.id}}, view.stale ? 1 : 0);
    }
    {
        Family f(out, "zel_unit_up", "gauge", "1 while the unit's data is current and its signal series are exported");
        for (const View& view : views) f.sample({{"data_id", view.id}}, fresh(view) ? 1 : 0);
    }
}

}  // namespace

// One pass over the value, so a backslash added by an escape is not escaped again: a"b becomes
// a\"b. A raw quote would end the label early, and a raw line break would split the sample line.
// Other bytes, UTF-8 included, pass unchanged.
std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Builds the views first, so ready and stale are decided once per unit and hold for all the
// families of this answer. Each family writes at least its header, so the text ends in a line
// break and a caller can append further families directly.
std::string metrics_text(const std::vector<MetricsUnit>& units) {
    std::vector<View> views;
    views.reserve(units.size());
    // The loop variable must stay a reference: a View keeps a reference to it, and a copy would be
    // gone after the iteration.
    for (const MetricsUnit& unit : units) views.push_back(view_of(unit));
    std::ostringstream out;
    unit_families(out, views);
    signal_families(out, views);
    stat_families(out, views);
    line_families(out, views);
    return out.str();
}

}  // namespace zelhost::http
