#pragma once
#include <atomic>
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
#include "standin/FrameTrace.h"
#include "standin/LinePort.h"
#include "standin/PortIdentity.h"
#include "standin/RequestEcho.h"
#include "standin/ModbusCounters.h"
#include "standin/RoundFailure.h"
#include "standin/SerialPort.h"
#include "standin/Transport.h"

namespace standin {

// Outcome of one poll round of one unit.
struct RoundResult {
    std::uint64_t round = 0;  // the unit's round number, from 1
    bool ok = false;          // the device completed the round and handed its record over
    double durationMs = 0.0;
    std::string error;        // what the plug-in raised during the round, if anything
    // The round's exchanges that ended without their answer, in order.
    std::vector<FailedExchange> failures;
};

// Rounds of one unit, beside the master's own exchange counters.
struct RoundCounters {
    std::uint64_t completed = 0;
    std::uint64_t abandoned = 0;
    double lastRoundMs = 0.0;
    // When the last completed round ended; the epoch while none has completed.
    std::chrono::steady_clock::time_point lastCompletedAt{};
};

// The pause of a unit that keeps failing its rounds beside others on its line: after
// `after` failed rounds in a row, `costTimes` times what its failed round took (up to the
// limit), so that its probe rounds take at most 1 / (costTimes + 1) of the line and the
// others keep their pace. It does not grow with the outage: once the unit answers again,
// the next probe finds it within one pause.
struct UnitBackOff {
    std::uint32_t after;
    std::uint32_t costTimes;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds pause(std::chrono::milliseconds cost) const {
        return cost * costTimes < limit ? cost * costTimes : limit;
    }
};

// A growing pause: after `after` failures in a row the first pause, then doubled at each
// further failure up to the limit; and at least `costTimes` times what the failed attempt
// took, so that attempts take at most 1 / (costTimes + 1) of the time.
struct BackOff {
    std::uint32_t after;
    std::chrono::milliseconds first;
    std::chrono::milliseconds limit;
    std::uint32_t costTimes;
    // The pause after `current` (zero: the first one), when the failed attempt took `cost`.
    std::chrono::milliseconds next(std::chrono::milliseconds current,
                                   std::chrono::milliseconds cost = std::chrono::milliseconds(0)) const {
        std::chrono::milliseconds pause = current.count() <= 0 ? first : current >= limit / 2 ? limit : current * 2;
        if (cost * costTimes > pause) pause = cost * costTimes;
        return pause < limit ? pause : limit;
    }
};

// Where a unit stands: answering, or backing off after failed rounds in a row. While it
// backs off, its periodic rounds are skipped until the next try, which is a probe round.
struct UnitHealth {
    std::uint32_t failedInARow = 0;
    bool backingOff = false;
    std::chrono::milliseconds pause{0};                // the current step of the back-off
    std::chrono::steady_clock::time_point nextTry{};  // the probe round, while backing off
};

// The port of a line. It is down from a hang-up, an I/O error, output it does not take or
// a vanished device until the line has opened the same path again.
struct PortStatus {
    bool down = false;
    std::uint64_t losses = 0;          // times the port was lost
    std::uint64_t reopenAttempts = 0;  // every attempt to open it again, the good ones included
    std::string problem;               // why it was lost, or why the last attempt failed
    std::chrono::steady_clock::time_point nextReopen{};  // while down
};

// What the master reported of a unit's last exchange: its failed attempts, and whether its
// answer came in the end.
struct ExchangeRecord {
    FailedExchange failed;        // the request is kept only for a round's failure line
    bool answered = false;
    bool garbled = false;         // bytes that formed no frame came during it
};

// One serial line (RS-485 multidrop): the devices on it, one thread that owns the port,
// and the exchange scheduler. Exactly one exchange is on the line at a time; the devices
// take turns round by round. Every exchange runs on the line thread: the periodic rounds
// and the jobs posted to it. Calls that need no line may come from any thread (query()).
//
// Every call into a device is made under the plug-in lock, which all lines of a process
// share, so that the log lines of devices on different lines never interleave. No line
// I/O is done under it: a frame a device sends is kept and written after its call returns.
class HOST_API SerialLine : private Transport, private ExchangeListener {
public:
    using Clock = std::chrono::steady_clock;

