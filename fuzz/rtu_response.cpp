// The master's response path: one request of each kind, then arbitrary bytes through
// process() in arbitrary splits, with a response time-out and a retry in between. With
// the CRC fixed up, mutated frames get past the CRC to the checks behind it (slave,
// function, exception, byte count, echo). Whatever arrives, a response reaches
// process_payload only when it fits the request.
// The master is a new object for every input (its construction is a few kilobytes of
// zeros); the buffers around it are made once.
#include <algorithm>
#include <cstring>
#include <string>
#include "fuzz/fuzz_support.h"
#include "tests/support/memory_link.h"
#include "host/SPModbus.h"
#include "standin/DeviceState.h"

namespace {

// Header of an input: kind, flags, address (2), count (2); the response follows.
constexpr std::size_t kHeader = 6;
constexpr std::size_t kMaxResponse = standin::Master::kMaxFrame + 1;

enum class Request : std::uint8_t { ReadBits, ReadInputBits, ReadRegisters, ReadInputRegisters,
                                    WriteBit, WriteRegister, WriteRegisters, Count };

class Probe : public SPModbus {
public:
    int process_payload(tab_type table, unsigned int length) override {
        ++payloads;
        FUZZ_CHECK(static_cast<int>(table) == expectedFunction);
        FUZZ_CHECK(length == expectedEntries);
        FUZZ_CHECK(!standin::awaiting_response(*this));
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
bool issue(Probe& master, Request kind, int address, int count, const std::uint16_t* values) {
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
            result = master.modbus_write_registers(address, count, values);
            master.expectedFunction = 16;
            master.expectedEntries = 2;
            break;
        case Request::Count: break;
    }
    return result == 0;
}

// Where a piece of the response is handed over: at the very end of a heap block, so that
// a read past what the master was given runs into AddressSanitizer's red zone.
std::uint8_t* piece_buffer(std::size_t length) {
    static std::vector<std::uint8_t> block(512);
    if (block.size() < length) block.resize(length);
    return block.data() + block.size() - length;
}

// The values of a write of several registers: the last `count` entries of a block made
// once, so that a read past them is caught the same way. Filled only for counts that the
// master may send; beyond them it must refuse without reading.
const std::uint16_t* register_values(int address, int count) {
    static std::vector<std::uint16_t> block(0x10000);
    if (count < 0 || static_cast<std::size_t>(count) > block.size()) return nullptr;
    std::uint16_t* values = block.data() + block.size() - static_cast<std::size_t>(count);
    if (count <= SPModbus::kMaxWriteRegisters)
        for (int i = 0; i < count; ++i) values[i] = static_cast<std::uint16_t>(address + i);
    return values;
}

// The unit's answer to a request of ours, framed here (with the CRC of the test side):
//   read (1..4):  slave fn byteCount data(byteCount) crc     data all zero
//   write (5, 6, 16):  the first six bytes of the request, crc
std::vector<std::uint8_t> right_answer(const std::vector<std::uint8_t>& request) {
    FUZZ_CHECK(request.size() >= 8);
    const std::uint8_t function = request[1];
    std::vector<std::uint8_t> answer;
    if (function <= 4) {
        const unsigned int count = static_cast<unsigned int>(request[4] << 8 | request[5]);
        const unsigned int bytes = function <= 2 ? (count + 7) / 8 : 2 * count;
        answer = {request[0], function, static_cast<std::uint8_t>(bytes)};
        answer.resize(3 + bytes, 0);
    } else {
        answer.assign(request.begin(), request.begin() + 6);
    }
    support::append_crc(answer);
    return answer;
}

// Feeds the response in pieces of `chunk` bytes (0: all at once).
void feed(Probe& master, const std::vector<std::uint8_t>& response, unsigned int chunk) {
    if (response.empty()) return;
    if (chunk == 0) chunk = static_cast<unsigned int>(response.size());
    for (std::size_t at = 0; at < response.size(); at += chunk) {
        const std::size_t n = std::min<std::size_t>(chunk, response.size() - at);
        std::uint8_t* piece = piece_buffer(n);
        std::memcpy(piece, response.data() + at, n);
        const unsigned int before = master.payloads;
        master.process(piece, static_cast<unsigned int>(n));
        FUZZ_CHECK(master.payloads - before <= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_stdout();
    // Longer inputs only add bytes that go stale.
    fuzz::default_flag(argc, argv, "max_len", std::to_string(kHeader + kMaxResponse));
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
    const std::uint16_t* values = kind == Request::WriteRegisters ? register_values(address, count) : nullptr;

    support::MemoryLink link;
    Probe master;
    standin::attach(master, &link);
    standin::journal(master).enabled = false;
    master.slaveAddress_ = static_cast<std::uint8_t>(1 + flags % 247);
    master.payloadResult = flags & 1;

    // The master holds at most kMaxFrame bytes of a response and ends the exchange at the
    // next: bytes beyond those would only go stale, one by one.
    std::vector<std::uint8_t> response = input.bytes(kMaxResponse);
    if (ownHeader) {
        const std::uint8_t function = static_cast<std::uint8_t>(
            kind == Request::WriteRegisters ? 16 : static_cast<int>(kind) + 1);
        response.insert(response.begin(), {master.slaveAddress_, function});
    }
    if (fixCrc) support::append_crc(response);

    const bool sent = issue(master, kind, address, count, values);
    if (sent) {
        FUZZ_CHECK(link.pending());
        const std::vector<std::uint8_t> request = link.take();
        FUZZ_CHECK(request.size() >= 8 && request[0] == master.slaveAddress_);
        FUZZ_CHECK(support::crc16_table(request.data(), request.size() - 2) ==
                   (request[request.size() - 2] | (request[request.size() - 1] << 8)));
        FUZZ_CHECK(standin::awaiting_response(master));
    }
    feed(master, response, chunk);
    if (retry) {
        standin::master(master).resend_request();
        feed(master, response, 0);
    }
    if (timeoutAfter) standin::master(master).response_timeout();
    FUZZ_CHECK(master.payloads <= 1u + (retry ? 1u : 0u));
    // The device hears once of an exchange given up, never of a frame merely dropped.
    FUZZ_CHECK(master.errors <= 1u + (retry ? 1u : 0u));
    if (!retry && master.payloads == 1) FUZZ_CHECK(master.errors == 0);
    FUZZ_CHECK(standin::counters(master).good == master.payloads);
    if (!sent) FUZZ_CHECK(master.payloads == 0);

    // The next exchange starts clean, whatever the last one left behind: the right answer
    // to it is taken, at once. One entry is enough to tell (and unpacking up to 2000 bits
    // again would cost more than the rest of the input).
    const bool valueWrite = kind == Request::WriteBit || kind == Request::WriteRegister;
    const int nextCount = valueWrite ? count : 1;
    const std::uint16_t* nextValues = kind == Request::WriteRegisters ? register_values(address, 1) : nullptr;
    if (sent && issue(master, kind, address, nextCount, nextValues)) {
        const unsigned int before = master.payloads;
        feed(master, right_answer(link.take()), chunk);
        FUZZ_CHECK(master.payloads == before + 1);
        FUZZ_CHECK(!standin::awaiting_response(master));
    }
    return 0;
}
