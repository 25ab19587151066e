// The line scheduler: one thread per line, one exchange at a time, response timeouts and
// retries, the silence between frames, and the rounds of the units on the line.
#include "host/standin/SerialLine.h"
#include "host/standin/DeviceState.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace host {

namespace {

using Micro = std::chrono::microseconds;

timespec to_timespec(SerialLine::Clock::duration d) {
    if (d < SerialLine::Clock::duration::zero()) d = SerialLine::Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::string poll_problem(short revents) {
    if (revents & POLLNVAL) return "the descriptor is no longer valid";
    if (revents & POLLHUP) return "hang-up";
    return "device error";
}

std::string seconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text + " s";
}

}  // namespace

bool retryable(ModbusError error) {
    return error == ModbusError::Timeout || corrupted(error) || error == ModbusError::Collision;
}

SerialLine::SerialLine(std::unique_ptr<LinePort> port, std::mutex& pluginCalls)
    : settings_(port->settings()), port_(std::move(port)), pluginCalls_(pluginCalls) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

SerialLine::~SerialLine() {
    stop();
    detach();
    ::close(wakeFd_);
}

void SerialLine::detach() {
    for (Unit& unit : units_)
        if (standin::state(*unit.device).transport == this) standin::attach(*unit.device, nullptr);
    units_.clear();
}

std::size_t SerialLine::attach(SPModbus& device) {
    standin::attach(device, this);
    units_.push_back(Unit{&device, {}, {}, false, {}});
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
    // The line thread is the only writer of the port's status: read in place, no copy of it
    // (its problem text) per round.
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
    } else if (!portFailed && ++health.failedInARow >= kUnitBackOff.after) {
        const auto cost = std::chrono::milliseconds(static_cast<long long>(result.durationMs));
        health.pause = kUnitBackOff.next(health.backingOff ? health.pause : std::chrono::milliseconds(0), cost);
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

namespace {

// Frames that came during an exchange but were no answer to its request.
std::uint32_t dropped_frames(const ModbusCounters& c) {
    return c.otherSlave + c.otherFunction + c.badByteCount + c.badEcho;
}

}  // namespace

// Carries out the exchanges that the last device call started: each request goes out,
// its response is awaited, a failed one is asked for again while retries are left. An
// exchange that ends without its answer is kept for the round's failure line.
void SerialLine::drive(std::size_t index) {
    SPModbus& device = *units_.at(index).device;
    standin::Master& master = standin::master(device);
    int attempt = 0;
    std::uint64_t failuresBefore = master.failures();
    std::uint32_t droppedBefore = dropped_frames(master.counters);
    FailedExchange failure;
    const auto keep_failure = [&] {
        Unit& unit = units_.at(index);
        if (unit.inRound) {
            failure.request = request_;
            unit.failures.push_back(std::move(failure));
        }
        failure = FailedExchange{};
    };
    for (;;) {
        if (!outgoing_.empty()) {
            run_jobs_of_others(index);
            if (!retrying_) {
                attempt = 0;
                failure = FailedExchange{};
            }
            retrying_ = false;
            failuresBefore = master.failures();
            droppedBefore = dropped_frames(master.counters);
            transmit(index, attempt + 1, master.retries + 1);
        }
        if (!master.awaiting_response()) return;
        if (stopping()) {
            end_exchange(device);
            return;
        }
        receive(index);
        const bool failed = master.failures() != failuresBefore;
        // Only a round's failures are kept, for its failure line: outside one nothing is noted.
        if (failed && units_[index].inRound) {
            failure.attempts.push_back(master.last_failure());
            failure.exceptionCode = master.last_exception_code();
            failure.dropped += dropped_frames(master.counters) - droppedBefore;
            failure.portLost = failure.portLost || !port_;
            failure.echoed = failure.echoed || echo_.heard_request();
        }
        if (!outgoing_.empty() || master.awaiting_response()) {
            if (failed) keep_failure();  // the device went on to its next request
            continue;
        }
        if (!raised_.empty() || stopping()) {
            if (failed) keep_failure();
            return;
        }
        // No retry into a port that is gone: the exchange has failed.
        if (port_ && retryable(master.last_error()) && attempt < master.retries) {
            ++attempt;
            retrying_ = true;
            std::lock_guard<std::mutex> lock(pluginCalls_);
            master.resend_request();
            continue;
        }
        if (failed) keep_failure();
        return;
    }
}

// The jobs of other units that came during this unit's round run before its next request;
// the devices of those units are idle (one round at a time on a line). A job of this unit
// waits for the end of its round: the round's requests are in flight in its device.
void SerialLine::run_jobs_of_others(std::size_t index) {
    if (betweenExchanges_) return;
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
        // The job's calls use the exchange state; this round's next request waits in it.
        std::vector<std::uint8_t> request = std::move(outgoing_);
        const bool retrying = retrying_;
        std::string raised = std::move(raised_);
        betweenExchanges_ = true;
        job.run();
        betweenExchanges_ = false;
        outgoing_ = std::move(request);
        retrying_ = retrying;
        raised_ = std::move(raised);
    }
}

