// The master's response path: one request of each kind, then arbitrary bytes through
// process() in arbitrary splits, with a response time-out and a retry in between. With
// the CRC fixed up, mutated frames get past the CRC to the checks behind it (slave,
// function, exception, byte count, echo). Whatever arrives, a response reaches
// process_payload only when it fits the request.
#include <algorithm>
#include "fuzz/fuzz_support.h"
#include "host/MemoryLink.h"
#include "host/SPModbus.h"

namespace {

enum class Request : std::uint8_t { ReadBits, ReadInputBits, ReadRegisters, ReadInputRegisters,
                                    WriteBit, WriteRegister, WriteRegisters, Count };

class Probe : public SPModbus {
public:
    int process_payload(tab_type table, unsigned int length) override {
        ++payloads;
        FUZZ_CHECK(static_cast<int>(table) == expectedFunction);
        FUZZ_CHECK(length == expectedEntries);
        FUZZ_CHECK(!awaiting_response());
        if (table == TAB_COILS || table == TAB_DISCRETE_INPUTS)
            for (unsigned int i = 0; i < length; ++i) FUZZ_CHECK(respBits_[i] <= 1);
        if (table == TAB_WRITE_REGISTERS) FUZZ_CHECK(respRegs_[0] == TAB_WRITE_REGISTERS);
        return payloadResult;
    }
    int on_error() override {
        ++errors;
        return 0;
    }
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}

    int expectedFunction = 0;
    unsigned int expectedEntries = 0;
    int payloadResult = 0;
    unsigned int payloads = 0;
    unsigned int errors = 0;
};

// Sends the request; false when the master refused it (outside Modbus limits).
bool issue(Probe& master, Request kind, int address, int count, const std::vector<std::uint16_t>& values) {
    int result = -1;
    switch (kind) {
        case Request::ReadBits:
            result = master.modbus_read_bits(address, count);
            master.expectedFunction = 1;
            master.expectedEntries = static_cast<unsigned int>(count);
            break;
        case Request::ReadInputBits:
            result = master.modbus_read_input_bits(address, count);
            master.expectedFunction = 2;
            master.expectedEntries = static_cast<unsigned int>(count);
            break;
        case Request::ReadRegisters:
            result = master.modbus_read_registers(address, count);
            master.expectedFunction = 3;
            master.expectedEntries = static_cast<unsigned int>(count);
            break;
        case Request::ReadInputRegisters:
            result = master.modbus_read_input_registers(address, count);
            master.expectedFunction = 4;
            master.expectedEntries = static_cast<unsigned int>(count);
            break;
        case Request::WriteBit:
            result = master.modbus_write_bit(address, count & 1);
            master.expectedFunction = 5;
            master.expectedEntries = 1;
            break;
        case Request::WriteRegister:
            result = master.modbus_write_register(address, count);
            master.expectedFunction = 6;
            master.expectedEntries = 1;
            break;
        case Request::WriteRegisters:
            result = master.modbus_write_registers(address, count, values.data());
            master.expectedFunction = 16;
            master.expectedEntries = 2;
            break;
        case Request::Count: break;
    }
    return result == 0;
}

// Feeds the response in pieces of `chunk` bytes (0: all at once).
void feed(Probe& master, std::vector<std::uint8_t> response, unsigned int chunk) {
    if (response.empty()) return;
    if (chunk == 0) chunk = static_cast<unsigned int>(response.size());
    for (std::size_t at = 0; at < response.size(); at += chunk) {
        const std::size_t n = std::min<std::size_t>(chunk, response.size() - at);
        // Its own buffer per call: the master must not read past what it was given.
        std::vector<std::uint8_t> piece(response.begin() + static_cast<std::ptrdiff_t>(at),
                                        response.begin() + static_cast<std::ptrdiff_t>(at + n));
        const unsigned int before = master.payloads;
        master.process(piece.data(), static_cast<unsigned int>(piece.size()));
        FUZZ_CHECK(master.payloads - before <= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto kind = static_cast<Request>(input.u8() % static_cast<std::uint8_t>(Request::Count));
    const std::uint8_t flags = input.u8();
    const bool fixCrc = flags & 0x01;
    const bool timeoutAfter = flags & 0x02;
    const bool retry = flags & 0x04;
    const bool ownHeader = flags & 0x08;  // the response starts with our slave and function
    const unsigned int chunk = flags >> 4;
    const int address = input.u16();
    int count = input.u16();
    // Mostly counts that the master accepts; now and then whatever came.
    const int limit = kind <= Request::ReadInputBits ? SPModbus::kMaxReadBits
                      : kind == Request::WriteRegisters ? SPModbus::kMaxWriteRegisters
                                                        : SPModbus::kMaxReadRegisters;
    if (kind != Request::WriteBit && kind != Request::WriteRegister && (count & 0x8000) == 0)
        count = 1 + count % limit;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(address + i);

    host::MemoryLink link;
    Probe master;
    master.transport_ = &link;
    master.journal_.enabled = false;
    master.slaveAddress_ = static_cast<std::uint8_t>(1 + flags % 247);
    master.payloadResult = flags & 1;

    std::vector<std::uint8_t> response = input.rest();
    if (ownHeader) {
        const std::uint8_t function = static_cast<std::uint8_t>(
            kind == Request::WriteRegisters ? 16 : static_cast<int>(kind) + 1);
        response.insert(response.begin(), {master.slaveAddress_, function});
    }
    if (fixCrc) host::append_crc(response);

    const bool sent = issue(master, kind, address, count, values);
    if (sent) {
        FUZZ_CHECK(link.pending());
        const std::vector<std::uint8_t> request = link.take();
        FUZZ_CHECK(request.size() >= 8 && request[0] == master.slaveAddress_);
        FUZZ_CHECK(host::crc16_table(request.data(), request.size() - 2) ==
                   (request[request.size() - 2] | (request[request.size() - 1] << 8)));
        FUZZ_CHECK(master.awaiting_response());
    }
    feed(master, response, chunk);
    if (retry) {
        master.resend_request();
        feed(master, response, 0);
    }
    if (timeoutAfter) master.response_timeout();
    FUZZ_CHECK(master.payloads <= 1u + (retry ? 1u : 0u));
    FUZZ_CHECK(master.counters_.good == master.payloads);
    if (!sent) FUZZ_CHECK(master.payloads == 0);

    // The next exchange starts clean, whatever the last one left behind.
    if (sent && issue(master, kind, address, count, values)) {
        const unsigned int before = master.payloads;
        feed(master, response, 0);
        FUZZ_CHECK(master.payloads - before <= 1);
    }
    return 0;
}
