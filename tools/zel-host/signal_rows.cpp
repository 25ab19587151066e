/*
 * Merges a unit's JSON snapshot with its raw record into one ordered list of rows, and puts the
 * state of its data into words. The signal tables are walked once; each kind of table row works
 * out its raw value and hands it to a shared Builder, which looks up the snapshot's value and
 * alarm state by name. Sorting comes last, followed by the snapshot members no table claimed. The
 * functions at the end depend on DataFacts alone.
 */
#include "signal_rows.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <set>
#include "presentation.h"
#include "reference_text.h"
#include "setpoint_codes.h"
#include "signals/snapshot.h"
#include "signals/tables.h"
#include "signals/value_query.h"

namespace zelhost {

namespace {

// A row and where it sorts: the reference times 100, plus bit + 1 for a bit of a word.
struct Placed {
    long key;
    SignalRow row;
};

class Builder {
public:
    // Both arguments are kept by reference or pointer, so they must outlive the Builder. A record
    // of the wrong size counts as none.
    Builder(const Json::Value& snapshot, const std::vector<std::uint8_t>& record)
        : snapshot_(snapshot), record_(record.size() == record::kSize ? record.data() : nullptr) {}

    // The returned reference holds only until the next add, which may reallocate rows_.
    SignalRow& add(const char* name, int reference, int bit, std::vector<std::uint16_t> raw, std::string scale,
                   bool alarm) {
        // Register 30048 as a whole gets 3004800, its bit 0 gets 3004801 and bit 15 gets 3004816,
        // still below 3004900 for the next register.
        Placed placed{static_cast<long>(reference) * 100 + (bit < 0 ? 0 : bit + 1), {}};
        SignalRow& row = placed.row;
        row.reference = reference_text(static_cast<unsigned>(reference), bit);
        row.name = name;
        row.value = snapshot_.isObject() && snapshot_.isMember(name) ? snapshot_[name] : Json::Value();
        // Without a record raw stays empty, so the zeros byte() and word() then return are not
        // shown as readings.
        if (record_ != nullptr) row.raw = std::move(raw);
        row.scale = std::move(scale);
        row.alarm = alarm;
        const Json::Value& alerts = snapshot_.isObject() ? snapshot_[signals::kAlertArrayName] : Json::Value::nullSingleton();
        // The type is checked before asBool, so a missing or non-boolean entry reads as inactive.
        row.active = alarm && alerts.isObject() && alerts[name].isBool() && alerts[name].asBool();
        known_.insert(row.name);
        rows_.push_back(std::move(placed));
        return rows_.back().row;
    }

    std::uint8_t byte(std::size_t offset) const { return record_ == nullptr ? 0 : record_[offset]; }
    std::uint16_t word(std::size_t offset) const {
        return record_ == nullptr ? 0 : record::le16(record_ + offset);
    }

