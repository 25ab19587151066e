#include <string>
#include "config/settings_text.h"
#include "config/threshold_settings.h"
#include "device/host_lines.h"

namespace config {

namespace {

// Appends the key's text and ";" to the composite; a missing key leaves its part empty
// and is reported with the device's data id.
void append_part(const Json::Value& member, const char* key, std::uint32_t dataId, std::string& composite) {
    const Json::Value& value = member[key];
    if (present(value))
        composite += text_of(value);
    else
        host_lines::threshold_part_missing(dataId, key);
    composite += ';';
}

}  // namespace

void read_threshold_signals(const Json::Value& settings, DeviceConfig& device) {
    host_lines::threshold_signals_start();
    const Json::Value& section = settings.isObject() ? settings["thresholdSetting"] : Json::Value::nullSingleton();
    if (!present(section)) return;
    host_lines::threshold_signals_section();
    // A section that is no object has no named members to keep.
    if (!section.isObject()) return;

    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string name = it.name();
        const Json::Value& member = *it;
        host_lines::threshold_signal_name(name);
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
        host_lines::threshold_signal(name, composite, level, value);
        device.thresholdSignalIdMap[name] = composite;
    }
}

}  // namespace config
