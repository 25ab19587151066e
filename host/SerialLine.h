#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "host/HostApi.h"
#include "host/SPModbus.h"
#include "host/SerialPort.h"
#include "host/Transport.h"

namespace host {

// Outcome of one poll round of one unit.
struct RoundResult {
    std::uint64_t round = 0;  // the unit's round number, from 1
    bool ok = false;          // the device completed the round and handed its record over
    double durationMs = 0.0;
    std::string error;        // what the plug-in raised during the round, if anything
};

// Rounds of one unit, beside the master's own exchange counters.
struct RoundCounters {
    std::uint64_t completed = 0;
    std::uint64_t abandoned = 0;
    double lastRoundMs = 0.0;
};

// One serial line (RS-485 multidrop): the devices on it, one thread that owns the port,
// and the exchange scheduler. Exactly one exchange is on the line at a time; the devices
// take turns round by round. Everything that touches a device runs on the line thread:
// the periodic rounds and the jobs posted to it.
//
// Every call into a device is made under the plug-in lock, which all lines of a process
// share, so that the log lines of devices on different lines never interleave. No line
// I/O is done under it: a frame a device sends is kept and written after its call returns.
class HOST_API SerialLine : private Transport {
public:
    using Clock = std::chrono::steady_clock;

    // Quiet time after the last received byte that ends a started response early, at
    // least: a lower bound keeps scheduling delays of a busy host from cutting frames.
    static constexpr std::chrono::milliseconds kSilenceFloor{20};

    SerialLine(std::unique_ptr<SerialPort> port, std::mutex& pluginCalls);
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Before start(): puts a device on this line; its frames go out here. Returns its index.
    std::size_t attach(SPModbus& device);
    // 0: rounds only when asked for (poll()); otherwise every unit once per interval.
    void set_poll_interval(std::chrono::milliseconds interval) { interval_ = interval; }

    // Called on the line thread at the end of each round, outside the plug-in lock.
    std::function<void(std::size_t unit, const RoundResult&)> onRound;
    // Called on the line thread when the plug-in raised while it handled a response
    // ("process_payload: " and the exception's text); the exchange ends there.
    std::function<void(std::size_t unit, const std::string& what)> onPluginError;

    void start();
    // Ends the exchange in progress, drops the jobs not yet run, joins the thread.
    void stop();
    // After stop(): the devices no longer send here (they may then be destroyed first).
    void detach();
    // Runs the job on the line thread, between rounds.
    void post(std::function<void()> job);

    // --- On the line thread only (inside jobs), or before start() ---
    // One poll round of the unit: RefreshStatus and every exchange it leads to. A round
    // that stop() cuts short is neither counted nor reported.
    RoundResult poll(std::size_t unit);
    // Calls into the unit's device under the plug-in lock, then carries out every exchange
    // that the call started, until the device awaits nothing. Exceptions of the call pass
    // on to the caller once the line is idle again.
    template <class Call>
    auto call(std::size_t unit, Call&& fn) -> decltype(fn()) {
        outgoing_.clear();
        raised_.clear();
        struct Drive {
            SerialLine& line;
            std::size_t unit;
            ~Drive() { line.drive(unit); }
        } drive{*this, unit};
        std::lock_guard<std::mutex> lock(pluginCalls_);
        return fn();
    }
    SPModbus& device(std::size_t unit) { return *units_.at(unit).device; }
    std::size_t units() const { return units_.size(); }
    const RoundCounters& rounds(std::size_t unit) const { return units_.at(unit).rounds; }
    const SerialSettings& settings() const { return port_->settings(); }
    bool stopping() const;
    // What the plug-in raised while the line handled the responses of the last call.
    const std::string& raised() const { return raised_; }

private:
    struct Unit {
        SPModbus* device = nullptr;
        RoundCounters rounds;
    };

    void send(const std::uint8_t* frame, std::size_t length) override;
    void run();
    void drive(std::size_t unit);
    void transmit(SPModbus& device);
    void receive(std::size_t unit);
    // Waits until the port has input, the time is reached or the line is stopped.
    // true: the port is readable.
    bool wait(Clock::time_point until, bool watchPort);
    void end_exchange(SPModbus& device);

    std::unique_ptr<SerialPort> port_;
    std::mutex& pluginCalls_;
    std::vector<Unit> units_;
    std::chrono::milliseconds interval_{0};

    // Exchange state, line thread only.
    std::vector<std::uint8_t> outgoing_;  // frame a device sent during the current call
    bool retrying_ = false;
    std::string raised_;  // what the plug-in raised while handling a response
    bool portBroken_ = false;
    Clock::time_point lastActivity_{};  // end of the last byte sent or received
    Clock::time_point requestEnd_{};

    std::thread thread_;
    int wakeFd_ = -1;  // eventfd: stop() interrupts a wait on the port
    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::size_t nextUnit_ = 0;
};

// A response that came corrupt or not at all may be asked for again; an exception
// response is the unit's answer.
HOST_API bool retryable(ModbusError error);

}  // namespace host
