// The page's layout from the signal, set-point and relay tables.
#include "page_layout.h"
#include "history_plots.h"
#include <string>
#include "control/relays.h"
#include "control/setpoints.h"
#include "signals/snapshot.h"
#include "signals/tables.h"
#include "tools/zel-host/presentation.h"
#include "tools/zel-host/reference_text.h"
#include "tools/zel-host/setpoint_codes.h"

namespace zelhost::http {

namespace {

template <class Row>
Json::Value entry(const Row& row) {
    const signals::PointReference ref = signals::reference_of(row);
    Json::Value e;
    e["name"] = row.name;
    e["ref"] = reference_text(static_cast<unsigned>(ref.reference), ref.bit);
    return e;
}

// The digits the encoding carries (none for a text) and the unit of the row's quantity.
Json::Value entry(const signals::RegisterSignal& row) {
    Json::Value e = entry<signals::RegisterSignal>(row);
    const int digits = decimals_of(row.encoding);
    e["decimals"] = digits < 0 ? Json::Value() : Json::Value(digits);
    const char* unit = quantity_of(row).symbol;
    if (*unit != '\0') e["unit"] = unit;
    return e;
}

Json::Value group(const char* key, const char* title) {
    Json::Value g;
    g["key"] = key;
    g["title"] = title;
    // Set explicitly so that a group without rows is an empty array; otherwise the member would
    // not exist until the first append.
    g["signals"] = Json::Value(Json::arrayValue);
    return g;
}

}  // namespace

Json::Value page_layout() {
    Json::Value setpoints = group("setpoints", "设定值");
    Json::Value values = group("values", "运行值");
    // The switches and relays, then the limit flags of the compressors' status words.
    Json::Value states = group("states", "状态");
    Json::Value alarms = group("alarms", "告警点");
    const auto group_of = [&](signals::Table table) -> Json::Value& {
        switch (table) {
            case signals::Table::HoldingSignals: return setpoints;
            case signals::Table::InputSignals: return values;
            case signals::Table::CoilStates:
            case signals::Table::FlagBits: return states;
            case signals::Table::AlarmPoints: break;
        }
        return alarms;
    };
    signals::for_each_signal(
        [&](signals::Table table, const auto& row) { group_of(table)["signals"].append(entry(row)); });

    Json::Value layout;
    layout["groups"].append(setpoints);
    layout["groups"].append(values);
    layout["groups"].append(states);
    layout["groups"].append(alarms);

    for (const control::SetpointRow& row : control::kSetpoints) {
        Json::Value s;
        s["id"] = row.signalId;
        s["signal"] = snapshot_signal(row);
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
        r["signal"] = snapshot_signal(row);
        r["ref"] = reference_text(row.reference);
        r["write0"] = row.idWriting0 != nullptr ? Json::Value(row.idWriting0) : Json::Value();
        r["write1"] = row.idWriting1;
        r["gated"] = row.gated;
        const signals::CoilState& coil = *signals::coil_state_at(row.reference);  // there: see presentation.h
        r["text0"] = coil.text0;
        r["text1"] = coil.text1;
        layout["relays"].append(r);
    }
    // The gated relays are offered only while this coil shows manual mode (a relay row of
    // its own: its state is there).
    const signals::CoilState* manual = signals::coil_state_at(control::kManualAutoCoilAddress + record::kCoilBase);
    layout["manual"]["signal"] = manual->name;
    layout["manual"]["text"] = manual->text0;
    layout["updateTime"] = signals::kUpdateTimeName;
    layout["alertArray"] = signals::kAlertArrayName;
    layout["plots"] = history_plots();
    return layout;
}

}  // namespace zelhost::http
