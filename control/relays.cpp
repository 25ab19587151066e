/*
 * Finds the relay row and value an id stands for, and decides from the unit's state whether that
 * row may be switched.
 */
#include "control/relays.h"

namespace control {

std::optional<RelayWrite> find_relay(std::string_view id) {
    for (const RelayRow& row : kRelays) {
        if (row.idWriting0 != nullptr && id == row.idWriting0) return RelayWrite{&row, 0};
        if (id == row.idWriting1) return RelayWrite{&row, 1};
    }
    return std::nullopt;
}

bool relay_permitted(const RelayRow& row, bool dataReady, std::uint8_t manualAutoCoil) {
    if (!row.gated) return true;
    return dataReady && manualAutoCoil == 0;
}

}  // namespace control
