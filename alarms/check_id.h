#pragma once
#include <optional>
#include <string>

namespace alarms {

// The host's threshold-check id of an analog signal id: the id with '6' at position 3
// and '1' at position 8. Ids too short to hold both positions have none.
inline bool has_check_id(const std::string& signalId) { return signalId.size() >= 9; }
inline std::optional<std::string> check_id(const std::string& signalId) {
    if (!has_check_id(signalId)) return std::nullopt;
    std::string id = signalId;
    id[3] = '6';
    id[8] = '1';
    return id;
}

}  // namespace alarms
