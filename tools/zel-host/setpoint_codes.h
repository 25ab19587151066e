#pragma once
// The set-points whose register holds a code for a text (40009: 0 = 1200 baud ... 6 = 57600):
// the snapshot shows the text, a write takes the code.
#include "control/setpoints.h"
#include "signals/tables.h"

namespace zelhost {

// The texts of the set-point's codes, in code order; nullptr where its register holds a number.
constexpr const signals::TextList* setpoint_codes(const control::SetpointRow& row) {
    const signals::RegisterSignal* signal = signals::register_signal_at(row.reference);
    return signal != nullptr && signal->encoding == signals::Encoding::Enumeration ? &signal->texts : nullptr;
}

// The set-point that writes the holding register of that reference; nullptr where none does.
constexpr const control::SetpointRow* setpoint_at(int reference) {
    for (const control::SetpointRow& row : control::kSetpoints)
        if (row.reference == reference) return &row;
    return nullptr;
}

}  // namespace zelhost
