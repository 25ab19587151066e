/*
 * Builds devices over an in-memory link and drives poll rounds against one simulated unit that all
 * inputs share. Each change to the unit's tables is first noted as a range, either by a setter or
 * from an outgoing write request, and reset zeroes just those ranges. A round sends the device's
 * requests and pumps the unit's answers back; its resulting record can be kept and later loaded
 * into another device in place of a round.
 */
#include "fuzz/fuzz_device.h"
#include <algorithm>
#include "device/zel.h"
#include "device/zelProvider.h"
#include "standin/DeviceState.h"

namespace fuzz {

std::unique_ptr<SMDSPDevice> make_device(support::MemoryLink& link) {
    // Static, so the list is fetched once and the raw provider pointer below stays valid between
    // calls.
    static const auto providers = get_providers();
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
    FUZZ_CHECK(provider != nullptr);
    std::unique_ptr<SMDSPDevice> device(provider->create());
    FUZZ_CHECK(device != nullptr);
    standin::attach(*device, &link);
    standin::journal(*device).enabled = false;
    return device;
}

Unit& Unit::shared() {
    static Unit unit;
    return unit;
}

// Clips a range to its table before noting it. The start is tested first, so the subtraction
// cannot wrap: 4 registers at 0xFFFE in a table of 65536 become 2, and a start past the end is
// dropped.
void Unit::touched(Range range) {
    const std::size_t size = range.bits != nullptr ? range.bits->size() : range.words->size();
    if (range.first >= size) return;
    range.count = std::min(range.count, size - range.first);
    touched_.push_back(range);
}

void Unit::set_coil(std::size_t address, std::uint8_t value) {
    // Noted before the write; an address outside the table is not noted, and at() then throws.
    touched({&unit_.coils, nullptr, address, 1});
    unit_.coils.at(address) = value;
}

void Unit::set_input(std::size_t address, std::uint8_t value) {
    touched({&unit_.inputs, nullptr, address, 1});
    unit_.inputs.at(address) = value;
}

void Unit::set_input_register(std::size_t address, std::uint16_t value) {
    touched({nullptr, &unit_.inputRegisters, address, 1});
    unit_.inputRegisters.at(address) = value;
}

// Writes that the unit may carry out (it still checks them itself):
//   5  write coil:       slave fn address(2) value(2) crc(2)
//   6  write register:   slave fn address(2) value(2) crc(2)
//   16 write registers:  slave fn address(2) count(2) bytes(1) values(2 x count) crc(2)
void Unit::note_request(const std::uint8_t* frame, std::size_t length) {
    // Bytes 0 to 5 are read below. For functions 5 and 6 the second word is the value, so their
    // count is fixed at 1.
    if (length < 6) return;
    const std::size_t address = static_cast<std::size_t>(frame[2] << 8 | frame[3]);
    const std::size_t count = static_cast<std::size_t>(frame[4] << 8 | frame[5]);
    switch (frame[1]) {
        case 5: touched({&unit_.coils, nullptr, address, 1}); break;
        case 6: touched({nullptr, &unit_.holding, address, 1}); break;
        case 16: touched({nullptr, &unit_.holding, address, count}); break;
        default: break;
    }
}

// Overlapping or repeated ranges are harmless, being zeroed twice.
void Unit::reset() {
    for (const Range& range : touched_) {
        if (range.bits != nullptr)
            std::fill_n(range.bits->begin() + static_cast<std::ptrdiff_t>(range.first), range.count, 0);
        else
            std::fill_n(range.words->begin() + static_cast<std::ptrdiff_t>(range.first), range.count, 0);
    }
    touched_.clear();
    if (thorough()) {
        auto zero = [](const auto& table) {
            return std::all_of(table.begin(), table.end(), [](auto entry) { return entry == 0; });
        };
        FUZZ_CHECK(zero(unit_.coils) && zero(unit_.inputs) && zero(unit_.holding) &&
                   zero(unit_.inputRegisters));
        // Nothing above restores the slave number, so it must still equal a new unit's.
        FUZZ_CHECK(unit_.slave == support::MemoryUnit().slave);
    }
}

void answer_all(SMDSPDevice& device, Link& link, Unit& unit) {
    auto* master = dynamic_cast<SPModbus*>(&device);
    FUZZ_CHECK(master != nullptr);
    support::pump(*master, link, unit.tables());
}

void run_round(SMDSPDevice& device, Link& link, Unit& unit) {
    device.RefreshStatus();
    answer_all(device, link, unit);
}

const std::vector<std::uint8_t>& round_record(unsigned int dataId, unsigned int key) {
    // Map nodes do not move, so returned references survive later insertions.
    static std::map<std::pair<unsigned int, unsigned int>, std::vector<std::uint8_t>> records;
    auto found = records.find({dataId, key});
    if (found != records.end()) return found->second;
    Unit& unit = Unit::shared();
    // Declared before the device, so it outlives the device attached to it.
    Link link(unit);
    auto owner = make_device(link);
    auto* device = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(device != nullptr);
    const Json::Value settings(Json::objectValue);
    device->Init({}, dataId, settings);
    FUZZ_CHECK(host_call([&] { device->InitSetting(settings); }));
    FUZZ_CHECK(host_call([&] { run_round(*device, link, unit); }));
    FUZZ_CHECK(device->dataReady_ && !standin::awaiting_response(*device));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&device->record_);
    return records.emplace(std::make_pair(dataId, key),
                           std::vector<std::uint8_t>(bytes, bytes + sizeof device->record_))
        .first->second;
}

bool complete_round(SMDSPDevice& device, const std::vector<std::uint8_t>& record) {
    int loaded = 0;
    const bool completed =
        host_call([&] { loaded = device.LoadFromCache(record.data(), static_cast<int>(record.size())); });
    // Loading either throws, leaving loaded at 0, or must return 1.
    FUZZ_CHECK(!completed || loaded == 1);
    return completed;
}

}  // namespace fuzz
