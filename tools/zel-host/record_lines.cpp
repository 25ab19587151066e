// --record FILE: the run's recording gets each line's settings and units, then every chunk
// its port writes and reads and the end of each round.
#include "standin/DeviceState.h"
#include "runner.h"

namespace zelhost {

void Runner::record_line(standin::SerialLine& line, const std::vector<Unit*>& members) {
    if (!recording_) {
        recording_ = std::make_unique<standin::LineRecording>(
            config_.recordPath, config_.recordLimit > 0 ? config_.recordLimit : standin::LineRecording::kDefaultLimit,
            config_.intervalSeconds);
        recording_->onStopped = [this](const std::string& why) { output_.note("zel-host: " + why); };
        output_.note("zel-host: recording the lines into " + recording_->path() + ", at most " +
                     std::to_string(recording_->limit()) + " bytes");
    }
    std::vector<standin::RecordedUnit> units;
    for (const Unit* unit : members) {
        const standin::Master& master = standin::master(*unit->master);
        units.push_back({unit->config.dataId, unit->master->slaveAddress_, master.responseTimeoutMs, master.retries,
                         Output::compact(unit->config.settings)});
    }
    const std::size_t index = lines_.size();
    line.set_tap(&recording_->add_line(line.settings(), units));
    // Each round's end is a line of the recording too, before the runner reports it.
    auto report = std::move(line.onRound);
    line.onRound = [this, index, members, report](std::size_t unit, const standin::RoundResult& result) {
        recording_->round(index, members.at(unit)->config.dataId, result.round, result.ok);
        if (report) report(unit, result);
    };
}

}  // namespace zelhost