// Stale input goes first, then the silence between frames is kept, then the frame.
void SerialLine::transmit(std::size_t index, int attempt, int attempts) {
    SPModbus& device = *units_.at(index).device;
    const SerialSettings& line = settings_;
    wait(lastActivity_ + Micro(inter_frame_gap_us(line)), false);
    if (port_) {
        const std::size_t stale = port_->discard_input();
        {
            std::lock_guard<std::mutex> lock(pluginCalls_);  // stats read the counters meanwhile
            standin::counters(device).stale += static_cast<std::uint32_t>(stale);
        }
        if (stale > 0 && onFrame) {
            FrameEvent event;
            event.kind = FrameEvent::Kind::Stale;
            event.staleBytes = stale;
            trace(std::move(event), index);
        }
    }
    const Clock::time_point began = Clock::now();
    const std::size_t length = outgoing_.size();
    request_.assign(outgoing_.begin(), outgoing_.end());  // keeps its capacity: no allocation
    attempt_ = attempt;
    attempts_ = attempts;
    rxTrace_.clear();
    std::string problem;
    if (port_ && !port_->write_all(outgoing_.data(), length, &problem)) lose_port(problem);
    echo_.expect(request_.data(), length, settings_.localEcho);
    if (onFrame) {
        FrameEvent event;
        event.kind = FrameEvent::Kind::Sent;
        event.bytes = outgoing_;
        event.attempt = attempt;
        event.attempts = attempts;
        trace(std::move(event), index);
    }
    outgoing_.clear();
    // tcdrain does not wait on every device (a pseudo-terminal returns at once): the
    // response cannot start before the frame has left at the line's baud rate.
    requestEnd_ = std::max(Clock::now(), began + Micro(transmission_time_us(line, length)));
    lastActivity_ = requestEnd_;
}

