// --replay FILE: the lines and units of a recording, each line a unit-sim that plays the
// unit's side of it, with the settings the units had on site.
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <json/reader.h>
#include "config_rules.h"
#include "files.h"
#include "runner_config.h"
#include "standin/PortScheme.h"
#include "tools/unit-sim/recording.h"

namespace zelhost {

namespace {

Json::Value settings_of(const std::string& path, std::size_t line, const unit_sim::RecordedUnit& unit) {
    Json::Value settings(Json::objectValue);
    if (!unit.settings.empty()) {
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        std::string error;
        const std::string where = path + ": line " + std::to_string(line) + ", unit " + std::to_string(unit.dataId);
        if (!parse_json_text(unit.settings, builder, settings, error))
            throw std::invalid_argument(where + ": its settings are not valid JSON: " + error);
        if (!settings.isObject()) throw std::invalid_argument(where + ": its settings are no JSON object");
    }
    return settings;
}

}  // namespace

void configure_replay(RunnerConfig& config, const std::string& path, bool intervalGiven, bool roundsGiven) {
    unit_sim::Recording recording;
    try {
        recording = unit_sim::read_recording(path);
    } catch (const unit_sim::RecordingError& e) {
        throw std::invalid_argument(e.what());
    }
    config.replayNotice = unit_sim::cut_notice(path, recording);
    if (!intervalGiven) config.intervalSeconds = recording.intervalSeconds;
    std::size_t units = 0;
    // A recording's units follow the configuration file's rules: a recording made by hand
    // (or damaged) is refused at the start, as --config would refuse those units.
    RunUnits runUnits;
    for (std::size_t index = 0; index < recording.lines.size(); ++index) {
        const unit_sim::RecordedLine& recorded = recording.lines[index];
        // unit-sim plays a unit's side on a serial line: RTU frames. A gateway's line
        // carries Modbus TCP frames, whose transaction ids a replay would have to make up.
        if (standin::is_modbus_tcp_port(recorded.port))
            throw std::invalid_argument(path + ": line " + std::to_string(index) + " was recorded over a Modbus TCP "
                                        "gateway (" + recorded.port + "): only lines of RTU frames are replayed");
        LineConfig line;
        line.simulate = true;
        line.replay = path;
        line.replayLine = index;
        runUnits.next_line();
        for (const unit_sim::RecordedUnit& unit : recorded.units) {
            const std::string where = path + ": line " + std::to_string(unit.fileLine);
            runUnits.add_data_id(where, unit.dataId);
            runUnits.add_slave(where, unit.slave);
            UnitConfig config;
            config.dataId = unit.dataId;
            config.settings = settings_of(path, index, unit);
            // The header is what the line ran with: it wins over the settings' own keys.
            Json::Value& serial = config.settings["serial"];
            serial["baud"] = recorded.baud;
            serial["parity"] = std::string(1, recorded.parity);
            serial["stopBits"] = recorded.stopBits;
            serial["localEcho"] = recorded.localEcho;
            Json::Value& modbus = config.settings["modbus"];
            modbus["slave"] = unit.slave;
            modbus["timeoutMs"] = unit.timeoutMs;
            modbus["retries"] = unit.retries;
            line.units.push_back(std::move(config));
        }
        if (line.units.empty())
            throw std::invalid_argument(path + ": line " + std::to_string(index) + " has no unit");
        units += line.units.size();
        config.lines.push_back(std::move(line));
    }
    config.multiUnit = units > 1;
    // Periodic rounds end where the recording's did: as many rounds as its unit with the
    // fewest. Rounds on request (interval 0) are asked for by poll, as on site.
    if (roundsGiven || config.intervalSeconds <= 0) return;
    std::map<unsigned int, std::uint64_t> rounds;
    for (const LineConfig& line : config.lines)
        for (const UnitConfig& unit : line.units) rounds[unit.dataId] = 0;
    for (const unit_sim::RecordedEvent& event : recording.events)
        if (event.kind == unit_sim::RecordedEvent::Kind::Round && rounds.count(event.dataId))
            rounds[event.dataId] = std::max(rounds[event.dataId], event.round);
    std::uint64_t fewest = rounds.begin()->second;
    for (const auto& entry : rounds) fewest = std::min(fewest, entry.second);
    if (fewest > 0) config.rounds = static_cast<long>(std::min<std::uint64_t>(fewest, kMaxRounds));
}

}  // namespace zelhost
