/*
 * Decides by seeded draws which fault, if any, an answer suffers, and alters its bytes to match.
 * FaultRates::choose turns one draw into a kind and damage may take more from the same Draws, so
 * the order of calls is part of what a seed reproduces.
 */
#include "faults.h"
#include <iterator>
#include "names.h"

namespace unit_sim {

namespace {
// Every outcome of an answer: "ok" and the kinds that can be injected.
constexpr Named<Fault> kFaultNames[] = {
    {Fault::ok, "ok"},
    {Fault::none, "none"},
    {Fault::late, "late"},
    {Fault::crc, "crc"},
    {Fault::exception, "exception"},
    {Fault::garbage, "garbage"},
    {Fault::truncated, "truncated"},
};
static_assert(std::size(kFaultNames) == std::size(kFaultKinds) + 1, "a name for each outcome");
}  // namespace

const char* fault_name(Fault kind) { return name_of(kFaultNames, kind); }

// "ok" is what an answer without a fault is, not a fault to inject.
std::optional<Fault> parse_fault(const std::string& name) {
    const std::optional<Fault> kind = parse_name(kFaultNames, name);
    // An unknown name gives an empty optional, which does not compare equal to ok and is returned
    // as it is.
    if (kind == Fault::ok) return std::nullopt;
    return kind;
}

std::uint64_t Draws::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Draws::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

unsigned Draws::below(unsigned n) { return static_cast<unsigned>(next() % n); }

namespace {
// none maps to 0 and truncated to 5. ok would wrap below zero, so callers must keep it out.
std::size_t slot(Fault kind) { return static_cast<std::size_t>(kind) - static_cast<std::size_t>(Fault::none); }
}  // namespace

bool FaultRates::set(Fault kind, double rate) {
    // Written as a negated range so that NaN, which strtod can return, is refused too.
    if (kind == Fault::ok || !(rate >= 0 && rate <= 1)) return false;
    double sum = rate;
    for (Fault k : kFaultKinds)
        if (k != kind) sum += rates_[slot(k)];
    // A little slack, so that rates like 0.1 x 10 still add up.
    if (sum > 1 + 1e-9) return false;
    rates_[slot(kind)] = rate;
    return true;
}

double FaultRates::get(Fault kind) const { return kind == Fault::ok ? 0 : rates_[slot(kind)]; }

// Stacks the rates along 0..1. With late 0.1 and crc 0.2 the edges are 0.1 and 0.3, so 0.25 picks
// crc and 0.5 is ok. The strict comparison means a rate of 0 is never picked.
Fault FaultRates::choose(Draws& draws) const {
    const double u = draws.unit();
    double edge = 0;
    for (Fault k : kFaultKinds) {
        edge += rates_[slot(k)];
        if (u < edge) return k;
    }
    return Fault::ok;
}

void damage(Fault kind, std::vector<std::uint8_t>& answer, Draws& draws) {
    switch (kind) {
    case Fault::crc:
        if (!answer.empty()) answer.back() ^= 0xFF;
        break;
    case Fault::garbage: {
        std::vector<std::uint8_t> noise(3 + draws.below(10));
        for (auto& b : noise) b = static_cast<std::uint8_t>(draws.next());
        answer.insert(answer.begin(), noise.begin(), noise.end());
        break;
    }
    case Fault::truncated:
        if (answer.size() > 1) answer.resize(1 + draws.below(static_cast<unsigned>(answer.size() - 1)));
        break;
    default:
        break;
    }
}

}  // namespace unit_sim
