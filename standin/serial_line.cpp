// The line's thread and its job queue, the schedule of the units' rounds, and what a round
// does to a unit's health (the back-off of a unit that keeps failing).
#include "standin/SerialLine.h"
#include "standin/DeviceState.h"
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace standin {

namespace {

// The factor of ZEL_TEST_PAUSE_SCALE, or 1 where it is not set to a number above 0 and at
// most 1.
double pause_scale() {
    const char* text = std::getenv(SerialLine::kPauseScaleVariable);
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return end != text && *end == '\0' && scale > 0.0 && scale <= 1.0 ? scale : 1.0;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds pause, double scale) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(pause.count()) * scale));
}

UnitBackOff scaled(UnitBackOff backOff, double scale) {
    backOff.limit = scaled(backOff.limit, scale);
    return backOff;
}

BackOff scaled(BackOff backOff, double scale) {
    backOff.first = scaled(backOff.first, scale);
    backOff.limit = scaled(backOff.limit, scale);
    return backOff;
}

}  // namespace

SerialLine::SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls)
    : settings_(port->settings()), port_(std::move(port)), pauseScale_(pause_scale()),
      unitBackOff_(scaled(kUnitBackOff, pauseScale_)), reopenBackOff_(scaled(kReopenBackOff, pauseScale_)),
      pluginCalls_(pluginCalls) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

SerialLine::~SerialLine() {
    stop();
    detach();
    ::close(wakeFd_);
}

void SerialLine::detach() {
    for (Unit& unit : units_) {
        if (standin::state(*unit.device).transport == this) standin::attach(*unit.device, nullptr);
        standin::master(*unit.device).listen(nullptr);
    }
    units_.clear();
}

std::size_t SerialLine::attach(SPModbus& device) {
    standin::attach(device, this);
    units_.push_back(Unit{&device, {}, {}, false, {}, {}});
    standin::master(device).listen(this, units_.size() - 1);
    return units_.size() - 1;
}

void SerialLine::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void SerialLine::stop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stop_ = true;
        jobs_.clear();
    }
    queueChanged_.notify_all();
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // Cannot happen with a counter this small; the queue flag still stops the thread.
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SerialLine::stopping() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return stop_;
}

void SerialLine::post(std::function<void()> job) { post(kAnyTime, std::move(job)); }

void SerialLine::post(std::size_t unit, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stop_) return;
        jobs_.push_back(Job{unit, std::move(job)});
    }
    queueChanged_.notify_all();
    // A wait on the port inside a round looks at the queue once the exchange is over;
    // it is not cut short for a job.
}

RoundCounters SerialLine::round_counters(std::size_t unit) const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return units_.at(unit).rounds;
}

UnitHealth SerialLine::health(std::size_t unit) const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return units_.at(unit).health;
}

PortStatus SerialLine::port_status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return portStatus_;
}

bool SerialLine::due(std::size_t unit, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const UnitHealth& health = units_.at(unit).health;
    return !health.backingOff || now >= health.nextTry;
}

