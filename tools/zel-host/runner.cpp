// Start-up, the event loop and shutdown of the runner.
#include "runner.h"
#include "refusal_tap.h"
#include "tools/process/stop_signals.h"
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include "host/standin/DeviceState.h"
#include "host/standin/SerialSettings.h"
#include "http/server.h"
#include "record_cache.h"
#include "text_table.h"

namespace zelhost {

namespace {

int signalPipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 's';
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // The pipe is full: a signal is already waiting to be seen.
    }
}

bool is_quit(const std::string& text, bool multiUnit) {
    try {
        return parse_command(text, multiUnit).kind == Command::Kind::Quit;
    } catch (const std::invalid_argument&) {
        return false;  // answered as a bad command
    }
}

std::string unit_name(const Unit& unit) { return "unit " + std::to_string(unit.config.dataId); }

// "last good round 12.4 s ago", or "no round completed yet".
std::string last_good_round(const Unit& unit) {
    const host::RoundCounters rounds = unit.line->round_counters(unit.index);
    if (rounds.completed == 0) return "no round completed yet";
    const double age =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - rounds.lastCompletedAt).count();
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << "last good round " << age << " s ago";
    return text.str();
}

// What failed in a round and what to check; a round can also fail with every exchange
// answered (the plug-in raised, or handed no record over).
std::string failure_line(const host::RoundResult& result) {
    if (!result.failures.empty()) return host::failure_text(result.failures);
    if (!result.error.empty()) return result.error;
    return "every exchange was answered, but the device handed no record over";
}

}  // namespace

Runner::Runner(RunnerConfig config) : config_(std::move(config)) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Runner::~Runner() {
    shutdown();
    if (eventFd_ >= 0) ::close(eventFd_);
}

void Runner::start() {
    output_.take_stdout(config_.logPath);
    install_refusal_tap();  // before any thread writes to std::cout
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    tools::catch_stop_signals(on_signal);

    if (!config_.workdir.empty() && ::chdir(config_.workdir.c_str()) != 0)
        throw std::runtime_error("--workdir " + config_.workdir + ": " + std::strerror(errno));
    load_plugin();
    create_units();
    open_lines();
    restore_caches();
    start_http();
    for (auto& line : lines_) line->start();
}

// --http: the page, its JSON API and /metrics; the address it listens on goes to
// standard error, where a script finds the port the system chose for port 0.
void Runner::start_http() {
    if (config_.httpPort < 0) return;
    http::ServerSettings settings;
    settings.address = config_.httpAddress;
    settings.port = config_.httpPort;
    settings.writes = config_.httpWrites;
    settings.token = config_.httpToken;
    httpBackend_ = std::make_unique<HttpBackend>(*this);
    http_ = std::make_unique<http::Server>(*httpBackend_, settings);
    http_->start();
    output_.note("zel-host: page at " + http_->url() + (settings.writes ? " (writes on)" : " (writes off)"));
}

void Runner::load_plugin() {
    plugin_ = std::make_unique<tools::Plugin>(config_.plugin);
    providers_ = plugin_->providers();
    if (providers_.empty() || dynamic_cast<SMDSPDeviceProvider*>(providers_[0].get()) == nullptr)
        throw std::runtime_error(config_.plugin + ": get_providers gave no serial-device provider");
}

