#include <cstddef>
#include <iterator>
#include <string>
#include "config/settings_text.h"
#include "config/threshold_settings.h"

namespace config {

namespace {

// One limit of a signal: its three settings keys and the suffix of its alarm id.
struct Limit {
    const char* valueKey;
    const char* recoverKey;
    const char* levelKey;
    const char* idSuffix;
};

// In store order; the maps of DeviceConfig follow the same order.
constexpr Limit kLimits[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001"},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003"},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"},
};

// Stores one limit when all three keys are present with non-empty texts; an entry of the
// same name is replaced whole, its alarm state cleared.
void store_limit(const Json::Value& member, const std::string& name, const std::string& id,
                 const Limit& limit, ThresholdMap& map) {
    const Json::Value& value = member[limit.valueKey];
    const Json::Value& recover = member[limit.recoverKey];
    const Json::Value& level = member[limit.levelKey];
    if (!present(value) || !present(recover) || !present(level)) return;
    const std::string valueText = text_of(value);
    const std::string recoverText = text_of(recover);
    const std::string levelText = text_of(level);
    if (valueText.empty() || recoverText.empty() || levelText.empty()) return;
    map[name] = ThresholdEntry{id + limit.idSuffix, leading_float(valueText),
                               leading_float(recoverText), false, leading_int(levelText)};
}

// The member's text under key, or the empty text when the key is not present.
std::string present_text(const Json::Value& member, const char* key) {
    const Json::Value& value = member[key];
    return present(value) ? text_of(value) : std::string();
}

}  // namespace

void load_threshold_maps(const Json::Value& settings, DeviceConfig& device) {
    ThresholdMap* const maps[] = {&device.upThresholdMap, &device.up2ThresholdMap,
                                  &device.lowThresholdMap, &device.low2ThresholdMap};
    for (ThresholdMap* map : maps) map->clear();

    if (!settings.isObject()) return;
    const Json::Value& section = settings["thresholdSetting"];
    if (!section.isObject()) return;

    // Members come in ascending name order: a later one overwrites the limits it defines.
    for (const Json::Value& member : section) {
        if (!member.isObject()) continue;
        const std::string id = present_text(member, "ID");
        if (id.empty()) continue;
        const std::string name = present_text(member, "SignalName");
        if (name.empty()) continue;
        for (std::size_t i = 0; i < std::size(kLimits); ++i) store_limit(member, name, id, kLimits[i], *maps[i]);
    }
}

}  // namespace config
