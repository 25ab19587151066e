#include "config/device_config.h"
#include "config/alarm_map_loader.h"
#include "config/settings_text.h"
#include "config/threshold_settings.h"
#include "device/host_lines.h"

namespace config {

namespace {

// "appSetting" / "b_mode" when present: its text's leading integer becomes the mode
// ("5abc" gives 5, "abc" and true give 0). Without it the mode stays as it was.
void read_mode(const Json::Value& settings, DeviceConfig& device) {
    if (!settings.isObject()) return;
    const Json::Value& app = settings["appSetting"];
    if (!app.isObject()) return;
    const Json::Value& mode = app["b_mode"];
    if (!present(mode)) return;
    device.mode = leading_int(text_of(mode));
    host_lines::init_setting_mode(device.dataId, device.mode);
}

}  // namespace

void apply_settings(const Json::Value& settings, DeviceConfig& device) {
    read_mode(settings, device);
    switch (device.mode) {
        case 1: load_alarm_signal_map(device); break;
        case 3: read_threshold_signals(settings, device); break;
        case 5: load_threshold_maps(settings, device); break;
        default: break;  // other modes configure no checks
    }
}

}  // namespace config