// create(), Init and InitSetting for every unit, as the host does. Bad settings end the
// start-up with their reason.
void Runner::create_units() {
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers_[0].get());
    for (LineConfig& line : config_.lines) {
        for (UnitConfig& unitConfig : line.units) {
            auto unit = std::make_unique<Unit>();
            unit->config = unitConfig;
            Unit* self = unit.get();
            std::lock_guard<std::mutex> lock(pluginCalls_);
            unit->device = provider->create();
            units_.push_back(std::move(unit));
            self->master = dynamic_cast<SPModbus*>(self->device);
            if (self->master == nullptr) throw std::runtime_error(unit_name(*self) + ": the device is no Modbus master");
            host::standin::DeviceState& state = host::standin::state(*self->device);
            state.onSendSP = [self](int, const unsigned char* record, unsigned int length, bool) {
                self->lastRecord.assign(record, record + length);
            };
            // The journal only runs for a trace, and keeps nothing: a long run must not
            // pile up every call.
            state.journal.enabled = config_.trace;
            state.journal.keep = false;
            if (config_.trace)
                state.journal.sink = [this, self](const host::HostCall& call) {
                    Json::Value line;
                    line["unit"] = self->config.dataId;
                    line["op"] = call.op;
                    line["args"] = call.args;
                    output_.note(Output::compact(line));
                };
            const char* step = "Init";
            try {
                self->device->Init({}, self->config.dataId, self->config.settings);
                step = "InitSetting";
                self->device->InitSetting(self->config.settings);
                std::cout.flush();
            } catch (const std::exception& e) {
                std::cout.flush();
                throw std::runtime_error(unit_name(*self) + ": " + step + " refused the settings: " + e.what());
            }
        }
    }
}

// Groups the units by line; starts unit-sim for simulated lines.
void Runner::open_lines() {
    std::size_t next = 0;
    for (LineConfig& lineConfig : config_.lines) {
        std::vector<Unit*> members;
        for (std::size_t i = 0; i < lineConfig.units.size(); ++i) members.push_back(units_[next++].get());
        host::SerialSettings settings = host::standin::line_settings(*members.front()->master);
        for (Unit* unit : members) {
            const host::SerialSettings m = host::standin::line_settings(*unit->master);
            if (m.baud != settings.baud || m.parity != settings.parity || m.stopBits != settings.stopBits)
                throw std::runtime_error(unit_name(*unit) + ": its serial settings differ from the others on its line");
        }
        if (lineConfig.simulate) {
            std::vector<std::string> args{"--baud", std::to_string(settings.baud), "--parity",
                                          host::parity_letter(settings.parity), "--stop-bits",
                                          std::to_string(settings.stopBits)};
            for (Unit* unit : members) {
                args.push_back("--slave");
                args.push_back(std::to_string(unit->master->slaveAddress_));
            }
            args.insert(args.end(), config_.simulatorArgs.begin(), config_.simulatorArgs.end());
            simulators_.push_back(std::make_unique<Simulator>(config_.simulator, args));
            settings.port = simulators_.back()->pty();
        }
        // What the line's port is and how it is driven: the first unit's settings say it.
        const host::SerialSettings given = host::read_serial_settings(members.front()->config.settings, settings);
        if (!lineConfig.simulate) settings.port = given.port;
        settings.rs485 = given.rs485;
        settings.localEcho = given.localEcho;
        auto line = std::make_unique<host::SerialLine>(host::open_line_port(settings), pluginCalls_);
        for (Unit* unit : members) {
            unit->line = line.get();
            unit->index = line->attach(*unit->master);
        }
        line->set_poll_interval(std::chrono::milliseconds(static_cast<long>(config_.intervalSeconds * 1000.0)));
        line->onRound = [this, members](std::size_t index, const host::RoundResult& result) {
            on_round(*members.at(index), result);
        };
        line->onPortNotice = [this](const std::string& notice) { output_.note("zel-host: " + notice); };
        line->onPluginError = [this, members](std::size_t index, const std::string& what) {
            output_.note("zel-host: " + unit_name(*members.at(index)) + ": the plug-in raised in " + what);
        };
        // Only a trace or the page pays for the frame records: unset, the line builds none.
        if (config_.traceFrames || config_.httpPort >= 0)
            line->onFrame = [this, members](const host::FrameEvent& event) {
                // The page keeps the unit's last frames; the web server starts before the lines.
                if (httpBackend_) httpBackend_->frame(*members.at(event.unit), event);
                if (!config_.traceFrames) return;
                const std::string line = host::trace_line(event);
                // The time stamp leads; the unit follows it.
                const std::size_t space = line.find(' ');
                output_.note("zel-host: " + line.substr(0, space) + " " + unit_name(*members.at(event.unit)) +
                             line.substr(space));
            };
        lines_.push_back(std::move(line));
    }
}

