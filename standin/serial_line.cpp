// The line's thread and its job queue: the jobs posted to it, and the units' rounds as the
// schedule gives them their turns.
#include "standin/SerialLine.h"
#include "standin/DeviceState.h"
#include <algorithm>
#include <exception>
#include <sys/prctl.h>

namespace standin {

SerialLine::SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls)
    : SerialLine(std::move(port), pluginCalls, pause_scale()) {}

SerialLine::SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls, double pauseScale)
    : schedule_(pauseScale),
      driver_(std::move(port), pluginCalls, scaled(kReopenBackOff, pauseScale),
              [this](std::size_t unit) { run_jobs_of_others(unit); }),
      pluginCalls_(pluginCalls) {}

SerialLine::~SerialLine() {
    stop();
    detach();
}

std::size_t SerialLine::attach(SPModbus& device) {
    schedule_.add_unit();
    return driver_.attach(device);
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
    driver_.interrupt();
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

// Jobs first, then the next unit whose round is due; the units of a line take turns.
// While the port is down no round is started: the thread sleeps until the next attempt
// to reopen it (jobs still run, their exchanges end at once as failed).
void SerialLine::run() {
    driver_.set_line_thread(std::this_thread::get_id());
    // The line's timed waits (the silence before a request, an answer's bytes) are due to
    // the microsecond; the kernel's default slack lets each end up to 50 us late, several
    // times an exchange. The thread sleeps on those waits and on its queue alone.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    struct Owner {
        ExchangeDriver& driver;
        ~Owner() { driver.set_line_thread(std::thread::id()); }  // after stop() the line may be driven by its caller
    } owner{driver_};
    schedule_.start(Clock::now());
    for (;;) {
        Job job{kAnyTime, {}};
        bool pollDue = false, reopenDue = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            for (;;) {
                if (stop_) return;
                if (!jobs_.empty()) break;
                const Clock::time_point now = Clock::now();
                if (driver_.port_down()) {
                    // The line thread is the only writer of the port's status: read in place.
                    const Clock::time_point at = driver_.next_reopen();
                    if (now >= at) {
                        reopenDue = true;
                        break;
                    }
                    queueChanged_.wait_until(lock, at);
                } else if (schedule_.periodic()) {
                    if (schedule_.turn_due(now)) {
                        pollDue = true;
                        break;
                    }
                    queueChanged_.wait_until(lock, schedule_.cycle_start());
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
            driver_.reopen_port();
            continue;
        }
        const std::size_t unit = schedule_.begin_turn(Clock::now());
        // A unit that backs off keeps its turn only when its probe round is due.
        if (due(unit, Clock::now())) poll(unit);
        schedule_.end_turn();
    }
}

RoundResult SerialLine::poll(std::size_t index) {
    SPModbus& device = driver_.device(index);
    const RoundCounters& rounds = schedule_.rounds(index);
    RoundResult result;
    result.round = rounds.completed + rounds.abandoned + 1;
    const unsigned int handedOver = state(device).sendSpCount;
    // The line thread is the only writer of the port's status: it reads it without the lock.
    const std::uint64_t losses = driver_.losses();
    const bool portWasDown = driver_.port_down();
    const Clock::time_point began = Clock::now();
    driver_.begin_round(index);
    try {
        call(index, [&] { return device.RefreshStatus(); });
        result.error = raised();
    } catch (const std::exception& e) {
        result.error = std::string("RefreshStatus: ") + e.what();
    } catch (...) {
        result.error = "RefreshStatus: unknown exception";
    }
    result.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    result.ok = state(device).sendSpCount != handedOver && result.error.empty();
    result.failures = driver_.end_round(index);
    // A round that the stop of the line cut short says nothing about the unit.
    if (!result.ok && stopping()) return result;
    schedule_.count(index, result, portWasDown || driver_.losses() != losses);
    if (onRound) onRound(index, result);
    return result;
}

// The jobs of other units that came during this unit's round run before its next request;
// the devices of those units are idle (one round at a time on a line). A job of this unit
// waits for the end of its round: the round's requests are in flight in its device.
void SerialLine::run_jobs_of_others(std::size_t index) {
    if (driver_.between_exchanges()) return;
    for (;;) {
        Job job{kAnyTime, {}};
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (stop_) return;
            const auto found = std::find_if(jobs_.begin(), jobs_.end(), [index](const Job& j) {
                return j.unit != kAnyTime && j.unit != index;
            });
            if (found == jobs_.end()) return;
            job = std::move(*found);
            jobs_.erase(found);
        }
        driver_.run_between(job.run);
    }
}

}  // namespace standin
