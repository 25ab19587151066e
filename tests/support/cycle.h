#pragma once
#include <cstdint>
#include <vector>
#include "device/zel.h"
#include "tests/support/memory_link.h"
#include "standin/DeviceState.h"

// A zel device wired to an in-memory unit, with the journal kept.
struct WiredDevice {
    zel device;
    support::MemoryLink link;
    support::MemoryUnit unit;

    WiredDevice() { standin::attach(device, &link); }

    // Runs one whole poll cycle; returns the number of exchanges.
    int cycle() {
        device.RefreshStatus();
        return support::pump(device, link, unit);
    }

    // Answers the outstanding request with the unit's response.
    std::vector<std::uint8_t> response() { return unit.answer(link.take()); }

    void feed(std::vector<std::uint8_t> bytes) {
        device.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }

    // Starts a cycle and answers the first `count` requests.
    void answer_first(int count) {
        device.RefreshStatus();
        for (int i = 0; i < count; ++i) feed(response());
    }

    std::vector<std::uint8_t> record() const {
        const auto* bytes = record::bytes(device.record_);
        return {bytes, bytes + record::kSize};
    }
};