    // Quiet time after the last received byte that ends a started response early, at
    // least: a lower bound keeps scheduling delays of a busy host, and a USB adapter that
    // hands bytes over in chunks (its latency timer, 16 ms by default on FTDI chips), from
    // cutting frames. A complete answer ends at its last byte: only a broken one waits.
    static constexpr std::chrono::milliseconds kSilenceFloor{40};
    // How late the kernel may end the line thread's timed waits, in nanoseconds.
    static constexpr unsigned long kTimerSlackNs = 1000;
    // The two pauses of a line, in one place. A unit that keeps failing its rounds beside
    // other units is polled less often: after 3 failed rounds in a row, a probe round
    // after 12 times what its failed round took ((retries + 1) x its timeout; at most 60 s),
    // so that a dead unit leaves the live ones of its line 12/13 of it (measured: more
    // than 85 % of their rate). A unit alone on its line takes no time from anyone: its
    // rounds stay on the schedule, each a probe. A lost port is opened again 0.5 s, 1 s,
    // 2 s ... 10 s apart.
    static constexpr UnitBackOff kUnitBackOff{3, 12, std::chrono::milliseconds(60000)};
    static constexpr BackOff kReopenBackOff{1, std::chrono::milliseconds(500), std::chrono::milliseconds(10000), 0};
    // For tests that must not wait the pauses out: the environment variable
    // ZEL_TEST_PAUSE_SCALE, a number above 0 and at most 1, shortens every pause of both
    // back-offs by that factor (the reopening's first pause and limit, the unit's pause that
    // follows its failed round's time, and its limit) on every line the process makes. Anything else leaves them as above.
    static constexpr const char* kPauseScaleVariable = "ZEL_TEST_PAUSE_SCALE";

    SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls);
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Before start(): puts a device on this line; its frames go out here. Returns its index.
    std::size_t attach(SPModbus& device);
    // 0: rounds only when asked for (poll()); otherwise every unit once per interval.
    void set_poll_interval(std::chrono::milliseconds interval) { interval_ = interval; }
    // Before start(): the port, and each port opened again after a loss, shows its bytes
    // to the tap (a recording of the line).
    void set_tap(PortTap* tap);

    // Called on the line thread at the end of each round, outside the plug-in lock.
    std::function<void(std::size_t unit, const RoundResult&)> onRound;
    // Called on the line thread when the port is lost (once per loss: the port and the
    // reason) and when it is open again.
    std::function<void(const std::string& notice)> onPortNotice;
    // Called on the line thread when the plug-in raised while it handled a response
    // ("process_payload: " and the exception's text); the exchange ends there.
    std::function<void(std::size_t unit, const std::string& what)> onPluginError;
    // Called on the line thread for every frame sent and received, every wait that no
    // answer ended and every run of bytes read away. Unset, the line builds no record.
    std::function<void(const FrameEvent& event)> onFrame;

    void start();
    // Ends the exchange in progress, drops the jobs not yet run, joins the thread.
    void stop();
    // After stop(): the devices no longer send here (they may then be destroyed first).
    void detach();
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
    RoundCounters round_counters(std::size_t unit) const;
    UnitHealth health(std::size_t unit) const;
    PortStatus port_status() const;
    // Whether the unit's periodic round is due now (false while it backs off).
    bool due(std::size_t unit, Clock::time_point now) const;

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
        exchangedInCall_ = false;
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
    const SerialSettings& settings() const { return settings_; }
    bool stopping() const;
    // What the plug-in raised while the line handled the responses of the last call.
    const std::string& raised() const { return raised_; }
    // The unit's last exchange, when the last call() carried one out; else nullptr.
    const ExchangeRecord* last_exchange(std::size_t unit) const {
        return exchangedInCall_ ? &units_.at(unit).exchange : nullptr;
    }

private:
    struct Unit {
        SPModbus* device = nullptr;
        RoundCounters rounds;  // written on the line thread under statusMutex_
        UnitHealth health;     // likewise
        bool inRound = false;  // poll() runs: its failed exchanges are collected
        std::vector<FailedExchange> failures;
        ExchangeRecord exchange;  // the exchange on the line, or the last one
    };
    // What the master reported during one call into it (a read of bytes, a timeout).
    struct Heard {
        bool ended = false;
        ExchangeEnd end;
        std::uint32_t dropped = 0;
        ModbusError lastDropped = ModbusError::None;
        bool resynchronised = false;
    };
    struct Job {
        std::size_t unit;  // kAnyTime: between rounds only
        std::function<void()> run;
    };
    static constexpr std::size_t kAnyTime = static_cast<std::size_t>(-1);

