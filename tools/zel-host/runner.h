#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <json/value.h>
#include "host/Provider.h"
#include "host/SPModbus.h"
#include "standin/LineRecording.h"
#include "standin/SerialLine.h"
#include "http/page_module.h"
#include "history/store.h"
#include "http_backend.h"
#include "input_commands.h"
#include "output.h"
#include "runner_config.h"
#include "signal_rows.h"
#include "simulator.h"
#include "tools/plugin/plugin.h"
#include "watch.h"

namespace zelhost {

// Exit status after --rounds N when some unit completed none of its rounds.
constexpr int kNoRoundCompleted = 3;

// One device object of the plug-in and where it lives.
struct Unit {
    UnitConfig config;
    SMDSPDevice* device = nullptr;  // owned: deleted through its virtual destructor
    SPModbus* master = nullptr;
    standin::SerialLine* line = nullptr;
    std::size_t index = 0;                 // on its line
    std::vector<std::uint8_t> lastRecord;  // what the device handed over (SendSP)
    std::atomic<std::uint64_t> roundsSeen{0};
    std::atomic<bool> cacheRestored{false};  // the device took the cache's record at start
    WatchState watch;                        // --watch: on the unit's line thread only
    std::string cacheProblem;                // why the last save failed ("": it worked); line thread only
};

// "unit 7": how every line of the runner names a unit.
inline std::string unit_name(const Unit& unit) { return "unit " + std::to_string(unit.config.dataId); }

// Loads the plug-in as the host does, sets up its devices and lines and serves the
// commands of standard input until quit, a signal, or the end of the rounds asked for.
class Runner {
public:
    explicit Runner(RunnerConfig config);
    ~Runner();

    // Start-up; throws std::runtime_error with the reason (the process then ends).
    void start();
    // Serves until the end; returns the exit status.
    int serve();
    // Ends the exchanges, destroys the devices, closes the ports.
    void shutdown();

private:
    struct Event {
        enum class Kind { Answer, Text, RoundsDone } kind;
        Json::Value answer;
        std::string text;
    };
    struct Request {
        enum class Kind { User, Table, Finish } kind;
        std::string text;
        std::size_t unit = 0;
        std::shared_ptr<HttpCommand> fromPage = nullptr;  // a User line from the page: answered there
    };
    friend class HttpBackend;

    void load_plugin();
    void create_units();
    void open_lines();
    // --record FILE: the line's bytes and rounds go to the run's recording (record_lines.cpp).
    void record_line(standin::SerialLine& line, const std::vector<Unit*>& members);
    void restore_caches();
    void on_round(Unit& unit, const standin::RoundResult& result);
    void dispatch(const Request& request);
    void execute(Unit& unit, const Command& command);
    void post_event(Event event);
    void wake();  // the event loop looks at its queues again
    void start_http();
    // --history DIR (runner_history.cpp): the store opened, each round, port notice and
    // write told to it.
    void start_history();
    void history_round(Unit& unit, const standin::RoundResult& result);
    void history_port(const std::vector<Unit*>& members, const std::string& notice);
    void history_answer(const Json::Value& answer, bool fromPage);
    // The age from which the unit's data is stale (0: never, rounds only when asked for).
    double stale_after_ms(const Unit& unit) const;
    Unit* find_unit(const Command& command, std::string& problem);

    Json::Value run_poll(Unit& unit);
    Json::Value run_snapshot(Unit& unit);
    // The device's snapshot object, copied (command 803); null when it gives none.
    Json::Value snapshot_object(Unit& unit);
    Json::Value run_control(Unit& unit, const Command& command);
    Json::Value run_result(Unit& unit);
    Json::Value run_value(Unit& unit, const std::string& name);
    Json::Value unit_stats(Unit& unit);
    DataFacts data_facts(Unit& unit);
    std::vector<std::uint8_t> record_of(Unit& unit);
    std::string unit_view(Unit& unit);
    void watch_round(Unit& unit, const standin::RoundResult& result);
    int rounds_status();
    int write_outcome(Unit& unit);

    RunnerConfig config_;
    Output output_;
    std::mutex pluginCalls_;
    std::unique_ptr<tools::Plugin> plugin_;
    std::vector<std::shared_ptr<Provider>> providers_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<Simulator>> simulators_;
    std::unique_ptr<standin::LineRecording> recording_;  // outlives the lines that write to it
    std::vector<std::unique_ptr<standin::SerialLine>> lines_;

    std::mutex eventMutex_;
    std::deque<Event> events_;
    int eventFd_ = -1;
    std::atomic<bool> roundsDone_{false};
    bool shutDown_ = false;

    // --http: the server, what it asks of the runner, and the page's command in flight.
    std::unique_ptr<HttpBackend> httpBackend_;
    // The page's server and the module it comes from (kept open while the runner lives:
    // the server's code is in it).
    void* pageModule_ = nullptr;
    std::unique_ptr<http::PageServer> http_;
    std::shared_ptr<HttpCommand> answering_;
    std::string answeringLine_;  // the command line whose answer is awaited

    // --history: the store, and the module it comes from (kept open while the runner lives).
    void* historyModule_ = nullptr;
    std::unique_ptr<history::Store> history_;
};

// --export FROM TO: the history's CSV on standard output; the exit status.
int export_history(const RunnerConfig& config);

// The counters of one device as JSON.
Json::Value counters_json(const standin::ModbusCounters& counters, const standin::RoundCounters& rounds);
// The control commands that write to the unit: 206, 210, 310, 320.
bool is_write(int command);
// Whether the command makes exchanges on its unit's line (a round, a write): it then runs
// on the line's thread.
bool needs_line(const Command& command);
// Text where the bytes are readable UTF-8 text, else nothing.
bool is_text(const std::string& bytes);

}  // namespace zelhost
