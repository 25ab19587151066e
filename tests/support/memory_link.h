#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "host/SPModbus.h"
#include "standin/ModbusMaster.h"
#include "standin/Transport.h"

// Test support: an in-memory line and unit for tests, benchmarks and fuzz targets, in
// place of the serial line and a real unit.
namespace support {

// In-memory transport: keeps the last frame a device sent until it is taken.
class MemoryLink : public standin::Transport {
public:
    void send(const std::uint8_t* frame, std::size_t length) override;
    bool pending() const { return pending_; }
    // The frame waiting to be answered; marks it taken.
    std::vector<std::uint8_t> take();

    unsigned int sent = 0;

private:
    std::uint8_t frame_[standin::Master::kMaxFrame] = {};
    std::size_t length_ = 0;
    bool pending_ = false;
};

// In-memory Modbus RTU slave holding the four tables of one unit. It frames with a CRC
// table of its own, independent of the master's.
class MemoryUnit {
public:
    explicit MemoryUnit(std::uint8_t slave = 1);

    // The response to one request frame; empty when the unit stays silent (bad CRC,
    // other slave). Unknown functions and bad addresses give exception responses.
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& request);

    std::uint8_t slave;
    std::vector<std::uint8_t> coils, inputs;           // 0/1 per address
    std::vector<std::uint16_t> holding, inputRegisters;
};

// Table-driven CRC-16/MODBUS (the master computes it bit by bit).
std::uint16_t crc16_table(const std::uint8_t* data, std::size_t length);
// Appends the CRC, low byte first.
void append_crc(std::vector<std::uint8_t>& frame);

// Answers every frame the device sends until it sends no more (or max exchanges).
// Returns the number of exchanges.
int pump(SPModbus& device, MemoryLink& link, MemoryUnit& unit, int maxExchanges = 64);

}  // namespace support
