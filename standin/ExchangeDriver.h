#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "host/HostApi.h"
#include "host/SPModbus.h"
#include "standin/BackOff.h"
#include "standin/FrameTrace.h"
#include "standin/LinePort.h"
#include "standin/ModbusCounters.h"
#include "standin/PortIdentity.h"
#include "standin/RequestEcho.h"
#include "standin/RoundFailure.h"
#include "standin/SerialPort.h"
#include "standin/Transport.h"

namespace standin {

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

// The exchanges of the devices on one port: each request goes out after the silence
// between frames, its response is fed to the device's master as it arrives, a retry goes
// out when the master says one is due; every frame is traced for whoever listens. The
// port is the driver's: it loses it (hang-up, I/O error, a vanished device) and opens it
// again. Everything here runs on the line thread, but for port_status() and interrupt().
class HOST_API ExchangeDriver : private Transport, private ExchangeListener {
public:
    using Clock = std::chrono::steady_clock;

    // Quiet time after the last received byte that ends a started response early, at
    // least: a lower bound keeps scheduling delays of a busy host, and a USB adapter that
    // hands bytes over in chunks (its latency timer, 16 ms by default on FTDI chips), from
    // cutting frames. A complete answer ends at its last byte: only a broken one waits.
    static constexpr std::chrono::milliseconds kSilenceFloor{40};

    // jobsBeforeRequest(unit): called before each request of the unit goes out, to run
    // what waits for the line meanwhile (see run_between()).
    ExchangeDriver(std::unique_ptr<LinePort> port, std::mutex& pluginCalls, BackOff reopenBackOff,
                   std::function<void(std::size_t unit)> jobsBeforeRequest);
    ~ExchangeDriver() override;
    ExchangeDriver(const ExchangeDriver&) = delete;
    ExchangeDriver& operator=(const ExchangeDriver&) = delete;

    // Called when the port is lost (once per loss: the port and the reason) and when it is
    // open again.
    std::function<void(const std::string& notice)> onPortNotice;
    // Called when the plug-in raised while it handled a response ("process_payload: " and
    // the exception's text); the exchange ends there.
    std::function<void(std::size_t unit, const std::string& what)> onPluginError;
    // Called for every frame sent and received, every wait that no answer ended and every
    // run of bytes read away. Unset, the driver builds no record.
    std::function<void(const FrameEvent& event)> onFrame;

    // Before the exchanges begin: the device's frames go out here. Returns its index.
    std::size_t attach(SPModbus& device);
    // The devices no longer send here (they may then be destroyed first).
    void detach();
    // The port, and each port opened again after a loss, shows its bytes to the tap.
    void set_tap(PortTap* tap);
    SPModbus& device(std::size_t unit) { return *units_.at(unit).device; }
    std::size_t units() const { return units_.size(); }
    const SerialSettings& settings() const { return settings_; }

    // The thread that carries out the exchanges (a frame sent from any other is dropped);
    // none: whoever calls.
    void set_line_thread(std::thread::id id) { lineThread_ = id; }
    // From any thread: the exchange in progress ends, a wait on the port returns, and no
    // retry goes out from now on.
    void interrupt();

    // --- The port ---
    bool port_down() const { return !port_; }
    // While the port is down: when to try opening it again.
    Clock::time_point next_reopen() const { return portStatus_.nextReopen; }
    std::uint64_t losses() const { return portStatus_.losses; }
    void reopen_port();
    // A copy, from any thread.
    PortStatus port_status() const;

    // --- The exchanges ---
    // Calls into the unit's device under the plug-in lock, then carries out every exchange
    // that the call started, until the device awaits nothing. Exceptions of the call pass
    // on to the caller once the line is idle again.
    template <class Call>
    auto call(std::size_t unit, Call&& fn) -> decltype(fn()) {
        outgoing_.clear();
        raised_.clear();
        exchangedInCall_ = false;
        struct Drive {
            ExchangeDriver& driver;
            std::size_t unit;
            ~Drive() { driver.drive(unit); }
        } drive{*this, unit};
        std::lock_guard<std::mutex> lock(pluginCalls_);
        return fn();
    }
    // A round of the unit begins: its failed exchanges are collected until it ends, and
    // handed over then.
    void begin_round(std::size_t unit);
    std::vector<FailedExchange> end_round(std::size_t unit);
    // What the plug-in raised while the driver handled the responses of the last call.
    const std::string& raised() const { return raised_; }
    // The unit's last exchange, when the last call() carried one out; else nullptr.
    const ExchangeRecord* last_exchange(std::size_t unit) const {
        return exchangedInCall_ ? &units_.at(unit).exchange : nullptr;
    }
    // Runs a job between two exchanges of a round, its own exchanges beside the round's
    // request that waits meanwhile. It must not throw.
    void run_between(const std::function<void()>& job);
    // Such a job runs now: it does not run others in turn.
    bool between_exchanges() const { return betweenExchanges_; }

private:
    struct Unit {
        SPModbus* device = nullptr;
        bool inRound = false;  // a round runs: its failed exchanges are collected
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

    void send(const std::uint8_t* frame, std::size_t length) override;
    void dropped(std::size_t unit, const DroppedFrame& frame) override;
    void ended(std::size_t unit, const ExchangeEnd& end) override;
    bool stopping() const { return stopped_.load(); }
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
    // Waits until the port has input, the time is reached or the driver is interrupted.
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

    SerialSettings settings_;
    // Which device the port's name stood for when the line first had it: a name that
    // comes back as another device is not opened (reported once, while it lasts).
    DeviceRoots deviceRoots_ = DeviceRoots::from_environment();
    PortIdentity portIdentity_ = identify_port(settings_.port, deviceRoots_);
    bool anotherDeviceTold_ = false;
    std::unique_ptr<LinePort> port_;  // empty while the port is down
    std::shared_ptr<PortLockFile> keptLock_;  // the lost port's lock file, for its reopening
    BackOff reopenBackOff_;  // as kReopenBackOff says, or shortened for a test
    std::chrono::milliseconds reopenPause_{0};
    bool heardSinceReopen_ = true;  // a byte came since the last reopening
    std::uint64_t outageAttempts_ = 0;
    mutable std::mutex statusMutex_;  // portStatus_, written on the line thread
    PortStatus portStatus_;
    PortTap* tap_ = nullptr;
    std::mutex& pluginCalls_;
    std::function<void(std::size_t)> jobsBeforeRequest_;
    std::vector<Unit> units_;

    // Exchange state.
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

    int wakeFd_ = -1;  // eventfd: interrupt() ends a wait on the port
    std::atomic<bool> stopped_{false};
    std::atomic<std::thread::id> lineThread_{};
};

}  // namespace standin
