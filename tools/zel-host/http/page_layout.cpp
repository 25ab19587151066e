// The page's layout from the signal, set-point and relay tables.
#include "page_layout.h"
#include <string>
#include "control/relays.h"
#include "control/setpoints.h"
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"
#include "signals/snapshot.h"

namespace zelhost::http {

namespace {

// "00017", "10001", "30003", "40007": the reference as the unit's register list writes it.
std::string reference_text(unsigned reference) {
    std::string text = std::to_string(reference);
    return std::string(text.size() < 5 ? 5 - text.size() : 0, '0') + text;
}

Json::Value entry(const char* name, const std::string& reference) {
    Json::Value row;
    row["name"] = name;
    row["ref"] = reference;
    return row;
}

// Digits after the point that the encoding carries; a text has none to show.
Json::Value decimals(signals::Encoding encoding) {
    switch (encoding) {
        case signals::Encoding::Number: return 0;
        case signals::Encoding::Tenths:
        case signals::Encoding::SignedTenths: return 1;
        case signals::Encoding::Hundredths:
        case signals::Encoding::Energy: return 2;
        case signals::Encoding::Enumeration: break;
    }
    return Json::Value();
}

Json::Value register_entry(const signals::RegisterSignal& row) {
    Json::Value e = entry(row.name, reference_text(row.source.reference));
    e["decimals"] = decimals(row.encoding);
    return e;
}

Json::Value group(const char* key, const char* title) {
    Json::Value g;
    g["key"] = key;
    g["title"] = title;
    g["signals"] = Json::Value(Json::arrayValue);
    return g;
}

}  // namespace

Json::Value page_layout() {
    Json::Value setpoints = group("setpoints", "设定值");
    for (const auto& row : signals::kHoldingSignals) setpoints["signals"].append(register_entry(row));

    Json::Value values = group("values", "运行值");
    for (const auto& row : signals::kInputSignals) values["signals"].append(register_entry(row));

    // The switches and relays, then the limit flags of the compressors' status words.
    Json::Value states = group("states", "状态");
    for (const auto& row : signals::kCoilStates)
        states["signals"].append(entry(row.name, reference_text(row.source.reference)));
    for (const auto& row : signals::kFlagBits)
        states["signals"].append(
            entry(row.name, reference_text(row.source.reference) + "." + std::to_string(row.bit)));

    Json::Value alarms = group("alarms", "告警点");
    for (const auto& point : signals::kAlarmPoints) {
        const bool input = point.source == signals::AlarmSource::DiscreteInput;
        alarms["signals"].append(entry(point.name, input ? reference_text(10001u + point.index)
                                                         : "30048." + std::to_string(point.index)));
    }

    Json::Value layout;
    layout["groups"].append(setpoints);
    layout["groups"].append(values);
    layout["groups"].append(states);
    layout["groups"].append(alarms);

    for (const control::SetpointRow& row : control::kSetpoints) {
        Json::Value s;
        s["id"] = row.signalId;
        s["signal"] = row.snapshotSignal;
        s["minimum"] = row.minimum;
        s["maximum"] = row.maximum;
        s["scale"] = row.scale;
        s["resolution"] = 1.0 / row.scale;
        layout["setpoints"].append(s);
    }
    for (const control::RelayRow& row : control::kRelays) {
        Json::Value r;
        r["signal"] = row.snapshotSignal;
        r["ref"] = reference_text(row.reference);
        r["write0"] = row.idWriting0 != nullptr ? Json::Value(row.idWriting0) : Json::Value();
        r["write1"] = row.idWriting1;
        r["gated"] = row.gated;
        for (const auto& coil : signals::kCoilStates)
            if (coil.source.reference == row.reference) {
                r["text0"] = coil.text0;
                r["text1"] = coil.text1;
            }
        layout["relays"].append(r);
    }
    // The gated relays are offered only while this coil shows manual mode.
    for (const auto& row : signals::kCoilStates)
        if (row.source.reference == control::kManualAutoCoilAddress + 1u) {
            layout["manual"]["signal"] = row.name;
            layout["manual"]["text"] = row.text0;
        }
    layout["updateTime"] = signals::kUpdateTimeName;
    layout["alertArray"] = signals::kAlertArrayName;
    return layout;
}

}  // namespace zelhost::http
