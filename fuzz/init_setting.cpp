// InitSetting with arbitrary JSON settings, then a poll round (whose check pass runs over
// what the settings configured), the snapshot, and the same settings a second time. The
// first input byte picks where the parsed document goes: the whole settings, the
// "appSetting" object, or "thresholdSetting" under mode 3 or 5.
#include <memory>
#include <json/reader.h>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"

namespace {

Json::Value settings_for(std::uint8_t placement, const Json::Value& document) {
    Json::Value settings;
    switch (placement % 4) {
        case 0: return document;
        case 1: settings["appSetting"] = document; break;
        case 2:
            settings["appSetting"]["b_mode"] = 5;
            settings["thresholdSetting"] = document;
            break;
        default:
            settings["appSetting"]["b_mode"] = "3";
            settings["thresholdSetting"] = document;
            break;
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    fuzz::enter_scratch_dir();  // mode 1 looks for ./ini/; there is none here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::Input input(data, size);
    const std::uint8_t placement = input.u8();
    const std::vector<std::uint8_t> text = input.rest();

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    const char* begin = reinterpret_cast<const char*>(text.data());
    if (!reader->parse(begin, begin + text.size(), &document, nullptr)) return 0;
    const Json::Value settings = settings_for(placement, document);

    // All zero: the round's values do not matter here. Rounds only read, but whatever the
    // device sends is put back all the same.
    fuzz::Unit& unit = fuzz::Unit::shared();
    const fuzz::ResetAtEnd reset{unit};
    fuzz::Link link(unit);
    auto owner = fuzz::make_device(link);
    auto* device = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(device != nullptr);
    device->Init({}, 1000u + placement, settings);

    if (!fuzz::host_call([&] { device->InitSetting(settings); })) return 0;
    fuzz::host_call([&] { fuzz::run_round(*device, link, unit); });
    static std::vector<std::uint8_t> out(1 << 16);  // only written, never read: made once
    int outActual = 0;
    fuzz::host_call([&] {
        device->DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outActual);
    });
    FUZZ_CHECK(outActual >= 0);
    // Every call loads again: the mode-5 maps start over, the others grow.
    fuzz::host_call([&] { device->InitSetting(settings); });
    fuzz::host_call([&] { fuzz::run_round(*device, link, unit); });
    return 0;
}
