// The alarm-signal map file: the input is written as the device's file under ./ini/ (or
// ./ini/brevia/, named by data id or device type, INI or YAML, as the first byte says),
// then InitSetting runs in mode 1, followed by two round completions whose alarm
// evaluation and check pass use the tables read from the file. A round is completed the
// way the host restores one from its cache, with the record that a real round over the
// unit gives (made once for each set of alarm inputs): the poll exchanges are the
// response path target's subject, not this one's.
// One device for each set of alarm inputs is made and set up once (no map file then, its
// snapshot built from its record) and put back after every input; the input's file is
// removed when the input ends, so the device only ever finds its own.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/kept_device.h"

namespace {

constexpr unsigned int kDataId = 7;

// The one file in ./ini/ and ./ini/brevia/ is this input's.
void check_map_folders(const std::string& expected) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("ini")) {
        if (entry.is_directory()) {
            FUZZ_CHECK(entry.path() == "ini/brevia");
            continue;
        }
        ++files;
        FUZZ_CHECK(entry.path() == expected);
    }
    FUZZ_CHECK(files == 1);
}

// One device for each record of a round with alarm inputs 10001..10053 raised as five
// bits say. Made before any map file is written: neither the device that polls for the
// record nor the kept device loads one.
std::unique_ptr<fuzz::KeptDevice> devices_with_alarms[32];

void make_devices() {
    fuzz::Unit& unit = fuzz::Unit::shared();
    for (unsigned int bits = 0; bits < 32; ++bits) {
        const fuzz::ResetAtEnd reset{unit};
        for (unsigned int i = 0; i < 53; ++i) unit.set_input(i, (bits >> (i % 5)) & 1);
        devices_with_alarms[bits] = std::make_unique<fuzz::KeptDevice>(kDataId, fuzz::round_record(kDataId, bits));
    }
}

// Removes the input's map file when the input ends, however it ends.
struct RemoveAtEnd {
    const std::string& name;
    ~RemoveAtEnd() { FUZZ_CHECK(std::remove(name.c_str()) == 0); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    fuzz::enter_scratch_dir();
    std::filesystem::create_directories("ini/brevia");
    make_devices();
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

    const std::string name = std::string(brevia ? "ini/brevia/" : "ini/") +
                             (byType ? "zel" : std::to_string(kDataId)) + (yaml ? ".yaml" : ".ini");
    // Some alarm points raised, so that the evaluation reports states of both kinds.
    fuzz::KeptDevice& kept = *devices_with_alarms[flags >> 3];
    // Destroyed in reverse: the file goes first, then the device is put back (and checked
    // against one set up without a map file).
    const fuzz::RestoreAtEnd restore{kept};
    {
        std::ofstream file(name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        FUZZ_CHECK(file.good());
    }
    const RemoveAtEnd remove{name};
    if (fuzz::thorough()) check_map_folders(name);

    zel* device = &kept.device();
    const Json::Value settings(Json::objectValue);
    if (fuzz::host_call([&] { device->InitSetting(settings); })) {
        FUZZ_CHECK(device->b_mode_ == 1);
    }
    // Whatever the loader stored before an error stays and is used by the check pass.
    fuzz::complete_round(*device, kept.record());
    fuzz::complete_round(*device, kept.record());
    return 0;
}
