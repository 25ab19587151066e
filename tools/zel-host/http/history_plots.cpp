// The history's plots: what each one draws, by quantity, and the outputs by register (the
// register list gives valve and fan outputs one quantity, without a unit).
#include "history_plots.h"
#include <algorithm>
#include <initializer_list>
#include "signals/tables.h"
#include "tools/zel-host/presentation.h"

namespace zelhost::http {

namespace {

struct Plot {
    const char* key;
    const char* title;
    std::initializer_list<Quantity> quantities;
    std::initializer_list<int> references;  // besides those of the quantities
};

const Plot kPlots[] = {
    {"temperatures", "温度 temperatures", {Quantity::Temperature, Quantity::TemperatureSetpoint}, {}},
    {"pressures", "压力 pressures", {Quantity::Pressure}, {}},
    {"speeds", "压缩机与风机 compressor speeds, fan outputs", {Quantity::CompressorSpeed}, {42009, 42014}},
    {"valves", "阀门开度 valve openings", {Quantity::ValveOpening}, {42001, 42002, 42010, 42012}},
};

template <class List, class Value>
bool holds(const List& list, Value value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Json::Value history_plots() {
    Json::Value plots(Json::arrayValue);
    for (const Plot& plot : kPlots) {
        Json::Value p;
        p["key"] = plot.key;
        p["title"] = plot.title;
        p["signals"] = Json::Value(Json::arrayValue);
        signals::for_each_signal(signals::Overloaded{
            [&](signals::Table, const signals::RegisterSignal& row) {
                const QuantityRow& quantity = quantity_of(row);
                if (!holds(plot.quantities, quantity.quantity) && !holds(plot.references, row.source.reference)) return;
                p["signals"].append(row.name);
                if (!p.isMember("unit")) p["unit"] = quantity.symbol;
            },
            [](signals::Table, const auto&) {}});
        plots.append(p);
    }
    return plots;
}

}  // namespace zelhost::http
