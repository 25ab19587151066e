#pragma once
#include <json/value.h>

namespace zelhost::http {

// The history's plots on the page: the unit's main groups (temperatures, pressures,
// compressor and fan speeds, valve openings), each its key, title, unit and signals in
// register order: [{"key", "title", "unit", "signals": [name, ...]}].
Json::Value history_plots();

}  // namespace zelhost::http
