#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include <modbus/modbus.h>

namespace unit_sim {

// Has libmodbus make the answers, CRC included: its RTU context writes into a pipe that we
// read back, so that the faults and the pacing can work on the bytes before they leave.
// libmodbus's own receive path filters on one slave id, so framing stays ours.
class ReplyBuilder {
public:
    ReplyBuilder();
    ~ReplyBuilder();
    ReplyBuilder(const ReplyBuilder&) = delete;
    ReplyBuilder& operator=(const ReplyBuilder&) = delete;

    // The answer to a CRC-checked request (CRC included in length), applied to map. Empty
    // for a broadcast, which libmodbus executes without answering.
    std::vector<std::uint8_t> reply(const std::uint8_t* request, std::size_t length, modbus_mapping_t* map);
    // An exception answer with the given code; the request is not executed.
    std::vector<std::uint8_t> exception(const std::uint8_t* request, unsigned code);

private:
    std::vector<std::uint8_t> take();

    modbus_t* ctx_;
    int pipe_[2];
};

}  // namespace unit_sim
