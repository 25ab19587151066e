// Settings intake: the mode, then mode 3's threshold signals or mode 5's threshold maps.
#include "config/settings.h"
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include "config/map_file.h"
#include "texts/host_lines.h"

namespace config {

namespace {

// Without a mode in the settings the mode stays as it was.
void read_mode(const Json::Value& settings, DeviceConfig& device) {
    const std::optional<int> mode = mode_in(settings);
    if (!mode) return;
    device.mode = *mode;
    texts::host_lines::init_setting_mode(device.dataId, device.mode);
}

}  // namespace

void apply_settings(const Json::Value& settings, DeviceConfig& device) {
    read_mode(settings, device);
    switch (device.mode) {
        case kModeAlarmSignalMap: load_alarm_signal_map(device); break;
        case kModeThresholdSignals: read_threshold_signals(settings, device); break;
        case kModeThresholdMaps: load_threshold_maps(settings, device); break;
        default: break;  // other modes configure no checks
    }
}

float leading_float(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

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

// One limit of a signal, kept only when its value, recovery and level are all given and
// not blank: half a limit cannot be checked. New settings replace an older entry of the
// signal outright, so an alarm raised under the old limit starts again as cleared.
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

namespace {

// Appends the key's text and ";" to the composite; a missing key leaves its part empty
// and is reported with the device's data id.
void append_part(const Json::Value& member, const char* key, std::uint32_t dataId, std::string& composite) {
    const Json::Value& value = member[key];
    if (present(value))
        composite += text_of(value);
    else
        texts::host_lines::threshold_part_missing(dataId, key);
    composite += ';';
}

}  // namespace

void read_threshold_signals(const Json::Value& settings, DeviceConfig& device) {
    texts::host_lines::threshold_signals_start();
    const Json::Value& section = settings.isObject() ? settings["thresholdSetting"] : Json::Value::nullSingleton();
    if (!present(section)) return;
    texts::host_lines::threshold_signals_section();
    // A section that is no object has no named members to keep.
    if (!section.isObject()) return;

    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string name = it.name();
        const Json::Value& member = *it;
        texts::host_lines::threshold_signal_name(name);
        if (!member.isObject()) continue;

        const Json::Value& signalName = member["SignalName"];
        if (present(signalName)) {
            const std::string text = text_of(signalName);
            device.thresholdSignalNameMap[name] = text;
        }

        std::string composite;
        append_part(member, "NMAlarmID", device.dataId, composite);
        append_part(member, "ID", device.dataId, composite);
        append_part(member, "SignalNumber", device.dataId, composite);

        // Looked up with insertion: the host's maps gain the name with 0.
        const int level = device.signalLevelMap[name];
        const double value = device.signalValueMap[name];
        texts::host_lines::threshold_signal(name, composite, level, value);
        device.thresholdSignalIdMap[name] = composite;
    }
}

}  // namespace config
