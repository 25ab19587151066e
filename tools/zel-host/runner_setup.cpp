// Setting the runner's units up as the host does (the plug-in, its devices, their lines,
// their caches, the web server), and taking them down again.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <dlfcn.h>
#include <unistd.h>
#include "standin/DeviceState.h"
#include "standin/SerialSettings.h"
#include "http/page_module.h"
#include "install_layout.h"
#include "record_cache.h"
#include "refusal_tap.h"
#include "texts/host_lines.h"
#include "runner.h"

namespace zelhost {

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
    // The page's module, opened only now: without --http nothing of the web server is loaded.
    const std::string module = default_page_module();
    pageModule_ = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pageModule_ == nullptr) throw std::runtime_error("--http: cannot load the page (" + std::string(::dlerror()) + ")");
    const auto make = reinterpret_cast<http::MakePageServer>(::dlsym(pageModule_, http::kMakePageServerSymbol));
    if (make == nullptr) throw std::runtime_error("--http: " + module + " has no " + http::kMakePageServerSymbol);
    http_.reset(make(*httpBackend_, settings));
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
            standin::DeviceState& state = standin::state(*self->device);
            state.onSendSP = [self](int, const unsigned char* record, unsigned int length, bool) {
                self->lastRecord.assign(record, record + length);
            };
            // The journal only runs for a trace, and keeps nothing: a long run must not
            // pile up every call.
            state.journal.enabled = config_.trace;
            state.journal.keep = false;
            if (config_.trace)
                state.journal.sink = [this, self](const standin::HostCall& call) {
                    Json::Value line;
                    line["unit"] = self->config.dataId;
                    line["op"] = call.op;
                    line["args"] = call.args;
                    output_.note(Output::compact(line));
                };
            // The map file the plug-in names, until it has read it whole: a refusal then
            // comes of that file, and says so, whatever the reader's own text names.
            const std::uint32_t dataId = self->config.dataId;
            RefusalWatch mapFile([dataId](std::string_view line) -> std::optional<std::string> {
                if (texts::host_lines::is_ai_map_heading(line, dataId)) return std::string();
                return texts::host_lines::map_file_name_of(line);
            });
            const char* step = "Init";
            try {
                self->device->Init({}, self->config.dataId, self->config.settings);
                step = "InitSetting";
                self->device->InitSetting(self->config.settings);
                std::cout.flush();
            } catch (const std::exception& e) {
                std::cout.flush();
                const std::optional<std::string>& map = mapFile.reason();
                if (map && !map->empty())
                    throw std::runtime_error(unit_name(*self) + ": " + step + " refused the alarm-signal map file " + *map +
                                             ": " + e.what());
                throw std::runtime_error(unit_name(*self) + ": " + step + " refused the settings: " + e.what());
            }
        }
    }
}

// Groups the units by line; starts unit-sim for simulated lines.
void Runner::open_lines() {
    // Once for the run, not once per line's unit-sim (--cut-told).
    if (!config_.replayNotice.empty()) output_.note("zel-host: " + config_.replayNotice);
    std::size_t next = 0;
    for (LineConfig& lineConfig : config_.lines) {
        std::vector<Unit*> members;
        for (std::size_t i = 0; i < lineConfig.units.size(); ++i) members.push_back(units_[next++].get());
        standin::SerialSettings settings = standin::line_settings(*members.front()->master);
        for (Unit* unit : members) {
            const standin::SerialSettings m = standin::line_settings(*unit->master);
            if (m.baud != settings.baud || m.parity != settings.parity || m.stopBits != settings.stopBits)
                throw std::runtime_error(unit_name(*unit) + ": its serial settings differ from the others on its line");
        }
        if (!lineConfig.replay.empty()) {
            // Paced: the bytes come at the line's recorded speed, a character apart, as they
            // came on site, not as one burst per recorded line.
            std::vector<std::string> args{"--replay", lineConfig.replay, "--line", std::to_string(lineConfig.replayLine),
                                          "--pace"};
            if (!config_.replayNotice.empty()) args.push_back("--cut-told");
            args.insert(args.end(), config_.simulatorArgs.begin(), config_.simulatorArgs.end());
            simulators_.push_back(std::make_unique<Simulator>(config_.simulator, args));
            settings.port = simulators_.back()->pty();
        } else if (lineConfig.simulate) {
            std::vector<std::string> args{"--baud", std::to_string(settings.baud), "--parity",
                                          standin::parity_letter(settings.parity), "--stop-bits",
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
        const standin::SerialSettings given = standin::read_serial_settings(members.front()->config.settings, settings);
        if (!lineConfig.simulate) settings.port = given.port;
        settings.rs485 = given.rs485;
        settings.localEcho = given.localEcho;
        settings.lockDir = given.lockDir;
        auto line = std::make_unique<standin::SerialLine>(standin::open_line_port(settings), pluginCalls_);
        for (Unit* unit : members) {
            unit->line = line.get();
            unit->index = line->attach(*unit->master);
        }
        line->set_poll_interval(std::chrono::milliseconds(static_cast<long>(config_.intervalSeconds * 1000.0)));
        line->onRound = [this, members](std::size_t index, const standin::RoundResult& result) {
            on_round(*members.at(index), result);
        };
        line->onPortNotice = [this, members](const std::string& notice) {
            output_.note("zel-host: " + notice);
            history_port(members, notice);
        };
        line->onPluginError = [this, members](std::size_t index, const std::string& what) {
            output_.note("zel-host: " + unit_name(*members.at(index)) + ": the plug-in raised in " + what);
        };
        // Only a trace or the page pays for the frame records: unset, the line builds none.
        if (config_.traceFrames || config_.httpPort >= 0)
            line->onFrame = [this, members](const standin::FrameEvent& event) {
                // The page keeps the unit's last frames; the web server starts before the lines.
                if (httpBackend_) httpBackend_->frame(*members.at(event.unit), event);
                if (!config_.traceFrames) return;
                const std::string line = standin::trace_line(event);
                // The time stamp leads; the unit follows it.
                const std::size_t space = line.find(' ');
                output_.note("zel-host: " + line.substr(0, space) + " " + unit_name(*members.at(event.unit)) +
                             line.substr(space));
            };
        if (!config_.recordPath.empty()) record_line(*line, members);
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
    // Then the history: what the lines told it is written, and that zel-host stopped.
    if (history_) history_->close();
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
    recording_.reset();
    simulators_.clear();
    providers_.clear();
    plugin_.reset();
}

}  // namespace zelhost
