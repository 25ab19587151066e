// The alarm-signal map file: the input is written as the device's file under ./ini/ (or
// ./ini/brevia/, named by data id or device type, INI or YAML, as the first byte says),
// then InitSetting runs in mode 1, followed by a round completion whose alarm evaluation
// and check pass use the tables read from the file. A round is completed the
// way the host restores one from its cache, with the record that a real round over the
// unit gives (made once for each set of alarm inputs): the poll exchanges are the
// response path target's subject, not this one's.
// One device for each set of alarm inputs is made and set up once (no map file then, its
// snapshot built from its record) and put back after every input. Each input moves the
// file of the input before to its own name, so the device only ever finds its own; under
// thorough() the file is moved out of ./ini/ when the input ends, and the device is
// compared with one set up without a map file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// The map file's names, by the first input byte's three low bits: INI or YAML, in ./ini/ or
// ./ini/brevia/, named by data id or by device type.
const std::string& map_file_name(unsigned int bits) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (unsigned int b = 0; b < 8; ++b)
            all.push_back(std::string(b & 2 ? "ini/brevia/" : "ini/") + (b & 4 ? "zel" : std::to_string(kDataId)) +
                          (b & 1 ? ".yaml" : ".ini"));
        return all;
    }();
    return names[bits & 7];
}

// Where the map file waits between inputs under thorough(): outside ./ini/, so that no
// search finds it.
const std::string kParkedMapFile = "parked-map-file";

// The map file that the last input left (nullptr: none yet), kept open for the next input:
// a write into the open file saves the path look-ups of an open and the close, and an input
// of another name moves it there (one rename for a close, an unlink and an open).
const std::string* last_map_file = nullptr;
int last_map_fd = -1;
std::size_t last_map_size = 0;

void park_last_map_file() {
    if (last_map_file == nullptr || last_map_file == &kParkedMapFile) return;
    FUZZ_CHECK(rename(last_map_file->c_str(), kParkedMapFile.c_str()) == 0);
    last_map_file = &kParkedMapFile;
}

void write_map_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    if (last_map_file == nullptr) {
        last_map_fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FUZZ_CHECK(last_map_fd >= 0);
        last_map_size = 0;
    } else if (last_map_file != &name) {
        FUZZ_CHECK(rename(last_map_file->c_str(), name.c_str()) == 0);
    }
    last_map_file = &name;
    // Only a shorter text needs the file cut; a longer one extends it as it is written.
    if (size < last_map_size) FUZZ_CHECK(ftruncate(last_map_fd, static_cast<off_t>(size)) == 0);
    last_map_size = size;
    for (std::size_t at = 0; at < size;) {
        const ssize_t written = pwrite(last_map_fd, data + at, size - at, static_cast<off_t>(at));
        FUZZ_CHECK(written > 0);
        at += static_cast<std::size_t>(written);
    }
    if (fuzz::thorough()) {  // the file holds this input's text, no more
        struct stat status {};
        FUZZ_CHECK(fstat(last_map_fd, &status) == 0 && static_cast<std::size_t>(status.st_size) == size);
        std::vector<std::uint8_t> back(size + 1);
        FUZZ_CHECK(pread(last_map_fd, back.data(), back.size(), 0) == static_cast<ssize_t>(size));
        FUZZ_CHECK(std::equal(data, data + size, back.begin()));
    }
}

// Under thorough(): moves the input's map file out of ./ini/ when the input ends, however
// it ends.
struct ParkAtEnd {
    ~ParkAtEnd() {
        if (fuzz::thorough()) park_last_map_file();
    }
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
    const std::uint8_t flags = data[0];
    const std::string& name = map_file_name(flags);
    // Some alarm points raised, so that the evaluation reports states of both kinds.
    fuzz::KeptDevice& kept = *devices_with_alarms[flags >> 3];
    // Destroyed in reverse: the file is parked first, then the device is put back.
    const fuzz::RestoreAtEnd restore{kept};
    write_map_file(name, data + 1, size - 1);
    const ParkAtEnd park;
    if (fuzz::thorough()) check_map_folders(name);

    zel* device = &kept.device();
    static const Json::Value settings(Json::objectValue);
    if (fuzz::host_call([&] { device->InitSetting(settings); })) {
        FUZZ_CHECK(device->b_mode_ == config::kModeAlarmSignalMap);
    }
    // Whatever the loader stored before an error stays and is used by the check pass. One
    // round: a second one with the same record ran the same checks over the same state
    // (the alarm sequence starts again at 1, the batch is emptied, no analog report
    // settings come from settings or the map file), to the same outcome.
    fuzz::complete_round(*device, kept.record());
    return 0;
}
