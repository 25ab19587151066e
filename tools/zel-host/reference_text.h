#pragma once
// A Modbus reference as the unit's register list writes it: five digits, "00017", "10001",
// "30003"; with a bit of the register after a point, "30048.7". The page, the tables and
// /metrics name each signal by it.
#include <cstdio>
#include <string>

namespace zelhost {

inline std::string reference_text(unsigned reference, int bit = -1) {
    char text[32];
    if (bit < 0) std::snprintf(text, sizeof text, "%05u", reference);
    else std::snprintf(text, sizeof text, "%05u.%d", reference, bit);
    return text;
}

}  // namespace zelhost
