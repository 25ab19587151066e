#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unit_sim {

// What happens to one answer. `ok` is the honest answer; the others are the injected faults.
enum class Fault { ok, none, late, crc, exception, garbage, truncated };

inline constexpr Fault kFaultKinds[] = {Fault::none, Fault::late, Fault::crc,
                                        Fault::exception, Fault::garbage, Fault::truncated};

// One answer's fault given in advance, as the first answers of a run get them in turn.
struct FaultTurn {
    Fault kind = Fault::ok;
    unsigned exception_code = 0;  // of an exception; 0: --exception-code's
};

const char* fault_name(Fault kind);  // "ok", "none", "late", ...
std::optional<Fault> parse_fault(const std::string& name);  // the six injectable kinds only

// Deterministic source of draws: the same seed gives the same faults for the same requests,
// on every platform (no library distributions, whose output is implementation-defined).
class Draws {
public:
    explicit Draws(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();          // splitmix64
    double unit();                 // [0, 1), 53 bits
    unsigned below(unsigned n);    // [0, n), n > 0

private:
    std::uint64_t state_;
};

// Rate of each kind; their sum is at most 1, the rest is the honest answer.
class FaultRates {
public:
    // false (rates unchanged) when rate is outside 0..1 or the sum would exceed 1.
    bool set(Fault kind, double rate);
    double get(Fault kind) const;
    // One draw per answered request.
    Fault choose(Draws& draws) const;

private:
    std::array<double, std::size(kFaultKinds)> rates_{};
};

// Turns an honest answer into the faulty one in place: crc flips the last CRC byte,
// garbage puts 3..12 random bytes before the answer, truncated keeps 1..n-1 bytes.
// none, late and exception are handled where the answer is made and sent.
void damage(Fault kind, std::vector<std::uint8_t>& answer, Draws& draws);

}  // namespace unit_sim
