// The runner's views of a unit: --table and --alarms after the rounds, --watch after each.
#include "runner.h"
#include "text_table.h"

namespace zelhost {

// --table and --alarms of one unit: a heading that says how old its data is, or that
// there is none (then no rows: the plug-in's values of an empty record are no data).
std::string Runner::unit_view(Unit& unit) {
    const DataFacts facts = data_facts(unit);
    std::string view = "-- " + unit_name(unit) + data_note(facts) + "\n";
    if (!has_data(facts)) return view;
    const Json::Value snapshot = snapshot_object(unit);
    if (!snapshot.isObject()) return view + "(no snapshot: the device gave none)\n";
    const std::vector<SignalRow> rows = signal_rows(snapshot, record_of(unit));
    if (config_.table) view += signal_table(rows);
    if (config_.alarms) view += (config_.table ? "-- " + unit_name(unit) + " alarms\n" : "") + alarm_table(rows);
    return view;
}

DataFacts Runner::data_facts(Unit& unit) {
    const standin::RoundCounters rounds = unit.line->round_counters(unit.index);
    DataFacts facts;
    facts.completedRounds = rounds.completed;
    facts.secondsSinceLastGood =
        std::chrono::duration<double>(standin::SerialLine::Clock::now() - rounds.lastCompletedAt).count();
    facts.failedInARow = unit.line->health(unit.index).failedInARow;
    facts.cacheRestored = unit.cacheRestored;
    return facts;
}

// The device hands its record over inside plug-in calls: copied under the same lock.
std::vector<std::uint8_t> Runner::record_of(Unit& unit) {
    return unit.line->query([&] { return unit.lastRecord; });
}

// On the unit's line thread after each round: one snapshot per completed round, compared
// with that of the unit's previous completed one. The lines are for a person watching, so
// they go to standard error beside the status lines; standard output keeps only answers.
void Runner::watch_round(Unit& unit, const standin::RoundResult& result) {
    if (!config_.watch || !result.ok) return;
    const Json::Value snapshot = snapshot_object(unit);
    if (!snapshot.isObject()) return;
    std::vector<SignalRow> rows = signal_rows(snapshot, record_of(unit));
    const std::string prefix = "zel-host: " + time_of_day_now() + " " + unit_name(unit) + " ";
    if (!unit.watch.started)
        output_.note(prefix + "watching " + std::to_string(watched_count(rows)) + " signals");
    else
        for (const std::string& change : signal_changes(unit.watch.rows, rows)) output_.note(prefix + change);
    unit.watch.started = true;
    unit.watch.rows = std::move(rows);
}

}  // namespace zelhost