    void send(const std::uint8_t* frame, std::size_t length) override;
    void dropped(std::size_t unit, const DroppedFrame& frame) override;
    void ended(std::size_t unit, const ExchangeEnd& end) override;
    void run();
    void drive(std::size_t unit);
    void transmit(std::size_t unit);
    void receive(std::size_t unit);
    // The failed exchange goes to the round's failure line.
    void keep_failure(Unit& unit);
    // The trace of what one read brought, by what the master heard in it.
    void trace_read(std::size_t unit);
    // The trace of an exchange that the master has ended: what came, or the silence.
    void trace_end(std::size_t unit);
    void trace(FrameEvent event, std::size_t unit);
    // Waits until the port has input, the time is reached or the line is stopped.
    // true: the port is readable.
    bool wait(Clock::time_point until, bool watchPort);
    // The attempt on the line ends without its answer; `last`: the exchange is given up.
    void end_exchange(SPModbus& device, bool last);
    // The adapter's echo of the request differed from it: the attempt fails as a collision.
    void collide(std::size_t unit, const std::uint8_t* heard, std::size_t length);
    // The frames the port turned away go to the master's counters and the trace.
    void take_rejected(std::size_t unit);
    // The port hung up, failed or vanished: close it, say so, plan the reopening.
    void lose_port(const std::string& reason);
    void reopen_port();
    // Before a request goes out: the jobs of other units waiting meanwhile.
    void run_jobs_of_others(std::size_t unit);
    void count_round(Unit& unit, const RoundResult& result, bool portFailed);

    SerialSettings settings_;
    // Which device the port's name stood for when the line first had it: a name that
    // comes back as another device is not opened (reported once, while it lasts).
    DeviceRoots deviceRoots_ = DeviceRoots::from_environment();
    PortIdentity portIdentity_ = identify_port(settings_.port, deviceRoots_);
    bool anotherDeviceTold_ = false;
    std::unique_ptr<LinePort> port_;  // line thread only; empty while the port is down
    std::shared_ptr<PortLockFile> keptLock_;  // the lost port's lock file, for its reopening
    double pauseScale_ = 1.0;             // 1, or the factor a test shortens the pauses by
    UnitBackOff unitBackOff_ = kUnitBackOff;  // as the constants say, or shortened for a test
    BackOff reopenBackOff_ = kReopenBackOff;
    std::chrono::milliseconds reopenPause_{0};
    bool heardSinceReopen_ = true;  // a byte came since the last reopening
    std::uint64_t outageAttempts_ = 0;
    std::mutex& pluginCalls_;
    std::vector<Unit> units_;
    std::chrono::milliseconds interval_{0};
    PortTap* tap_ = nullptr;

    // Exchange state, line thread only.
    std::vector<std::uint8_t> outgoing_;  // frame a device sent during the current call
    bool exchangedInCall_ = false;        // a request went out during the current call
    Heard heard_;                         // during the master's current call
    std::string raised_;  // what the plug-in raised while handling a response
    bool betweenExchanges_ = false;  // running other units' jobs inside a round
    Clock::time_point lastActivity_{};  // end of the last byte sent or received
    Clock::time_point requestEnd_{};
    std::vector<std::uint8_t> request_;  // the request on the line, for a failure
    int attempt_ = 0, attempts_ = 0;     // of the request on the line
    std::vector<std::uint8_t> rxTrace_;  // bytes received and not yet traced (onFrame only)
    RequestEcho echo_;                   // the adapter's echo of the request on the line

    std::thread thread_;
    int wakeFd_ = -1;  // eventfd: stop() interrupts a wait on the port
    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Job> jobs_;
    mutable std::mutex statusMutex_;  // the units' rounds and health, portStatus_
    PortStatus portStatus_;
    std::atomic<std::thread::id> lineThread_{};
    bool stop_ = false;
    std::size_t nextUnit_ = 0;
};

}  // namespace standin
