#pragma once
#include <string>
#include <vector>
#include <json/value.h>

namespace zelhost::http {

// One unit's figures: its snapshot object (null before its first completed round) and its
// line health as the "stats" command answers it.
struct MetricsUnit {
    unsigned int dataId = 0;
    Json::Value snapshot;
    Json::Value stats;
};

// The Prometheus text exposition (format 0.0.4) of every unit: each numeric signal as a
// gauge, each alarm point 0 or 1, the line's counters, the last round's duration.
// A unit without data has no signal samples at all, only zel_data_ready 0.
std::string metrics_text(const std::vector<MetricsUnit>& units);

// A label value as the text format writes it between its quotes.
std::string escape_label_value(const std::string& value);

}  // namespace zelhost::http
