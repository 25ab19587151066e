// The alarm-signal map file: the input is written as the device's file under ./ini/ (or
// ./ini/brevia/, named by data id or device type, INI or YAML, as the first byte says),
// then InitSetting runs in mode 1, followed by a poll round whose alarm evaluation and
// check pass use the tables read from the file.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include "device/zel.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr unsigned int kDataId = 7;

void remove_map_files() {
    std::error_code ignored;
    std::filesystem::remove_all("ini", ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    fuzz::enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.u8();
    const bool yaml = flags & 1;
    const bool brevia = flags & 2;
    const bool byType = flags & 4;
    const std::vector<std::uint8_t> content = input.rest();

    remove_map_files();
    const std::string dir = brevia ? "ini/brevia/" : "ini/";
    std::filesystem::create_directories(dir);
    const std::string name = dir + (byType ? "zel" : std::to_string(kDataId)) + (yaml ? ".yaml" : ".ini");
    {
        std::ofstream file(name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        FUZZ_CHECK(file.good());
    }

    host::MemoryLink link;
    static host::MemoryUnit unit;
    // Some alarm points raised, so that the evaluation reports states of both kinds.
    for (unsigned int i = 0; i < 53; ++i) unit.inputs[i] = (flags >> (3 + i % 5)) & 1;
    auto owner = fuzz::make_device(link);
    auto* device = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(device != nullptr);
    const Json::Value settings(Json::objectValue);
    device->Init({}, kDataId, settings);

    if (fuzz::host_call([&] { device->InitSetting(settings); })) {
        FUZZ_CHECK(device->b_mode_ == 1);
    }
    // Whatever the loader stored before an error stays and is used by the round.
    fuzz::host_call([&] { fuzz::run_round(*device, link, unit); });
    fuzz::host_call([&] { fuzz::run_round(*device, link, unit); });
    return 0;
}
