#pragma once
#include <chrono>
#include <cstdint>
#include "faults.h"
#include "reply_builder.h"
#include "simulation.h"
#include "transmitter.h"

namespace unit_sim {

struct ResponderSettings {
    std::uint64_t seed = 1;
    std::chrono::milliseconds late{800};
    unsigned exception_code = 4;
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
};

}  // namespace unit_sim
