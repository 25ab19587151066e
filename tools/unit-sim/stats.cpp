/*
 * Turns the line's counters into the JSON object that the control channel reports, with requests
 * keyed by slave id and outcomes by fault name.
 */
#include "simulation.h"

namespace unit_sim {

Json::Value Stats::to_json() const {
    Json::Value out(Json::objectValue);
    Json::Value& per_slave = out["requests"] = Json::Value(Json::objectValue);
    for (const auto& [id, n] : requests) per_slave[std::to_string(id)] = Json::UInt64(n);
    Json::Value& by_kind = out["outcomes"] = Json::Value(Json::objectValue);
    // Each kind's enum value is its index in outcomes, and kinds with a zero count are written
    // too.
    for (Fault k : {Fault::ok, Fault::none, Fault::late, Fault::crc, Fault::exception, Fault::garbage,
                    Fault::truncated})
        by_kind[fault_name(k)] = Json::UInt64(outcomes[static_cast<std::size_t>(k)]);
    out["bad_frames"] = Json::UInt64(bad_frames);
    out["foreign"] = Json::UInt64(foreign);
    out["broadcasts"] = Json::UInt64(broadcasts);
    return out;
}

}  // namespace unit_sim