void Runner::restore_caches() {
    for (auto& unit : units_) {
        const std::string& path = unit->config.cachePath;
        if (path.empty()) continue;
        if (::access(path.c_str(), F_OK) != 0) {
            output_.note("zel-host: " + unit_name(*unit) + ": no cache at " + path + " yet");
            continue;
        }
        const CacheRead cache = read_cache(path, unit->config.dataId);
        if (!cache.ok) {
            output_.note("zel-host: " + unit_name(*unit) + ": cache " + path + " refused: " + cache.problem);
            continue;
        }
        try {
            std::lock_guard<std::mutex> lock(pluginCalls_);
            const int taken = unit->device->LoadFromCache(cache.record.data(), static_cast<int>(cache.record.size()));
            std::cout.flush();
            if (taken == 1) unit->cacheRestored = true;
            output_.note("zel-host: " + unit_name(*unit) + ": cache " + path +
                         (taken == 1 ? " restored" : " refused by the device"));
        } catch (const std::exception& e) {
            std::cout.flush();
            output_.note("zel-host: " + unit_name(*unit) + ": LoadFromCache raised: " + e.what());
        }
    }
}

// On the unit's line thread, after each round.
void Runner::on_round(Unit& unit, const host::RoundResult& result) {
    if (result.ok && !unit.config.cachePath.empty()) {
        const std::string error = write_cache(unit.config.cachePath, unit.lastRecord);
        if (!error.empty()) output_.note("zel-host: " + unit_name(unit) + ": cache not saved: " + error);
    }
    if (!config_.quiet) {
        const host::ModbusCounters& c = host::standin::counters(*unit.master);
        std::ostringstream line;
        line.setf(std::ios::fixed);
        line.precision(1);
        line << "zel-host: " << unit_name(unit) << " round " << result.round << (result.ok ? " ok " : " FAILED ")
             << result.durationMs << " ms | req " << c.requests << " good " << c.good << " timeout "
             << c.timeouts << " crc " << c.crcErrors << " exc " << c.exceptions << " bad "
             << (c.badFrames() - c.crcErrors - c.exceptions);
        if (!result.error.empty()) line << " | " << result.error;
        if (!result.ok) line << " | " << last_good_round(unit);
        output_.note(line.str());
    }
    // Shown with --quiet too: it is rare, and it says what to do.
    if (!result.ok) output_.note("zel-host: " + unit_name(unit) + ", round " + std::to_string(result.round) +
                                 " failed: " + failure_line(result));
    watch_round(unit, result);
    ++unit.roundsSeen;
    if (http_) {
        httpBackend_->round_ended(unit);
        http_->round_completed(unit.config.dataId);
    }
    if (config_.rounds > 0 && !roundsDone_) {
        for (auto& u : units_)
            if (u->roundsSeen < static_cast<std::uint64_t>(config_.rounds)) return;
        if (!roundsDone_.exchange(true)) post_event({Event::Kind::RoundsDone, {}, {}});
    }
}

void Runner::post_event(Event event) {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        events_.push_back(std::move(event));
    }
    wake();
}

