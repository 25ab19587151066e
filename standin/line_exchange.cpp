// One exchange on the line: the request goes out after the silence between frames, the
// response is fed to the master as it arrives until the master ends the attempt, and a
// retry goes out when the master says one is due.
#include "standin/ExchangeDriver.h"
#include "standin/DeviceState.h"
#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace standin {

namespace {

using Micro = std::chrono::microseconds;

}  // namespace

ExchangeDriver::ExchangeDriver(std::unique_ptr<LinePort> port, std::mutex& pluginCalls, BackOff reopenBackOff,
                               std::function<void(std::size_t unit)> jobsBeforeRequest)
    : settings_(port->settings()), port_(std::move(port)), reopenBackOff_(reopenBackOff), pluginCalls_(pluginCalls),
      jobsBeforeRequest_(std::move(jobsBeforeRequest)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

ExchangeDriver::~ExchangeDriver() {
    detach();
    ::close(wakeFd_);
}

std::size_t ExchangeDriver::attach(SPModbus& device) {
    standin::attach(device, this);
    units_.push_back(Unit{&device, false, {}, {}});
    master(device).listen(this, units_.size() - 1);
    return units_.size() - 1;
}

void ExchangeDriver::detach() {
    for (Unit& unit : units_) {
        if (state(*unit.device).transport == this) standin::attach(*unit.device, nullptr);
        master(*unit.device).listen(nullptr);
    }
    units_.clear();
}

void ExchangeDriver::interrupt() {
    stopped_ = true;
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // Cannot happen with a counter this small; the flag still ends the exchanges.
    }
}

void ExchangeDriver::send(const std::uint8_t* frame, std::size_t length) {
    // Only the line thread carries out exchanges (see SerialLine::query()).
    const std::thread::id owner = lineThread_.load();
    if (owner != std::thread::id() && std::this_thread::get_id() != owner) return;
    outgoing_.assign(frame, frame + length);
}

void ExchangeDriver::begin_round(std::size_t index) {
    Unit& unit = units_.at(index);
    unit.failures.clear();
    unit.inRound = true;
}

std::vector<FailedExchange> ExchangeDriver::end_round(std::size_t index) {
    Unit& unit = units_.at(index);
    unit.inRound = false;
    std::vector<FailedExchange> failures = std::move(unit.failures);
    unit.failures.clear();
    return failures;
}

// Carries out the exchanges that the last device call started: each request goes out,
// its response is awaited, a failed attempt is sent again while the master has retries
// left. No retry goes into a port that is gone, after the plug-in raised, or once the
// line stops: the exchange is given up there.
void ExchangeDriver::drive(std::size_t index) {
    SPModbus& device = *units_.at(index).device;
    standin::Master& master = standin::master(device);
    for (;;) {
        if (!outgoing_.empty()) {
            jobsBeforeRequest_(index);
            transmit(index);
        }
        if (master.awaiting_response()) {
            if (stopping()) {
                end_exchange(device, true);
                return;
            }
            receive(index);
            continue;
        }
        if (!master.retry_due()) return;
        std::lock_guard<std::mutex> lock(pluginCalls_);
        if (!port_ || !raised_.empty() || stopping()) {
            master.give_up();
            keep_failure(units_.at(index));
            return;
        }
        master.resend_request();
    }
}

void ExchangeDriver::run_between(const std::function<void()>& job) {
    // The job's calls use the exchange state; this round's next request waits in it.
    std::vector<std::uint8_t> request = std::move(outgoing_);
    const bool exchanged = exchangedInCall_;
    std::string raised = std::move(raised_);
    betweenExchanges_ = true;
    job();
    betweenExchanges_ = false;
    outgoing_ = std::move(request);
    exchangedInCall_ = exchanged;
    raised_ = std::move(raised);
}

