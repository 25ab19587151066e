// InitSetting with arbitrary JSON settings, then a round's completion (whose check pass
// runs over what the settings configured), and the same settings a second time with
// another completion. The first input byte picks where the parsed document goes: the whole
// settings, the "appSetting" object, or "thresholdSetting" under mode 3 or 5.
// A round is completed the way the host restores one from its cache, with the record a
// real round over the (all-zero) unit gives: the check pass is this target's subject,
// the poll exchanges are the response path's target's.
// One device for each placement is made and set up once (settings {}, its snapshot built
// from the record) and put back after every input.
#include <memory>
#include <json/reader.h>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/kept_device.h"

namespace {

Json::Value settings_for(unsigned int placement, const Json::Value& document) {
    Json::Value settings;
    switch (placement) {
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

constexpr unsigned int kPlacements = 4;

fuzz::KeptDevice& device_for(unsigned int placement) {
    static std::unique_ptr<fuzz::KeptDevice> devices[kPlacements];
    std::unique_ptr<fuzz::KeptDevice>& kept = devices[placement];
    if (!kept) {
        const unsigned int dataId = 1000u + placement;
        kept = std::make_unique<fuzz::KeptDevice>(dataId, fuzz::round_record(dataId, 0));
    }
    return *kept;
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
    const unsigned int placement = input.u8() % kPlacements;
    const std::vector<std::uint8_t> text = input.rest();

    // Made once: setting up a reader's defaults took a tenth of an input.
    static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value document;
    const char* begin = reinterpret_cast<const char*>(text.data());
    if (!reader->parse(begin, begin + text.size(), &document, nullptr)) return 0;
    const Json::Value settings = settings_for(placement, document);

    fuzz::KeptDevice& kept = device_for(placement);
    const fuzz::RestoreAtEnd restore{kept};
    zel* device = &kept.device();
    if (!fuzz::host_call([&] { device->InitSetting(settings); })) return 0;
    fuzz::complete_round(*device, kept.record());
    // Every call loads again: the mode-5 maps start over, the others grow.
    fuzz::host_call([&] { device->InitSetting(settings); });
    fuzz::complete_round(*device, kept.record());
    return 0;
}