// Feeds the response to the master as it arrives. Returns once the master awaits no
// more (delivered or failed) or the device sent its next request.
void SerialLine::receive(std::size_t index) {
    SPModbus& device = *units_.at(index).device;
    const SerialSettings& line = settings_;
    // The timeout runs from the end of the request; a long response at a low baud rate
    // needs its own transmission time on top.
    // Over a device server the network and its packing of bytes come on top of both.
    const std::chrono::milliseconds path = port_ ? port_->path_allowance() : std::chrono::milliseconds(0);
    const Clock::time_point deadline =
        requestEnd_ + std::chrono::milliseconds(standin::master(device).responseTimeoutMs) +
        Micro(transmission_time_us(line, standin::master(device).expected_response_length())) + path;
    const auto silence =
        std::max<Clock::duration>(std::max<Clock::duration>(Micro(inter_frame_gap_us(line)), kSilenceFloor), path);
    bool started = false;
    std::uint8_t buffer[standin::Master::kMaxFrame];
    for (;;) {
        // A port that is gone ends the exchange as failed, at once.
        if (!port_) {
            end_exchange(device);
            trace_end(index);
            return;
        }
        const Clock::time_point until = started ? std::min(deadline, lastActivity_ + silence) : deadline;
        const bool readable = wait(until, true);
        if (stopping()) {
            end_exchange(device);
            return;
        }
        if (readable) {
            std::string problem;
            const long got = port_->read_some(buffer, sizeof buffer, &problem);
            if (got < 0) {
                lose_port(problem);
                continue;
            }
            if (got == 0) continue;
            // The adapter's echo of the request comes first: taken off with serial.localEcho
            // (only watched for without it). Until it is complete the answer has not begun.
            const std::size_t echoed = echo_.take(buffer, static_cast<std::size_t>(got));
            if (echo_.collided()) {
                collide(index, buffer, static_cast<std::size_t>(got));
                return;
            }
            heardSinceReopen_ = true;
            if (echoed > 0) {
                lastActivity_ = Clock::now();
                if (onFrame && !echo_.awaiting()) {
                    FrameEvent event;
                    event.kind = FrameEvent::Kind::Echo;
                    event.bytes = echo_.request();
                    trace(std::move(event), index);
                }
            }
            std::uint8_t* const data = buffer + echoed;
            const long n = got - static_cast<long>(echoed);
            if (n == 0) continue;
            started = true;
            heardSinceReopen_ = true;
            lastActivity_ = Clock::now();
            const std::uint32_t rejected = standin::counters(device).badFrames();
            // What the trace needs to tell the bytes apart; nothing without it.
            ModbusCounters before;
            std::uint64_t failuresBefore = 0;
            if (onFrame) {
                before = standin::counters(device);
                failuresBefore = standin::master(device).failures();
                rxTrace_.insert(rxTrace_.end(), data, data + n);
            }
            try {
                std::lock_guard<std::mutex> lock(pluginCalls_);
                device.process(data, static_cast<unsigned int>(n));
                // A whole frame that was not the answer (another slave's, a late one) was
                // counted and dropped: the answer itself has not started yet.
                if (standin::counters(device).badFrames() != rejected) started = false;
                std::cout.flush();
            } catch (const std::exception& e) {
                raised_ = std::string("process_payload: ") + e.what();
            } catch (...) {
                raised_ = "process_payload: unknown exception";
            }
            if (onFrame) {
                const standin::Master& master = standin::master(device);
                const ModbusCounters& after = standin::counters(device);
                // The answer, or the end of the exchange; the device may have sent its next
                // request meanwhile.
                const bool failed = master.failures() != failuresBefore;
                const bool ended = failed || after.good != before.good;
                if (!ended && after.badFrames() != rejected) {
                    // A whole frame came that was no answer: dropped, the wait goes on.
                    FrameEvent event;
                    event.kind = FrameEvent::Kind::Received;
                    event.bytes.swap(rxTrace_);
                    event.outcome = master.last_error();
                    trace(std::move(event), index);
                } else if (ended) {
                    const std::size_t behind = std::min<std::size_t>(after.stale - before.stale, rxTrace_.size());
                    std::size_t end = rxTrace_.size() - behind, begin = 0;
                    // An answer found behind bytes that formed no frame: the two apart.
                    if (!failed && after.garbage != before.garbage && master.last_frame_length() < end) {
                        begin = end - master.last_frame_length();
                        FrameEvent garbage;
                        garbage.kind = FrameEvent::Kind::Received;
                        garbage.bytes.assign(rxTrace_.begin(), rxTrace_.begin() + static_cast<long>(begin));
                        garbage.outcome = ModbusError::Garbage;
                        trace(std::move(garbage), index);
                    }
                    FrameEvent event;
                    event.kind = FrameEvent::Kind::Received;
                    event.bytes.assign(rxTrace_.begin() + static_cast<long>(begin), rxTrace_.begin() + static_cast<long>(end));
                    event.outcome = failed ? master.last_failure() : ModbusError::None;
                    rxTrace_.clear();
                    trace(std::move(event), index);
                    if (behind > 0) {
                        FrameEvent stale;
                        stale.kind = FrameEvent::Kind::Stale;
                        stale.staleBytes = behind;
                        stale.behindAnswer = true;
                        trace(std::move(stale), index);
                    }
                }
            }
            if (!raised_.empty()) {
                std::cout.flush();
                if (onPluginError) onPluginError(index, raised_);
                if (standin::master(device).awaiting_response()) end_exchange(device);
                return;
            }
            if (!standin::master(device).awaiting_response() || !outgoing_.empty()) return;
            continue;
        }
        if (Clock::now() >= until) {
            end_exchange(device);
            trace_end(index);
            return;
        }
    }
}