void Runner::wake() {
    const std::uint64_t one = 1;
    if (::write(eventFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow at this rate; the loop is woken anyway.
    }
}

int Runner::serve() {
    std::deque<Request> requests;
    std::string input;
    bool inputOpen = true, inFlight = false, overlong = false;
    for (;;) {
        while (!inFlight && !requests.empty()) {
            const Request request = requests.front();
            requests.pop_front();
            if (request.kind == Request::Kind::Finish) return rounds_status();
            if (request.kind == Request::Kind::User && request.text.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            if (request.kind == Request::Kind::User && is_quit(request.text, config_.multiUnit)) {
                Json::Value answer;
                answer["cmd"] = "quit";
                answer["ok"] = true;
                output_.answer(answer);
                return 0;
            }
            // Every request ends in exactly one event, also one refused at once.
            inFlight = true;
            answering_ = request.fromPage;
            dispatch(request);
        }
        // Nothing is left to wait for: no input, no automatic rounds, no answer pending, no
        // page that may still send a command.
        if (!inputOpen && !inFlight && requests.empty() && config_.intervalSeconds == 0 && !roundsDone_ && !http_)
            return 0;

        pollfd fds[3] = {{signalPipe[0], POLLIN, 0}, {eventFd_, POLLIN, 0}, {0, POLLIN, 0}};
        const int ready = ::poll(fds, inputOpen ? 3 : 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents) {
            output_.note("zel-host: stopping on a signal");
            return 0;
        }
        if (fds[1].revents) {
            std::uint64_t count;
            if (::read(eventFd_, &count, sizeof count) < 0) {
                // Nothing to read: another wake-up took it; the queue says what is there.
            }
            std::deque<Event> events;
            {
                std::lock_guard<std::mutex> lock(eventMutex_);
                events.swap(events_);
            }
            // The page's commands take their turn behind the lines already read.
            if (httpBackend_)
                for (auto& command : httpBackend_->take_commands())
                    requests.push_back({Request::Kind::User, command->line, 0, command});
            for (Event& event : events) {
                switch (event.kind) {
                    case Event::Kind::Answer:
                        if (answering_) {
                            // A write from the page: answered there, and told here for the log.
                            output_.note("zel-host: from the page: " + answering_->line + " -> " +
                                         Output::compact(event.answer));
                            answering_->answer.set_value(event.answer);
                            answering_.reset();
                        } else {
                            output_.answer(event.answer);
                        }
                        inFlight = false;
                        break;
                    case Event::Kind::Text: output_.answer_text(event.text); inFlight = false; break;
                    case Event::Kind::RoundsDone:
                        if (config_.table || config_.alarms)
                            for (std::size_t i = 0; i < units_.size(); ++i) requests.push_back({Request::Kind::Table, {}, i});
                        requests.push_back({Request::Kind::Finish, {}, 0});
                        break;
                }
            }
        }
        if (inputOpen && fds[2].revents) {
            char buffer[65536];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                inputOpen = false;
                if (!input.empty() && !overlong) requests.push_back({Request::Kind::User, input, 0});
                input.clear();
                continue;
            }
            // Only the bytes just read are searched for line ends, and a line is kept only up
            // to the longest command (and its "\r"): a line without end cannot grow memory.
            std::size_t start = 0, end = input.size();
            input.append(buffer, static_cast<std::size_t>(n));
            while ((end = input.find('\n', end)) != std::string::npos) {
                if (!overlong) requests.push_back({Request::Kind::User, input.substr(start, end - start), 0});
                overlong = false;
                start = ++end;
            }
            input.erase(0, start);
            if (input.size() > kMaxCommandLine + 1) {
                // Refused by its length, once; the rest of the line is read away.
                if (!overlong) requests.push_back({Request::Kind::User, input, 0});
                overlong = true;
                input.clear();
            }
        }
    }
}

Unit* Runner::find_unit(const Command& command, std::string& problem) {
    if (!command.hasUnit) return units_.front().get();
    for (auto& unit : units_)
        if (unit->config.dataId == command.dataId) return unit.get();
    problem = "no unit with data id " + std::to_string(command.dataId);
    return nullptr;
}

void Runner::dispatch(const Request& request) {
    if (request.kind == Request::Kind::Table) {
        // The snapshot needs no line: taken here, beside the rounds.
        post_event({Event::Kind::Text, {}, unit_view(*units_.at(request.unit))});
        return;
    }
    Command command;
    try {
        command = parse_command(request.text, config_.multiUnit);
    } catch (const std::invalid_argument& e) {
        Json::Value answer;
        answer["cmd"] = request.text.substr(0, request.text.find(' '));
        answer["ok"] = false;
        answer["error"] = e.what();
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    if (command.kind == Command::Kind::Stats && !command.hasUnit) {
        Json::Value answer;
        answer["cmd"] = "stats";
        answer["ok"] = true;
        answer["units"] = Json::Value(Json::arrayValue);
        for (auto& unit : units_) answer["units"].append(unit_stats(*unit));
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    std::string problem;
    Unit* unit = find_unit(command, problem);
    if (unit == nullptr) {
        Json::Value answer;
        answer["cmd"] = command.name;
        answer["ok"] = false;
        answer["error"] = problem;
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    // Only rounds and control commands need the line; the rest is answered here and now,
    // never behind an exchange.
    if (command.kind == Command::Kind::Poll || command.kind == Command::Kind::Control)
        unit->line->post(unit->index, [this, unit, command] { execute(*unit, command); });
    else
        execute(*unit, command);
}

// --table and --alarms of one unit: a heading that says how old its data is, or that
// there is none (then no rows: the plug-in's values of an empty record are no data).
std::string Runner::unit_view(Unit& unit) {
    const DataFacts facts = data_facts(unit);
    std::string view = "-- " + unit_name(unit) + data_note(facts) + "\n";
    if (!has_data(facts)) return view;
    const Json::Value snapshot = snapshot_object(unit);
    if (!snapshot.isObject()) return view + "(no snapshot: the device gave none)\n";
    const std::vector<SignalRow> rows = signal_rows(snapshot, record_of(unit));
    if (config_.table) view += signal_table(rows);
    if (config_.alarms) view += (config_.table ? "-- " + unit_name(unit) + " alarms\n" : "") + alarm_table(rows);
    return view;
}

DataFacts Runner::data_facts(Unit& unit) {
    const host::RoundCounters rounds = unit.line->round_counters(unit.index);
    DataFacts facts;
    facts.completedRounds = rounds.completed;
    facts.secondsSinceLastGood =
        std::chrono::duration<double>(host::SerialLine::Clock::now() - rounds.lastCompletedAt).count();
    facts.failedInARow = unit.line->health(unit.index).failedInARow;
    facts.cacheRestored = unit.cacheRestored;
    return facts;
}

// The device hands its record over inside plug-in calls: copied under the same lock.
std::vector<std::uint8_t> Runner::record_of(Unit& unit) {
    return unit.line->query([&] { return unit.lastRecord; });
}

// On the unit's line thread after each round: one snapshot per completed round, compared
// with that of the unit's previous completed one. The lines are for a person watching, so
// they go to standard error beside the status lines; standard output keeps only answers.
void Runner::watch_round(Unit& unit, const host::RoundResult& result) {
    if (!config_.watch || !result.ok) return;
    const Json::Value snapshot = snapshot_object(unit);
    if (!snapshot.isObject()) return;
    std::vector<SignalRow> rows = signal_rows(snapshot, record_of(unit));
    const std::string prefix = "zel-host: " + time_of_day_now() + " " + unit_name(unit) + " ";
    if (!unit.watch.started)
        output_.note(prefix + "watching " + std::to_string(watched_count(rows)) + " signals");
    else
        for (const std::string& change : signal_changes(unit.watch.rows, rows)) output_.note(prefix + change);
    unit.watch.started = true;
    unit.watch.rows = std::move(rows);
}

// After --rounds N: 3 when some unit completed none of its rounds, naming each such unit.
int Runner::rounds_status() {
    int status = 0;
    for (auto& unit : units_) {
        if (unit->line->round_counters(unit->index).completed != 0) continue;
        output_.note("zel-host: " + unit_name(*unit) + ": no round completed in " +
                     std::to_string(unit->roundsSeen.load()) + " rounds: no data from this unit");
        status = kNoRoundCompleted;
    }
    return status;
}

void Runner::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // The web server first: its requests end, none reaches a device being destroyed.
    if (httpBackend_) httpBackend_->close();
    if (http_) http_->stop();
    // The lines first: each ends its exchange and its thread.
    for (auto& line : lines_) {
        line->stop();
        line->detach();
    }
    {
        std::lock_guard<std::mutex> lock(pluginCalls_);
        for (auto& unit : units_) {
            delete unit->device;  // through the virtual destructor, as the host does
            unit->device = nullptr;
            unit->master = nullptr;
        }
        std::cout.flush();
    }
    lines_.clear();  // closes the ports
    simulators_.clear();
    providers_.clear();
    plugin_.reset();
}

}  // namespace zelhost
