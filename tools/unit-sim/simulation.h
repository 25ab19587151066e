#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <json/value.h>
#include "faults.h"
#include "register_map.h"
#include "unit_model.h"

namespace unit_sim {

// One unit on the line.
struct Slave {
    explicit Slave(int id_) : id(id_), model(id_) { model.init(map); }
    int id;
    RegisterMap map;
    UnitModel model;
};

// What the line has seen, for the control channel's "stats".
struct Stats {
    std::map<int, std::uint64_t> requests;  // per slave, frames addressed to it
    std::array<std::uint64_t, 7> outcomes{};  // by Fault, ok included
    std::uint64_t bad_frames = 0;    // CRC errors, unframeable bytes, partial frames
    std::uint64_t foreign = 0;       // frames for slave ids not simulated here
    std::uint64_t broadcasts = 0;
    Json::Value to_json() const;
};

// Everything the line and the control channel share. Single-threaded.
struct Simulation {
    std::map<int, std::unique_ptr<Slave>> slaves;
    FaultRates faults;
    bool frozen = false;
    // The master's adapter as some 2-wire RS-485 adapters are: every byte the master sends
    // comes back to it, before the unit's answer.
    bool echo = false;
    // The master's adapter as a USB one is: the bytes for the master are handed over in
    // chunks, at most one every `chunk` (its latency timer); zero: at once.
    std::chrono::milliseconds chunk{0};
    double model_seconds = 0;  // advances only while not frozen
    Stats stats;

    Slave* find(int id) {
        auto it = slaves.find(id);
        return it == slaves.end() ? nullptr : it->second.get();
    }
    void set_alarms(bool on) {
        for (auto& [id, s] : slaves) s->model.set_alarms(s->map, on);
    }
    // Holds every unit's outdoor temperature (x10 degC, below zero too) at once; nullopt lets
    // it swing again. Unless frozen, the cooling mode and the relays follow at once.
    void hold_outdoor(std::optional<int> tenths) {
        for (auto& [id, s] : slaves) {
            s->model.hold_outdoor(s->map, tenths);
            if (!frozen) s->model.step(s->map, model_seconds);
        }
    }
    void advance(double seconds) {
        if (frozen) return;
        model_seconds += seconds;
        for (auto& [id, s] : slaves) s->model.step(s->map, model_seconds);
    }
    // {"1": {"coils": ..., "inputs": ..., "holding": ..., "input": ...}, "2": ...}
    Json::Value dump() const {
        Json::Value out(Json::objectValue);
        for (const auto& [id, s] : slaves) out[std::to_string(id)] = s->map.to_json();
        return out;
    }
};

}  // namespace unit_sim
