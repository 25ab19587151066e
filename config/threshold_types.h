#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <tuple>

namespace config {

// Signal name -> (alarm id, threshold, recovery value, alarm raised, alarm level). The
// tuple is the host framework's type, so we cannot give its fields names; the indexes
// below stand in for them.
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
using ThresholdMap = std::map<std::string, ThresholdEntry>;

namespace threshold_entry {
constexpr std::size_t kAlarmId = 0;
constexpr std::size_t kThreshold = 1;
constexpr std::size_t kRecovery = 2;
constexpr std::size_t kRaised = 3;
constexpr std::size_t kLevel = 4;
}  // namespace threshold_entry

}  // namespace config
