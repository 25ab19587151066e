#include "fuzz/fuzz_support.h"
#include <unistd.h>
#include <filesystem>
#include "device/zelProvider.h"
#include "host/SPModbus.h"

namespace fuzz {

namespace {

std::string& scratch_dir() {
    static std::string dir;
    return dir;
}

void remove_scratch_dir() {
    if (scratch_dir().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
}

}  // namespace

void quiet_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("/dev/null");
}

std::string enter_scratch_dir() {
    if (!scratch_dir().empty()) return scratch_dir();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zel-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) {
        std::perror("zel-fuzz: scratch directory");
        std::abort();
    }
    scratch_dir() = name.data();
    std::atexit(remove_scratch_dir);
    return scratch_dir();
}

std::unique_ptr<SMDSPDevice> make_device(host::MemoryLink& link) {
    static const auto providers = get_providers();
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
    FUZZ_CHECK(provider != nullptr);
    std::unique_ptr<SMDSPDevice> device(provider->create());
    FUZZ_CHECK(device != nullptr);
    device->transport_ = &link;
    device->journal_.enabled = false;
    return device;
}

void run_round(SMDSPDevice& device, host::MemoryLink& link, host::MemoryUnit& unit) {
    auto* master = dynamic_cast<SPModbus*>(&device);
    FUZZ_CHECK(master != nullptr);
    device.RefreshStatus();
    host::pump(*master, link, unit);
}

}  // namespace fuzz
