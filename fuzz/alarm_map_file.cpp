// The alarm-signal map file: the input is written as the device's file under ./ini/ (or
// ./ini/brevia/, named by data id or device type, INI or YAML, as the first byte says),
// then InitSetting runs in mode 1, followed by two round completions whose alarm
// evaluation and check pass use the tables read from the file. A round is completed the
// way the host restores one from its cache, with the record that a real round over the
// unit gives (made once for each set of alarm inputs): the poll exchanges are the
// response path target's subject, not this one's. The folders are made once; each input
// removes the file of the input before, so the device only ever finds its own.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"

namespace {

constexpr unsigned int kDataId = 7;

// The map file that the last input wrote (empty: none).
std::string& last_map_file() {
    static std::string name;
    return name;
}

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

// The records of a round with alarm inputs 10001..10053 raised as five bits say, one for
// each value of the bits. Made before any map file is written: the device that polls for
// them loads none.
const std::vector<std::uint8_t>* records_with_alarms[32];

void make_records() {
    fuzz::Unit& unit = fuzz::Unit::shared();
    for (unsigned int bits = 0; bits < 32; ++bits) {
        const fuzz::ResetAtEnd reset{unit};
        for (unsigned int i = 0; i < 53; ++i) unit.set_input(i, (bits >> (i % 5)) & 1);
        records_with_alarms[bits] = &fuzz::round_record(kDataId, bits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    fuzz::enter_scratch_dir();
    std::filesystem::create_directories("ini/brevia");
    make_records();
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
    if (!last_map_file().empty() && last_map_file() != name) {
        FUZZ_CHECK(std::remove(last_map_file().c_str()) == 0);
    }
    last_map_file() = name;
    {
        std::ofstream file(name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        FUZZ_CHECK(file.good());
    }
    if (fuzz::thorough()) check_map_folders(name);

    // Some alarm points raised, so that the evaluation reports states of both kinds.
    const std::vector<std::uint8_t>& record = *records_with_alarms[flags >> 3];
    fuzz::Unit& unit = fuzz::Unit::shared();
    fuzz::Link link(unit);
    auto owner = fuzz::make_device(link);
    auto* device = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(device != nullptr);
    const Json::Value settings(Json::objectValue);
    device->Init({}, kDataId, settings);

    if (fuzz::host_call([&] { device->InitSetting(settings); })) {
        FUZZ_CHECK(device->b_mode_ == 1);
    }
    // Whatever the loader stored before an error stays and is used by the check pass.
    fuzz::complete_round(*device, record);
    fuzz::complete_round(*device, record);
    return 0;
}
