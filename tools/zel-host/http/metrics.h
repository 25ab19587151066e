#pragma once
#include <string>
#include <vector>
#include <json/value.h>

namespace zelhost::http {

// One unit's figures: its snapshot object (null before its first completed round) and its
// line health as the backend's stats() gives it.
struct MetricsUnit {
    unsigned int dataId = 0;
    Json::Value snapshot;
    Json::Value stats;
};

// The Prometheus text exposition (format 0.0.4) of every unit: the build, each unit's
// port and state; each numeric signal in the family of its quantity (tools/zel-host/presentation.h),
// in the family's base unit; switches, relays, limit flags and alarm points as 0 or 1, the
// enumerations as state sets; the line's counters, the rounds' durations as a histogram.
// Signal, state and alarm series only while the unit's data is current: none before its
// first round, none once its last good round is older than the stats' "staleAfterMs".
// The families are tabled in tools/zel-host/README.md.
std::string metrics_text(const std::vector<MetricsUnit>& units);

// A label value as the text format writes it between its quotes.
std::string escape_label_value(const std::string& value);

}  // namespace zelhost::http
