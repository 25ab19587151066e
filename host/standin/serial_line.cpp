// The line scheduler: one thread per line, one exchange at a time, response timeouts and
// retries, the silence between frames, and the rounds of the units on the line.
#include "host/SerialLine.h"
#include <algorithm>
#include <cerrno>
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

}  // namespace

bool retryable(ModbusError error) {
    switch (error) {
        case ModbusError::Timeout:
        case ModbusError::Crc:
        case ModbusError::Truncated:
        case ModbusError::Overlong:
        case ModbusError::Garbage:
            return true;
        default:
            return false;
    }
}

SerialLine::SerialLine(std::unique_ptr<SerialPort> port, std::mutex& pluginCalls)
    : port_(std::move(port)), pluginCalls_(pluginCalls) {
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
        if (unit.device->transport_ == this) unit.device->transport_ = nullptr;
    units_.clear();
}

std::size_t SerialLine::attach(SPModbus& device) {
    device.transport_ = this;
    units_.push_back(Unit{&device, {}});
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

void SerialLine::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stop_) return;
        jobs_.push_back(std::move(job));
    }
    queueChanged_.notify_all();
}

// Jobs first, then the next unit whose round is due; the units of a line take turns.
void SerialLine::run() {
    Clock::time_point cycleStart = Clock::now();
    for (;;) {
        std::function<void()> job;
        bool pollDue = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            for (;;) {
                if (stop_) return;
                if (!jobs_.empty()) break;
                if (interval_.count() > 0 && !units_.empty()) {
                    if (nextUnit_ > 0 || Clock::now() >= cycleStart) {
                        pollDue = true;
                        break;
                    }
                    queueChanged_.wait_until(lock, cycleStart);
                } else {
                    queueChanged_.wait(lock);
                }
            }
            if (!pollDue) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            job();
            continue;
        }
        const std::size_t unit = nextUnit_;
        // A cycle that overran by more than an interval restarts the schedule: the line
        // does not try to catch up with rounds it missed.
        if (unit == 0 && Clock::now() - cycleStart > interval_) cycleStart = Clock::now();
        poll(unit);
        nextUnit_ = (unit + 1) % units_.size();
        if (nextUnit_ == 0) cycleStart += interval_;
    }
}

RoundResult SerialLine::poll(std::size_t index) {
    Unit& unit = units_.at(index);
    SPModbus& device = *unit.device;
    RoundResult result;
    result.round = unit.rounds.completed + unit.rounds.abandoned + 1;
    const unsigned int handedOver = device.sendSpCount_;
    const Clock::time_point began = Clock::now();
    try {
        call(index, [&] { return device.RefreshStatus(); });
        result.error = raised_;
    } catch (const std::exception& e) {
        result.error = std::string("RefreshStatus: ") + e.what();
    } catch (...) {
        result.error = "RefreshStatus: unknown exception";
    }
    result.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    result.ok = device.sendSpCount_ != handedOver && result.error.empty();
    // A round that the stop of the line cut short says nothing about the unit.
    if (!result.ok && stopping()) return result;
    if (result.ok) ++unit.rounds.completed;
    else ++unit.rounds.abandoned;
    unit.rounds.lastRoundMs = result.durationMs;
    if (onRound) onRound(index, result);
    return result;
}

void SerialLine::send(const std::uint8_t* frame, std::size_t length) {
    outgoing_.assign(frame, frame + length);
}

// Carries out the exchanges that the last device call started: each request goes out,
// its response is awaited, a failed one is asked for again while retries are left.
void SerialLine::drive(std::size_t index) {
    SPModbus& device = *units_.at(index).device;
    int attempt = 0;
    for (;;) {
        if (!outgoing_.empty()) {
            if (!retrying_) attempt = 0;
            retrying_ = false;
            transmit(device);
        }
        if (!device.awaiting_response()) return;
        if (stopping()) {
            end_exchange(device);
            return;
        }
        receive(index);
        if (!outgoing_.empty() || device.awaiting_response()) continue;
        if (!raised_.empty() || stopping()) return;
        if (retryable(device.last_error()) && attempt < device.retries_) {
            ++attempt;
            retrying_ = true;
            std::lock_guard<std::mutex> lock(pluginCalls_);
            device.resend_request();
            continue;
        }
        return;
    }
}

// Stale input goes first, then the silence between frames is kept, then the frame.
void SerialLine::transmit(SPModbus& device) {
    const SerialSettings& line = port_->settings();
    wait(lastActivity_ + Micro(inter_frame_gap_us(line)), false);
    device.counters_.stale += static_cast<std::uint32_t>(port_->discard_input());
    const Clock::time_point began = Clock::now();
    const std::size_t length = outgoing_.size();
    if (!portBroken_ && !port_->write_all(outgoing_.data(), length)) portBroken_ = true;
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
    const SerialSettings& line = port_->settings();
    // The timeout runs from the end of the request; a long response at a low baud rate
    // needs its own transmission time on top.
    const Clock::time_point deadline =
        requestEnd_ + std::chrono::milliseconds(device.responseTimeoutMs_) +
        Micro(transmission_time_us(line, device.expected_response_length()));
    const auto silence = std::max<Clock::duration>(Micro(inter_frame_gap_us(line)), kSilenceFloor);
    bool started = false;
    std::uint8_t buffer[SPModbus::kMaxFrame];
    for (;;) {
        const Clock::time_point until = started ? std::min(deadline, lastActivity_ + silence) : deadline;
        const bool readable = wait(until, !portBroken_);
        if (stopping()) {
            end_exchange(device);
            return;
        }
        if (readable) {
            const long n = port_->read_some(buffer, sizeof buffer);
            if (n < 0) {
                // The other end is gone (a closed pseudo-terminal): wait out the timeout.
                portBroken_ = true;
                continue;
            }
            if (n == 0) continue;
            started = true;
            lastActivity_ = Clock::now();
            const std::uint32_t rejected = device.counters_.badFrames();
            try {
                std::lock_guard<std::mutex> lock(pluginCalls_);
                device.process(buffer, static_cast<unsigned int>(n));
                // A whole frame that was not the answer (another slave's, a late one) was
                // counted and dropped: the answer itself has not started yet.
                if (device.counters_.badFrames() != rejected) started = false;
                std::cout.flush();
            } catch (const std::exception& e) {
                raised_ = std::string("process_payload: ") + e.what();
            } catch (...) {
                raised_ = "process_payload: unknown exception";
            }
            if (!raised_.empty()) {
                std::cout.flush();
                if (onPluginError) onPluginError(index, raised_);
                if (device.awaiting_response()) end_exchange(device);
                return;
            }
            if (!device.awaiting_response() || !outgoing_.empty()) return;
            continue;
        }
        if (Clock::now() >= until) {
            end_exchange(device);
            return;
        }
    }
}

void SerialLine::end_exchange(SPModbus& device) {
    std::lock_guard<std::mutex> lock(pluginCalls_);
    device.response_timeout();
    std::cout.flush();
}

bool SerialLine::wait(Clock::time_point until, bool watchPort) {
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {port_->fd(), POLLIN, 0}};
        const timespec timeout = to_timespec(until - Clock::now());
        const int ready = ppoll(fds, watchPort ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[0].revents || !watchPort) return false;  // stopped
        if (fds[1].revents & POLLIN) return true;
        // Hang-up or error without data: the port is of no use until it is reopened.
        portBroken_ = true;
        return false;
    }
}

}  // namespace host
