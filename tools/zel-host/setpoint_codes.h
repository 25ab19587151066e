#pragma once
// The set-points whose register holds a code for a text (40009: 0 = 1200 baud ... 6 = 57600):
// the snapshot shows the text, a write takes the code.
#include "control/setpoints.h"
#include "signals/encodings.h"
#include "signals/register_signals.h"

namespace zelhost {

// The texts of the set-point's codes, in code order; nullptr where its register holds a number.
inline const signals::TextList* setpoint_codes(const control::SetpointRow& row) {
    for (const signals::RegisterSignal& signal : signals::kHoldingSignals)
        if (signal.source.reference == row.reference && signal.encoding == signals::Encoding::Enumeration)
            return &signal.texts;
    return nullptr;
}

}  // namespace zelhost
