/*
 * Compares a unit's rows from two rounds and words the differences as text. The runner keeps the
 * earlier rows, passes them in with the new ones and prints each text behind the time of day. No
 * state is held here between calls.
 */
#include "watch.h"
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include "signals/snapshot.h"
#include "text_table.h"

namespace zelhost {

namespace {

bool watched(const SignalRow& row) { return row.name != signals::kUpdateTimeName; }

}  // namespace

std::vector<std::string> signal_changes(const std::vector<SignalRow>& before, const std::vector<SignalRow>& after) {
    std::map<std::string, const SignalRow*> old;
    // The pointers refer into `before`, which must stay unchanged during the call; of rows sharing
    // a name, the last wins.
    for (const SignalRow& row : before) old[row.name] = &row;
    std::vector<std::string> changes;
    for (const SignalRow& row : after) {
        if (!watched(row)) continue;
        const auto found = old.find(row.name);
        const SignalRow* previous = found == old.end() ? nullptr : found->second;
        // A row without a predecessor counts as null and inactive, so it is reported unless it is
        // still both. Rows found only in `before` yield no text.
        const Json::Value& was = previous != nullptr ? previous->value : Json::Value::nullSingleton();
        const bool wasActive = previous != nullptr && previous->active;
        if (was == row.value && wasActive == row.active) continue;
        std::string text = row.reference.empty() ? row.name : row.reference + " " + row.name;
        text += " " + value_text(was, row) + " \u2192 " + value_text(row.value, row);
        if (row.alarm && wasActive != row.active) text += row.active ? " raised" : " cleared";
        changes.push_back(text);
    }
    return changes;
}

std::size_t watched_count(const std::vector<SignalRow>& rows) {
    std::size_t count = 0;
    for (const SignalRow& row : rows) count += watched(row) ? 1 : 0;
    return count;
}

std::string time_of_day_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // Fills the caller's own buffer, since line threads may format times concurrently.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

}  // namespace zelhost
