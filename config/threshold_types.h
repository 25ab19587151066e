#pragma once
#include <map>
#include <string>
#include <tuple>

namespace config {

// Signal name -> (alarm id, threshold, recovery value, alarm raised, alarm level).
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
using ThresholdMap = std::map<std::string, ThresholdEntry>;

}  // namespace config