// Jobs first, then the next unit whose round is due; the units of a line take turns.
// While the port is down no round is started: the thread sleeps until the next attempt
// to reopen it (jobs still run, their exchanges end at once as failed).
void SerialLine::run() {
    lineThread_ = std::this_thread::get_id();
    // The line's timed waits (the silence before a request, an answer's bytes) are due to
    // the microsecond; the kernel's default slack lets each end up to 50 us late, several
    // times an exchange. The thread sleeps on those waits and on its queue alone.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    struct Owner {
        std::atomic<std::thread::id>& id;
        ~Owner() { id = std::thread::id(); }  // after stop() the line may be driven by its caller
    } owner{lineThread_};
    Clock::time_point cycleStart = Clock::now();
    for (;;) {
        Job job{kAnyTime, {}};
        bool pollDue = false, reopenDue = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            for (;;) {
                if (stop_) return;
                if (!jobs_.empty()) break;
                const Clock::time_point now = Clock::now();
                if (!port_) {
                    // The line thread is the only writer of the port's status: read in place.
                    const Clock::time_point at = portStatus_.nextReopen;
                    if (now >= at) {
                        reopenDue = true;
                        break;
                    }
                    queueChanged_.wait_until(lock, at);
                } else if (interval_.count() > 0 && !units_.empty()) {
                    if (nextUnit_ > 0 || now >= cycleStart) {
                        pollDue = true;
                        break;
                    }
                    queueChanged_.wait_until(lock, cycleStart);
                } else {
                    queueChanged_.wait(lock);
                }
            }
            if (!pollDue && !reopenDue) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job.run) {
            job.run();
            continue;
        }
        if (reopenDue) {
            reopen_port();
            continue;
        }
        const std::size_t unit = nextUnit_;
        // A cycle that overran by more than an interval restarts the schedule: the line
        // does not try to catch up with rounds it missed.
        if (unit == 0 && Clock::now() - cycleStart > interval_) cycleStart = Clock::now();
        // A unit that backs off keeps its turn only when its probe round is due.
        if (due(unit, Clock::now())) poll(unit);
        nextUnit_ = (unit + 1) % units_.size();
        if (nextUnit_ == 0) cycleStart += interval_;
    }
}

RoundResult SerialLine::poll(std::size_t index) {
    Unit& unit = units_.at(index);
    SPModbus& device = *unit.device;
    RoundResult result;
    result.round = unit.rounds.completed + unit.rounds.abandoned + 1;
    const unsigned int handedOver = standin::state(device).sendSpCount;
    // The line thread is the only writer of the port's status: it reads it without the lock.
    const std::uint64_t losses = portStatus_.losses;
    const bool portWasDown = !port_;
    const Clock::time_point began = Clock::now();
    unit.failures.clear();
    unit.inRound = true;
    try {
        call(index, [&] { return device.RefreshStatus(); });
        result.error = raised_;
    } catch (const std::exception& e) {
        result.error = std::string("RefreshStatus: ") + e.what();
    } catch (...) {
        result.error = "RefreshStatus: unknown exception";
    }
    result.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    result.ok = standin::state(device).sendSpCount != handedOver && result.error.empty();
    unit.inRound = false;
    result.failures = std::move(unit.failures);
    unit.failures.clear();
    // A round that the stop of the line cut short says nothing about the unit.
    if (!result.ok && stopping()) return result;
    count_round(unit, result, portWasDown || portStatus_.losses != losses);
    if (onRound) onRound(index, result);
    return result;
}

// A round failed by the port says nothing about the unit: its health stays as it was.
void SerialLine::count_round(Unit& unit, const RoundResult& result, bool portFailed) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (result.ok) {
        ++unit.rounds.completed;
        unit.rounds.lastCompletedAt = Clock::now();
    } else {
        ++unit.rounds.abandoned;
    }
    unit.rounds.lastRoundMs = result.durationMs;
    UnitHealth& health = unit.health;
    if (result.ok) {
        health = UnitHealth{};
    } else if (!portFailed && ++health.failedInARow >= unitBackOff_.after && units_.size() > 1) {
        // Alone on its line the unit keeps its schedule: its failed rounds delay nobody.
        // The failed round's cost in the same scale as the pauses, so that the whole pause is.
        const auto cost = scaled(std::chrono::milliseconds(static_cast<long long>(result.durationMs)), pauseScale_);
        health.pause = unitBackOff_.pause(cost);
        health.backingOff = true;
        health.nextTry = Clock::now() + health.pause;
    }
}

void SerialLine::send(const std::uint8_t* frame, std::size_t length) {
    // Only the line thread carries out exchanges (see query()).
    const std::thread::id owner = lineThread_.load();
    if (owner != std::thread::id() && std::this_thread::get_id() != owner) return;
    outgoing_.assign(frame, frame + length);
}

}  // namespace standin