// Stale input goes first, then the silence between frames is kept, then the frame.
void ExchangeDriver::transmit(std::size_t index) {
    Unit& unit = units_.at(index);
    SPModbus& device = *unit.device;
    const standin::Master& master = standin::master(device);
    const SerialSettings& line = settings_;
    // The silence is kept watching the port: input that comes before the request is stale
    // and read away; a quiet line costs no read at all.
    const Clock::time_point quiet = lastActivity_ + Micro(inter_frame_gap_us(line));
    if (!port_) wait(quiet, false);
    while (port_ && wait(quiet, true)) {
        const std::size_t stale = port_->discard_input();
        if (stale == 0) {  // readable with nothing to read: the silence is kept all the same
            wait(quiet, false);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(pluginCalls_);  // stats read the counters meanwhile
            standin::counters(device).stale += static_cast<std::uint32_t>(stale);
        }
        if (onFrame) {
            FrameEvent event;
            event.kind = FrameEvent::Kind::Stale;
            event.staleBytes = stale;
            trace(std::move(event), index);
        }
    }
    const Clock::time_point began = Clock::now();
    const std::size_t length = outgoing_.size();
    request_.assign(outgoing_.begin(), outgoing_.end());  // in its own capacity: a round allocates nothing
    attempt_ = master.attempt();
    attempts_ = master.retries + 1;
    if (attempt_ == 1) {
        ExchangeRecord& record = unit.exchange;
        record.failed.attempts.clear();  // keeps its capacity
        record.failed.dropped = 0;
        record.failed.droppedKinds = 0;
        record.failed.portLost = false;
        record.failed.echoed = false;
        record.answered = false;
        record.garbled = false;
    }
    exchangedInCall_ = true;
    rxTrace_.clear();
    std::string problem;
    if (port_ && !port_->write_all(outgoing_.data(), length, &problem)) lose_port(problem);
    echo_.expect(request_.data(), length, settings_.localEcho);
    if (onFrame) {
        FrameEvent event;
        event.kind = FrameEvent::Kind::Sent;
        event.bytes = outgoing_;
        event.attempt = attempt_;
        event.attempts = attempts_;
        trace(std::move(event), index);
    }
    outgoing_.clear();
    // The write returns once the driver holds the frame (no drain): the response cannot
    // start before the frame has left at the line's baud rate.
    requestEnd_ = std::max(Clock::now(), began + Micro(transmission_time_us(line, length)));
    lastActivity_ = requestEnd_;
}

// Feeds the response to the master as it arrives. Returns once the master awaits no
// more (answered, or the attempt failed) or the device sent its next request.
void ExchangeDriver::receive(std::size_t index) {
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
    // The port is watched for the answer's first byte, and the rest is waited for by time
    // (its bytes at the baud rate) and read in one go: two wake-ups a frame, not one per
    // byte. Many units answer as soon as the request is in, sooner than the silence they
    // should keep; a first look at the time a unit keeping the silence would be done cost
    // every exchange the silence again. Bytes still missing after a look at the time they
    // should have been in are late: taken as they come. With serial.localEcho the
    // adapter's echo of the request comes first, as the request leaves: it is read once
    // the request is out, not byte by byte. The silence that ends a started frame and the
    // timeout hold as always.
    bool restDue = false;
    if (echo_.awaiting()) {
        wait(std::min(deadline, requestEnd_), false);
        restDue = true;
    }
    bool restWaited = false;
    std::uint8_t buffer[standin::Master::kMaxFrame];
    for (;;) {
        // A port that is gone ends the exchange as failed, at once.
        if (!port_) {
            end_exchange(device, true);
            trace_end(index);
            return;
        }
        const Clock::time_point until = started ? std::min(deadline, lastActivity_ + silence) : deadline;
        const bool readable = restDue || wait(until, true);
        restDue = false;
        if (stopping()) {
            end_exchange(device, true);
            return;
        }
        if (readable) {
            std::string problem;
            const long got = port_->read_some(buffer, sizeof buffer, &problem);
            take_rejected(index);
            if (got < 0) {
                lose_port(problem);
                continue;
            }
            if (got == 0) continue;
            heardSinceReopen_ = true;
            // The adapter's echo of the request comes first: taken off with serial.localEcho
            // (only watched for without it). Until it is complete the answer has not begun.
            const std::size_t echoed = echo_.take(buffer, static_cast<std::size_t>(got));
            if (echo_.collided()) {
                collide(index, buffer, static_cast<std::size_t>(got));
                return;
            }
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
            lastActivity_ = Clock::now();
            if (onFrame) rxTrace_.insert(rxTrace_.end(), data, data + n);
            heard_ = Heard{};
            try {
                std::lock_guard<std::mutex> lock(pluginCalls_);
                device.process(data, static_cast<unsigned int>(n));
                std::cout.flush();
            } catch (const std::exception& e) {
                raised_ = std::string("process_payload: ") + e.what();
            } catch (...) {
                raised_ = "process_payload: unknown exception";
            }
            // A whole frame that was not the answer (another slave's, a late one) was
            // dropped: the answer itself has not started yet.
            if (heard_.dropped > 0) started = false;
            if (onFrame) trace_read(index);
            if (!raised_.empty()) {
                std::cout.flush();
                if (onPluginError) onPluginError(index, raised_);
                if (standin::master(device).awaiting_response()) end_exchange(device, true);
                return;
            }
            if (!standin::master(device).awaiting_response() || !outgoing_.empty()) return;
            // Once per attempt: a rest that is late after it (a unit slower than its baud
            // rate) is taken as it comes, without another guess.
            if (started && !restWaited) {
                const std::size_t rest = standin::master(device).bytes_to_come();
                if (rest > 0) {
                    restWaited = true;
                    wait(std::min(deadline, lastActivity_ + Micro(transmission_time_us(line, rest))), false);
                    restDue = true;
                }
            }
            continue;
        }
        if (Clock::now() >= until) {
            end_exchange(device, false);
            trace_end(index);
            return;
        }
    }
}

