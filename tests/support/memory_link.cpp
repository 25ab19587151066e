/*
 * Plays both ends of a Modbus RTU line in memory, so a device can be driven without a port. A
 * frame the device sends waits in the link's single slot; pump takes it, lets the unit check it
 * and read or write its tables, and hands the answer straight back to the device. A request the
 * unit leaves unanswered becomes a response timeout. One CRC table serves both the check of a
 * request and the ending of an answer.
 */
#include "tests/support/memory_link.h"
#include "standin/DeviceState.h"
#include <cstring>

namespace support {

void MemoryLink::send(const std::uint8_t* frame, std::size_t length) {
    // A longer frame is cut to the buffer. A second send before take replaces the first, though
    // sent counts both.
    length_ = length < sizeof(frame_) ? length : sizeof(frame_);
    std::memcpy(frame_, frame, length_);
    pending_ = true;
    ++sent;
}

// Clears only the flag, so a second call returns the same bytes again; before the first send the
// result is empty.
std::vector<std::uint8_t> MemoryLink::take() {
    pending_ = false;
    return {frame_, frame_ + length_};
}

namespace {

struct CrcTable {
    std::uint16_t entries[256];
    CrcTable() {
        for (unsigned int i = 0; i < 256; ++i) {
            std::uint16_t value = static_cast<std::uint16_t>(i);
            // 0xA001 is the CRC polynomial with its bits reversed, to match the shift to the
            // right. Entry 1 goes 0x0001, 0xA001, 0xF001 and after eight steps ends as 0xC0C1.
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
            entries[i] = value;
        }
    }
};

std::uint16_t get16(const std::vector<std::uint8_t>& f, std::size_t i) {
    return static_cast<std::uint16_t>((f[i] << 8) | f[i + 1]);
}

void put16(std::vector<std::uint8_t>& f, std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::uint16_t crc16_table(const std::uint8_t* data, std::size_t length) {
    static const CrcTable table;
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table.entries[(crc ^ data[i]) & 0xFF];
    return crc;
}

void append_crc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = crc16_table(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

MemoryUnit::MemoryUnit(std::uint8_t slaveAddress)
    : slave(slaveAddress), coils(65536), inputs(65536), holding(65536), inputRegisters(65536) {}

std::vector<std::uint8_t> MemoryUnit::answer(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> response;
    response.reserve(standin::Master::kMaxFrame);  // built byte by byte: one allocation, not eight
    if (request.size() < 4 || request[0] != slave) return response;
    const std::size_t body = request.size() - 2;
    const std::uint16_t crc = static_cast<std::uint16_t>(request[body] | (request[body + 1] << 8));
    if (crc16_table(request.data(), body) != crc) return response;

    const std::uint8_t function = request[1];
    const std::uint16_t address = get16(request, 2);
    const std::uint16_t count = get16(request, 4);
    auto exception = [&](std::uint8_t code) {
        response = {slave, static_cast<std::uint8_t>(function | 0x80), code};
        append_crc(response);
        return response;
    };
    response = {slave, function};
    switch (function) {
        case 1:
        case 2: {
            const auto& table = function == 1 ? coils : inputs;
            // The sum is formed as int and cannot wrap: address 65535 with count 2 gives 65537 and
            // is refused.
            if (count < 1 || count > 2000 || address + count > 65536) return exception(3);
            const std::size_t bytes = (count + 7u) / 8u;
            response.push_back(static_cast<std::uint8_t>(bytes));
            for (std::size_t b = 0; b < bytes; ++b) {
                std::uint8_t packed = 0;
                // Ten coils take (10 + 7) / 8 = 2 bytes; the second carries two bits and its upper
                // six stay 0.
                for (unsigned int bit = 0; bit < 8 && b * 8 + bit < count; ++bit)
                    if (table[address + b * 8 + bit]) packed |= static_cast<std::uint8_t>(1u << bit);
                response.push_back(packed);
            }
            break;
        }
        case 3:
        case 4: {
            const auto& table = function == 3 ? holding : inputRegisters;
            if (count < 1 || count > 125 || address + count > 65536) return exception(3);
            response.push_back(static_cast<std::uint8_t>(2 * count));
            for (unsigned int i = 0; i < count; ++i) put16(response, table[address + i]);
            break;
        }
        case 5:
            // Here the second field is the value to write, not a count: 0xFF00 is on, 0 is off.
            if (count != 0xFF00 && count != 0) return exception(3);
            coils[address] = count ? 1 : 0;
            response.assign(request.begin(), request.begin() + 6);
            break;
        case 6:
            holding[address] = count;
            response.assign(request.begin(), request.begin() + 6);
            break;
        case 16:
            // Seven bytes up to the data, the data, and two of CRC: 2 registers make 13. The size
            // is tested first, so request[6] is read only when it exists.
            if (count < 1 || count > 123 || request.size() != 9u + 2u * count ||
                request[6] != 2 * count || address + count > 65536)
                return exception(3);
            for (unsigned int i = 0; i < count; ++i) holding[address + i] = get16(request, 7 + 2 * i);
            response.assign(request.begin(), request.begin() + 6);
            break;
        default:
            return exception(1);
    }
    append_crc(response);
    return response;
}

int pump(SPModbus& device, MemoryLink& link, MemoryUnit& unit, int maxExchanges) {
    int exchanges = 0;
    // take clears pending, so another round needs the device to have sent again in process or
    // response_timeout; the limit stops one that keeps sending.
    while (link.pending() && exchanges < maxExchanges) {
        std::vector<std::uint8_t> response = unit.answer(link.take());
        ++exchanges;
        if (response.empty()) {
            standin::master(device).response_timeout();
            continue;
        }
        device.process(response.data(), static_cast<unsigned int>(response.size()));
    }
    return exchanges;
}

}  // namespace support