void SerialLine::trace(FrameEvent event, std::size_t unit) {
    event.at = std::chrono::system_clock::now();
    event.unit = unit;
    onFrame(event);
}

void SerialLine::trace_end(std::size_t index) {
    if (!onFrame) return;
    const standin::Master& master = standin::master(*units_.at(index).device);
    FrameEvent event;
    if (rxTrace_.empty()) {
        event.kind = FrameEvent::Kind::Silence;
        event.attempt = attempt_;
        event.attempts = attempts_;
        event.timeoutMs = master.responseTimeoutMs;
    } else {
        event.kind = FrameEvent::Kind::Received;
        event.bytes.swap(rxTrace_);
        event.outcome = master.last_failure();
    }
    trace(std::move(event), index);
}

void SerialLine::collide(std::size_t index, const std::uint8_t* heard, std::size_t length) {
    {
        std::lock_guard<std::mutex> lock(pluginCalls_);
        standin::master(*units_.at(index).device).line_fault(ModbusError::Collision);
        std::cout.flush();
    }
    if (!onFrame) return;
    FrameEvent event;
    event.kind = FrameEvent::Kind::Received;
    event.bytes.assign(heard, heard + length);
    event.outcome = ModbusError::Collision;
    rxTrace_.clear();
    trace(std::move(event), index);
}

void SerialLine::end_exchange(SPModbus& device) {
    std::lock_guard<std::mutex> lock(pluginCalls_);
    standin::master(device).response_timeout();
    std::cout.flush();
}

// The descriptor is closed at once: a USB adapter that was pulled comes back under its
// name only when nobody holds the old one.
void SerialLine::lose_port(const std::string& reason) {
    if (port_) keptLock_ = port_->lock_while_down();  // the port stays ours while it is down
    port_.reset();
    // A port that went again before a single byte came keeps its growing pause.
    reopenPause_ = kReopenBackOff.next(heardSinceReopen_ ? std::chrono::milliseconds(0) : reopenPause_);
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        portStatus_.down = true;
        ++portStatus_.losses;
        portStatus_.problem = reason;
        portStatus_.nextReopen = Clock::now() + reopenPause_;
    }
    if (onPortNotice)
        onPortNotice("port " + settings_.port + " lost: " + reason + "; opening it again in " + seconds(reopenPause_));
}

void SerialLine::reopen_port() {
    std::unique_ptr<LinePort> port;
    std::string problem;
    try {
        port = open_line_port(settings_, keptLock_);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    ++outageAttempts_;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ++portStatus_.reopenAttempts;
        if (!port) {
            reopenPause_ = kReopenBackOff.next(reopenPause_);
            portStatus_.problem = problem;
            portStatus_.nextReopen = Clock::now() + reopenPause_;
            return;
        }
        portStatus_.down = false;
    }
    port_ = std::move(port);
    heardSinceReopen_ = false;
    lastActivity_ = Clock::now();
    if (onPortNotice)
        onPortNotice("port " + settings_.port + " open again after " + std::to_string(outageAttempts_) +
                     (outageAttempts_ == 1 ? " attempt" : " attempts"));
    outageAttempts_ = 0;
}

bool SerialLine::wait(Clock::time_point until, bool watchPort) {
    for (;;) {
        const bool watch = watchPort && port_;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch ? port_->fd() : -1, POLLIN, 0}};
        const timespec timeout = to_timespec(until - Clock::now());
        const int ready = ppoll(fds, watch ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[0].revents || !watch) return false;  // stopped
        // A hung-up tty stays readable with nothing to read: it must not be taken as input.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lose_port(poll_problem(fds[1].revents));
            return false;
        }
        return (fds[1].revents & POLLIN) != 0;
    }
}

}  // namespace host
