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
#include "tools/zel-host/reference_text.h"
#include "tools/zel-host/setpoint_codes.h"

namespace zelhost::http {

namespace {

Json::Value entry(const char* name, const std::string& reference) {
    Json::Value row;
    row["name"] = name;
    row["ref"] = reference;
    return row;
}

// The digits the encoding carries (none for a text) and the unit of the row's quantity.
Json::Value register_entry(const signals::RegisterSignal& row) {
    Json::Value e = entry(row.name, reference_text(row.source.reference));
    const int digits = signals::decimals_of(row.encoding);
    e["decimals"] = digits < 0 ? Json::Value() : Json::Value(digits);
    const char* unit = signals::quantity_row(row.quantity).symbol;
    if (*unit != '\0') e["unit"] = unit;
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
            entry(row.name, reference_text(row.source.reference, row.bit)));

    Json::Value alarms = group("alarms", "告警点");
    for (const auto& point : signals::kAlarmPoints) {
        const signals::PointReference ref = signals::reference_of(point);
        alarms["signals"].append(entry(point.name, reference_text(static_cast<unsigned>(ref.reference), ref.bit)));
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
        // A register that holds a code: what each code stands for, code by code.
        if (const signals::TextList* codes = setpoint_codes(row))
            for (std::uint8_t code = 0; code < codes->count; ++code) s["codes"].append(codes->texts[code]);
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
