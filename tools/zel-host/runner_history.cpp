// The runner's side of the history (--history): the store's module opened, and what the
// runner knows told to it: each round, a port lost and back, each write and refusal.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <dlfcn.h>
#include "control/write_exchange.h"
#include "history/store.h"
#include "install_layout.h"
#include "runner.h"

namespace zelhost {

namespace {

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The store's module, opened only for --history: without it no SQLite is loaded.
history::Store* make_store(const history::Settings& settings, history::Note note, void*& module) {
    const std::string path = default_history_module();
    module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error("--history: cannot load the history (" + std::string(::dlerror()) + ")");
    const auto make = reinterpret_cast<history::MakeStore>(::dlsym(module, history::kMakeStoreSymbol));
    if (make == nullptr) throw std::runtime_error("--history: " + path + " has no " + history::kMakeStoreSymbol);
    return make(settings, std::move(note));
}

}  // namespace

void Runner::start_history() {
    if (config_.history.directory.empty()) return;
    history_.reset(make_store(config_.history, [this](const std::string& line) { output_.note(line); }, historyModule_));
    history_->open();
    output_.note("zel-host: history in " + config_.history.directory);
}

double Runner::stale_after_ms(const Unit& unit) const {
    double lineMs = 0;
    for (const auto& other : units_)
        if (other->line == unit.line) lineMs += other->line->round_counters(other->index).lastRoundMs;
    return zelhost::stale_after_ms(config_.intervalSeconds, lineMs);
}

// On the unit's line thread, which alone writes its record: read without a lock.
void Runner::history_round(Unit& unit, const standin::RoundResult& result) {
    if (!history_) return;
    const std::int64_t now = wall_clock_ms();
    if (result.ok) {
        history_->round(unit.config.dataId, now, unit.lastRecord.data(), unit.lastRecord.size(),
                        static_cast<std::int64_t>(stale_after_ms(unit)));
        return;
    }
    bool lostPort = false;
    for (const standin::FailedExchange& failure : result.failures) lostPort = lostPort || failure.portLost;
    std::string why = "round " + std::to_string(result.round) + " failed: ";
    why += !result.failures.empty() ? standin::failure_text(result.failures)
                                    : !result.error.empty() ? result.error : "the device handed no record over";
    history_->round_failed(unit.config.dataId, now, why, lostPort);
}

// On the line's thread, as the port is lost or open again: an event for each of its units.
void Runner::history_port(const std::vector<Unit*>& members, const std::string& notice) {
    if (!history_ || members.empty()) return;
    const bool down = members.front()->line->port_status().down;
    for (const Unit* unit : members) {
        history::Event event;
        event.timeMs = wall_clock_ms();
        event.dataId = unit->config.dataId;
        event.kind = down ? history::kinds::kLineLost : history::kinds::kLineBack;
        event.text = notice;
        history_->event(std::move(event));
    }
}

// On the event loop, as a command's answer comes: a write (from the page or standard
// input) with its outcome, and any control command the plug-in refused, with its reason.
void Runner::history_answer(const Json::Value& answer, bool fromPage) {
    if (!history_ || answer["cmd"].asString() != "control" || !answer["command"].isInt()) return;
    const bool write = is_write(answer["command"].asInt());
    const bool refused = !answer["ok"].asBool();
    if (!write && !refused) return;
    history::Event event;
    event.timeMs = wall_clock_ms();
    event.dataId = answer["unit"].asUInt();
    event.kind = refused ? history::kinds::kRefusal : history::kinds::kWrite;
    std::string text = std::string(fromPage ? "from the page" : "from standard input") + ": " + answeringLine_;
    if (refused) {
        text += ": refused: " + answer["error"].asString();
    } else {
        const int outcome = answer["outcome"].asInt();
        text += outcome == control::kWriteConfirmed ? ": confirmed"
                : outcome == control::kWriteFailed  ? ": failed"
                                                    : ": no outcome";
        if (answer.isMember("error")) text += ": " + answer["error"].asString();
    }
    event.text = text;
    history_->event(std::move(event));
}

int export_history(const RunnerConfig& config) {
    void* module = nullptr;
    std::unique_ptr<history::Store> store;
    try {
        store.reset(make_store(config.history, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                               module));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zel-host: %s\n", e.what());
        return 1;
    }
    std::string problem;
    if (store->export_csv(config.exportFrom, config.exportTo, stdout, problem)) return 0;
    std::fprintf(stderr, "zel-host: %s\n", problem.c_str());
    return problem.rfind("--export", 0) == 0 ? 2 : 1;
}

}  // namespace zelhost