    // Moves the rows out, so it is called once, after the last add.
    std::vector<SignalRow> finish() {
        // Stable, so rows with equal keys keep the order in which the tables gave them.
        std::stable_sort(rows_.begin(), rows_.end(), [](const Placed& a, const Placed& b) { return a.key < b.key; });
        std::vector<SignalRow> rows;
        for (Placed& placed : rows_) rows.push_back(std::move(placed.row));
        // The members of no table, by name (getMemberNames is sorted).
        if (snapshot_.isObject())
            for (const std::string& name : snapshot_.getMemberNames()) {
                // The alert array is already spread over the rows' active flags.
                if (name == signals::kAlertArrayName || known_.count(name) != 0) continue;
                SignalRow row;
                row.name = name;
                row.value = snapshot_[name];
                rows.push_back(std::move(row));
            }
        return rows;
    }

private:
    const Json::Value& snapshot_;
    const std::uint8_t* record_;
    std::vector<Placed> rows_;
    std::set<std::string> known_;
};

std::string scale_of(signals::Encoding encoding) {
    switch (encoding) {
        case signals::Encoding::Tenths: return "/10";
        case signals::Encoding::SignedTenths: return "/10 signed";
        case signals::Encoding::Hundredths: return "/100";
        case signals::Encoding::Energy: return "2-1-4-3 /100";
        case signals::Encoding::Number:
        case signals::Encoding::Enumeration: break;
    }
    return "";
}

}  // namespace

std::vector<SignalRow> signal_rows(const Json::Value& snapshot, const std::vector<std::uint8_t>& record) {
    Builder builder(snapshot, record);
    signals::for_each_signal(signals::Overloaded{
        [&](signals::Table, const signals::CoilState& row) {
            builder.add(row.name, row.source.reference, -1, {builder.byte(row.source.offset)}, "", false);
        },
        [&](signals::Table, const signals::AlarmPoint& point) {
            const signals::PointReference ref = signals::reference_of(point);
            // A discrete input has a byte of its own; other points are a bit of one shared word:
            // 0x0005 with index 2 gives (5 >> 2) & 1 = 1.
            const std::uint16_t raw = point.source == signals::AlarmSource::DiscreteInput
                                          ? builder.byte(offsetof(zel_Data_t, di) + point.index)
                                          : (builder.word(signals::kReg30048Offset) >> point.index) & 1u;
            builder.add(point.name, ref.reference, ref.bit, {raw}, "", true);
        },
        [&](signals::Table, const signals::RegisterSignal& row) {
            std::vector<std::uint16_t> raw{builder.word(row.source.offset)};
            // The energy count spans two registers, the second two bytes further on; raw keeps
            // them in record order.
            if (row.encoding == signals::Encoding::Energy) raw.push_back(builder.word(row.source.offset + 2u));
            SignalRow& added = builder.add(row.name, row.source.reference, -1, raw, scale_of(row.encoding), false);
            added.decimals = decimals_of(row.encoding);
            added.unit = quantity_of(row).symbol;
            const control::SetpointRow* setpoint = setpoint_at(row.source.reference);
            // A non-null codes implies a non-null setpoint, which makes the dereference below
            // valid.
            if (const signals::TextList* codes = setpoint ? setpoint_codes(*setpoint) : nullptr) {
                added.codesWrittenBy = setpoint->signalId;
                added.codes.assign(codes->texts, codes->texts + codes->count);
            }
        },
        [&](signals::Table, const signals::FlagBit& row) {
            const std::uint16_t bit = (builder.word(row.source.offset) >> row.bit) & 1u;
            builder.add(row.name, row.source.reference, row.bit, {bit}, "", false);
        }});
    return builder.finish();
}

bool has_data(const DataFacts& facts) { return facts.completedRounds > 0 || facts.cacheRestored; }

std::string data_note(const DataFacts& facts) {
    // Tested first, because secondsSinceLastGood means nothing until a round has completed.
    if (facts.completedRounds == 0)
        return facts.cacheRestored ? ": restored from the cache, no round completed yet"
                                   : std::string(": no data yet (") + signals::kNotReadyText + "): no round completed";
    if (facts.failedInARow == 0) return "";
    char age[32];
    std::snprintf(age, sizeof age, "%.1f", facts.secondsSinceLastGood);
    return std::string(": last good round ") + age + " s ago, " + std::to_string(facts.failedInARow) +
           (facts.failedInARow == 1 ? " round" : " rounds") + " failed since";
}

// A lost port outranks the round counts. A restored cache is not considered: with no round
// completed or failed the state is "noRoundYet", even though has_data is true.
const char* unit_state(const DataFacts& facts, bool portDown) {
    if (portDown) return "portDown";
    if (facts.failedInARow > 0) return facts.completedRounds == 0 ? "neverAnswered" : "notAnswering";
    return facts.completedRounds == 0 ? "noRoundYet" : "answering";
}

}  // namespace zelhost