// Frames the port turned away (a gateway's late answer, under an earlier transaction id)
// are the master's to count and the trace's to show, as frames dropped.
void ExchangeDriver::take_rejected(std::size_t index) {
    for (RejectedFrame frame; port_ && port_->take_rejected(frame);) {
        {
            std::lock_guard<std::mutex> lock(pluginCalls_);
            standin::master(*units_.at(index).device).reject(frame.why);
        }
        if (!onFrame) continue;
        FrameEvent event;
        event.kind = FrameEvent::Kind::Received;
        event.outcome = frame.why;
        event.transaction = frame.transaction;
        event.bytes = std::move(frame.bytes);
        trace(std::move(event), index);
    }
}

void ExchangeDriver::end_exchange(SPModbus& device, bool last) {
    heard_ = Heard{};
    std::lock_guard<std::mutex> lock(pluginCalls_);
    standin::Master& master = standin::master(device);
    if (last) master.abandon();
    else master.response_timeout();
    std::cout.flush();
}

void ExchangeDriver::collide(std::size_t index, const std::uint8_t* heard, std::size_t length) {
    heard_ = Heard{};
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

void ExchangeDriver::dropped(std::size_t, const DroppedFrame& frame) {
    ++heard_.dropped;
    heard_.lastDropped = frame.why;
    heard_.resynchronised = heard_.resynchronised || frame.resynchronised;
}

// Every attempt's end is noted in the unit's record of its exchange; an exchange that ends
// without its answer inside a round goes to the round's failure line.
void ExchangeDriver::ended(std::size_t index, const ExchangeEnd& end) {
    heard_.ended = true;
    heard_.end = end;
    heard_.resynchronised = heard_.resynchronised || end.resynchronised;
    Unit& unit = units_.at(index);
    ExchangeRecord& record = unit.exchange;
    record.garbled = record.garbled || heard_.resynchronised;
    record.failed.dropped += end.dropped;
    record.failed.droppedKinds = static_cast<std::uint16_t>(record.failed.droppedKinds | end.droppedKinds);
    if (end.error != ModbusError::None) {
        record.failed.attempts.emplace_back(end.error, end.exceptionCode);
        record.failed.portLost = record.failed.portLost || !port_;
        record.failed.echoed = record.failed.echoed || echo_.heard_request();
    }
    if (!end.final) return;
    record.answered = end.error == ModbusError::None;
    if (!record.answered) keep_failure(unit);
}

void ExchangeDriver::keep_failure(Unit& unit) {
    if (!unit.inRound) return;
    unit.failures.push_back(unit.exchange.failed);
    unit.failures.back().request = request_;
}

}  // namespace standin
