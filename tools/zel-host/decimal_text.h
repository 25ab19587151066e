#pragma once
// A signal's value as the digits its encoding carries: the single-precision quotient 253 / 10
// (25.299999237060547 as a double) is 25.3, and so it is written everywhere a person or a
// scraper reads it.
#include <cmath>
#include <cstdint>
#include <string>

namespace zelhost {

// `value` to `decimals` places, times the whole `factor` first (a unit's conversion, exact
// on the counted digits: 8.75 kW × 1000 is 8750 W, not 8749.99…). `trim` drops the zeros
// after the point that carry nothing ("8750", "25.3"); without it "25.0" stays as the
// encoding writes it. NaN for a value that is no finite number.
inline std::string decimal_text(double value, int decimals, std::uint32_t factor = 1, bool trim = false) {
    if (!std::isfinite(value) || decimals < 0 || decimals > 9) return "NaN";
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Registers are 16 bits and the energy count 32: far inside 64 bits after the factor.
    std::int64_t count = std::llround(value * static_cast<double>(scale)) * static_cast<std::int64_t>(factor);
    const bool negative = count < 0;
    if (negative) count = -count;
    if (trim)
        while (decimals > 0 && count % 10 == 0) {
            count /= 10;
            scale /= 10;
            --decimals;
        }
    std::string text = std::to_string(count / scale);
    if (decimals > 0) {
        const std::string fraction = std::to_string(count % scale);
        text += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return negative ? "-" + text : text;
}

}  // namespace zelhost
