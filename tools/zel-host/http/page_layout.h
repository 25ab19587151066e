#pragma once
#include <json/value.h>

namespace zelhost::http {

// What the page draws, taken from the unit's tables: the signal groups of the register
// list (set-points and settings, running values, states, alarm points) in register order,
// the writable set-points with their range and resolution, and the relay ids with their
// gating; each number with its digits and unit. The page hard-codes none of it.
Json::Value page_layout();

}  // namespace zelhost::http
