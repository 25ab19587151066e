#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <modbus/modbus.h>
#include "faults.h"
#include "line.h"
#include "unit.h"

// How a request is answered: libmodbus builds the reply, the faults drawn for it change it.
namespace unit_sim {

// Has libmodbus make the answers, CRC included: its RTU context writes into a pipe that we
// read back, so that the faults and the pacing can work on the bytes before they leave.
// libmodbus's own receive path filters on one slave id, so framing stays ours. It owns
// its libmodbus context and pipe, and is not copied (as RegisterMap owns its mapping).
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

struct ResponderSettings {
    std::uint64_t seed = 1;
    std::chrono::milliseconds late{800};
    unsigned exception_code = 4;
    std::vector<FaultTurn> turns;  // the first answers' faults; then the draws
    // Paced line: a pty hands over a request at once, a real line takes one character time
    // per byte; the answer starts after that and the 3.5 characters of silence a slave keeps.
    std::chrono::nanoseconds request_char_time{0};
    std::chrono::nanoseconds turnaround{0};
    bool verbose = false;
};

// True when every address that the request touches lies in one block of the unit's map.
// Functions without addresses, and quantities out of range, pass: libmodbus answers them
// (or refuses them) itself.
bool request_in_map(const std::uint8_t* request, std::size_t length);

// Answers the requests of the line for the simulated slaves, with the faults drawn for each.
class Responder {
public:
    Responder(Simulation& sim, Transmitter& tx, ResponderSettings settings);

    // A complete, CRC-checked request frame.
    void handle(const std::uint8_t* request, std::size_t length, Clock::time_point now);

private:
    Simulation& sim_;
    Transmitter& tx_;
    ResponderSettings settings_;
    ReplyBuilder builder_;
    Draws draws_;
    std::size_t turn_ = 0;  // of settings_.turns
};

}  // namespace unit_sim
