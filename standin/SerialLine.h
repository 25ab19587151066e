#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "host/HostApi.h"
#include "host/SPModbus.h"
#include "standin/ExchangeDriver.h"
#include "standin/RoundSchedule.h"

namespace standin {

// One serial line (RS-485 multidrop): the devices on it, one thread that owns the port,
// and its job queue. Exactly one exchange is on the line at a time; the devices take turns
// round by round (the schedule), and the driver carries out their exchanges. Every
// exchange runs on the line thread: the periodic rounds and the jobs posted to it. Calls
// that need no line may come from any thread (query()).
//
// Every call into a device is made under the plug-in lock, which all lines of a process
// share, so that the log lines of devices on different lines never interleave. No line
// I/O is done under it: a frame a device sends is kept and written after its call returns.
class HOST_API SerialLine {
    // First: the hooks below refer into them.
    RoundSchedule schedule_;
    ExchangeDriver driver_;

public:
    using Clock = std::chrono::steady_clock;

    // How late the kernel may end the line thread's timed waits, in nanoseconds.
    static constexpr unsigned long kTimerSlackNs = 1000;

    SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Before start(): puts a device on this line; its frames go out here. Returns its index.
    std::size_t attach(SPModbus& device);
    // 0: rounds only when asked for (poll()); otherwise every unit once per interval.
    void set_poll_interval(std::chrono::milliseconds interval) { schedule_.set_interval(interval); }
    // Before start(): the port, and each port opened again after a loss, shows its bytes
    // to the tap (a recording of the line).
    void set_tap(PortTap* tap) { driver_.set_tap(tap); }

    // Called on the line thread at the end of each round, outside the plug-in lock.
    std::function<void(std::size_t unit, const RoundResult&)> onRound;
    // Called on the line thread when the port is lost (once per loss: the port and the
    // reason) and when it is open again.
    std::function<void(const std::string& notice)>& onPortNotice = driver_.onPortNotice;
    // Called on the line thread when the plug-in raised while it handled a response
    // ("process_payload: " and the exception's text); the exchange ends there.
    std::function<void(std::size_t unit, const std::string& what)>& onPluginError = driver_.onPluginError;
    // Called on the line thread for every frame sent and received, every wait that no
    // answer ended and every run of bytes read away. Unset, the line builds no record.
    std::function<void(const FrameEvent& event)>& onFrame = driver_.onFrame;

    void start();
    // Ends the exchange in progress, drops the jobs not yet run, joins the thread.
    void stop();
    // After stop(): the devices no longer send here (they may then be destroyed first).
    void detach() { driver_.detach(); }
    // Runs the job on the line thread, between rounds.
    void post(std::function<void()> job);
    // Runs a job that concerns one unit alone (its own exchanges) on the line thread: between
    // rounds, or between two exchanges of another unit's round, so that it waits only for
    // the exchange on the line, not for the rest of that round and its retries. Such a job
    // runs inside the other round's exchange driver: it must not throw.
    void post(std::size_t unit, std::function<void()> job);

    // --- From any thread ---
    // Calls into a device under the plug-in lock, for calls that need no line (the
    // snapshot, values, the outcome of the last write): they are not queued behind an
    // exchange. Such a call must send nothing; a frame sent off the line thread is dropped.
    template <class Call>
    auto query(Call&& fn) -> decltype(fn()) {
        std::lock_guard<std::mutex> lock(pluginCalls_);
        return fn();
    }
    // Copies of the unit's counters of rounds and its health, of the port's state.
    RoundCounters round_counters(std::size_t unit) const { return schedule_.counters(unit); }
    UnitHealth health(std::size_t unit) const { return schedule_.health(unit); }
    PortStatus port_status() const { return driver_.port_status(); }
    // Whether the unit's periodic round is due now (false while it backs off).
    bool due(std::size_t unit, Clock::time_point now) const { return schedule_.due(unit, now); }

    // --- On the line thread only (inside jobs), or before start() ---
    // One poll round of the unit: RefreshStatus and every exchange it leads to. A round
    // that stop() cuts short is neither counted nor reported.
    RoundResult poll(std::size_t unit);
    // Calls into the unit's device under the plug-in lock, then carries out every exchange
    // that the call started, until the device awaits nothing. Exceptions of the call pass
    // on to the caller once the line is idle again.
    template <class Call>
    auto call(std::size_t unit, Call&& fn) -> decltype(fn()) {
        return driver_.call(unit, std::forward<Call>(fn));
    }
    SPModbus& device(std::size_t unit) { return driver_.device(unit); }
    std::size_t units() const { return driver_.units(); }
    const RoundCounters& rounds(std::size_t unit) const { return schedule_.rounds(unit); }
    const SerialSettings& settings() const { return driver_.settings(); }
    bool stopping() const;
    // What the plug-in raised while the line handled the responses of the last call.
    const std::string& raised() const { return driver_.raised(); }
    // The unit's last exchange, when the last call() carried one out; else nullptr.
    const ExchangeRecord* last_exchange(std::size_t unit) const { return driver_.last_exchange(unit); }

private:
    struct Job {
        std::size_t unit;  // kAnyTime: between rounds only
        std::function<void()> run;
    };
    static constexpr std::size_t kAnyTime = static_cast<std::size_t>(-1);

    // The pauses of both back-offs shortened by the same scale.
    SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls, double pauseScale);
    void run();
    // Before a request goes out: the jobs of other units waiting meanwhile.
    void run_jobs_of_others(std::size_t unit);

    std::mutex& pluginCalls_;
    std::thread thread_;
    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Job> jobs_;
    bool stop_ = false;
};

}  // namespace standin
