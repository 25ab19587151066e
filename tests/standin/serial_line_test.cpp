// The serial line against an in-process slave on a pseudo-terminal pair: reassembly,
// timeouts and retries, frame gaps, stale input, multidrop, independent lines, stop.
#include <gtest/gtest.h>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <poll.h>
#include <unistd.h>
#include "standin/FrameHeader.h"
#include "standin/SerialLine.h"
#include "tests/support/probe_device.h"
#include "tests/support/pty_slave.h"
#include "standin/DeviceState.h"
#include "support/suite_lock_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Fault;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One line, one slave process side, devices added per test. The line opens the port by its
// path, with the locks the runner takes; the rig keeps a descriptor of its own on the same
// side, to see what waits on the line.
struct LineRig {
    explicit LineRig(int baud = 115200) {
        settings.port = slave.path();
        settings.baud = baud;
        lineFd = slave.take_line_fd();
        line = std::make_unique<standin::SerialLine>(std::make_unique<standin::SerialPort>(settings), pluginCalls);
    }
    test::ProbeDevice& add(std::uint8_t address, int blocks, int timeoutMs = 300, int retries = 1) {
        devices.push_back(std::make_unique<test::ProbeDevice>(address, blocks));
        standin::master(*devices.back()).responseTimeoutMs = timeoutMs;
        standin::master(*devices.back()).retries = retries;
        line->attach(*devices.back());
        return *devices.back();
    }
    ~LineRig() {
        line.reset();
        ::close(lineFd);
    }
    LineRig(const LineRig&) = delete;
    LineRig& operator=(const LineRig&) = delete;

    test::PtySlave slave;
    standin::SerialSettings settings = support::suite_serial_settings();
    int lineFd = -1;
    std::mutex pluginCalls;
    std::vector<std::unique_ptr<test::ProbeDevice>> devices;
    std::unique_ptr<standin::SerialLine> line;
};

// Holding registers 0..7 hold base, base + 1, ...
std::function<void(support::MemoryUnit&)> counting_from(std::uint16_t base) {
    return [base](support::MemoryUnit& unit) {
        for (std::uint16_t i = 0; i < 8; ++i) unit.holding[i] = static_cast<std::uint16_t>(base + i);
    };
}

TEST(SerialLine, RoundReadsEveryBlockAndEndsWithoutWaitingForSilence) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(100));
    auto& device = rig.add(1, 3, /*timeoutMs=*/2000);
    const auto start = Clock::now();
    const standin::RoundResult result = rig.line->poll(0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.round, 1u);
    // Three complete responses, each taken the moment its last byte came.
    EXPECT_LT(ms_since(start), 500.0);
    EXPECT_EQ(device.values, (std::vector<std::uint16_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(standin::counters(device).requests, 3u);
    EXPECT_EQ(standin::counters(device).good, 3u);
    EXPECT_EQ(rig.line->rounds(0).completed, 1u);
    EXPECT_EQ(rig.line->rounds(0).abandoned, 0u);
}

struct FaultCase {
    const char* name;
    Fault fault;
    int times;
    bool ok;
    std::uint32_t requests;
    std::uint32_t standin::ModbusCounters::*counter;
    std::uint32_t count;
    bool endsEarly;  // well before the response timeout
};

TEST(SerialLine, FaultsAreCountedRetriedOrAccepted) {
    const FaultCase cases[] = {
        {"silent once, retried", Fault::Silent, 1, true, 2, &standin::ModbusCounters::timeouts, 1, false},
        {"silent twice, given up", Fault::Silent, 2, false, 2, &standin::ModbusCounters::timeouts, 2, false},
        {"bad CRC, retried", Fault::BadCrc, 1, true, 2, &standin::ModbusCounters::crcErrors, 1, true},
        {"truncated, retried", Fault::Truncate, 1, true, 2, &standin::ModbusCounters::truncated, 1, true},
        {"garbage in front, resynchronised", Fault::Garbage, 1, true, 1, &standin::ModbusCounters::garbage, 1, true},
        {"split in two writes", Fault::Split, 1, true, 1, &standin::ModbusCounters::good, 1, true},
        {"exception, not retried", Fault::Exception, 1, false, 1, &standin::ModbusCounters::exceptions, 1, true},
        {"server busy, retried", Fault::Busy, 1, true, 2, &standin::ModbusCounters::exceptions, 1, true},
        {"server busy twice, given up", Fault::Busy, 2, false, 2, &standin::ModbusCounters::exceptions, 2, true},
        {"another slave's frame first, then the answer", Fault::OtherSlaveFirst, 1, true, 1,
         &standin::ModbusCounters::otherSlave, 1, true},
    };
    constexpr int kTimeoutMs = 300;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig;
        rig.slave.add_unit(7, counting_from(10));
        auto& device = rig.add(7, 1, kTimeoutMs, /*retries=*/1);
        rig.slave.inject(c.fault, c.times);
        const auto start = Clock::now();
        const standin::RoundResult result = rig.line->poll(0);
        const double elapsed = ms_since(start);
        EXPECT_EQ(result.ok, c.ok);
        // A split answer whose second piece came a silence after the first (the slave's
        // thread waited to run again on a loaded machine) is two frames: the first counts as
        // cut short and the request is asked again.
        const bool splitApart = c.fault == Fault::Split && rig.slave.split_gap() >= standin::ExchangeDriver::kSilenceFloor;
        if (splitApart) {
            std::printf("split answer's pieces %.1f ms apart: cut and asked again\n",
                        std::chrono::duration<double, std::milli>(rig.slave.split_gap()).count());
            EXPECT_EQ(standin::counters(device).requests, 2u);
            EXPECT_EQ(standin::counters(device).truncated, 1u);
        } else {
            EXPECT_EQ(standin::counters(device).requests, c.requests);
            EXPECT_EQ(static_cast<std::uint32_t>(rig.slave.requests()), c.requests);
            EXPECT_EQ(standin::counters(device).*c.counter, c.count);
        }
        if (c.ok) {
            EXPECT_EQ(device.values, (std::vector<std::uint16_t>{10, 11}));
        }
        if (c.endsEarly) {
            EXPECT_LT(elapsed, kTimeoutMs);
        } else {
            EXPECT_GE(elapsed, kTimeoutMs * c.times);
        }
        if (c.fault == Fault::Exception) {
            EXPECT_EQ(standin::counters(device).exceptionByCode[2], 1u);
        }
        if (c.fault == Fault::Busy) {
            EXPECT_EQ(standin::counters(device).exceptionByCode[6], static_cast<std::uint32_t>(c.times));
            EXPECT_EQ(standin::counters(device).retriesAfterException[6], 1u);
        }
        EXPECT_EQ(rig.line->rounds(0).completed, c.ok ? 1u : 0u);
        EXPECT_EQ(rig.line->rounds(0).abandoned, c.ok ? 0u : 1u);
    }
}

TEST(SerialLine, TimeoutRunsFromTheEndOfTheRequestAndCoversTheResponse) {
    // 1200 baud 8N1: the 8-byte request takes 66.7 ms, the 9-byte response 75 ms.
    LineRig rig(1200);
    rig.slave.add_unit(1);
    auto& device = rig.add(2, 1, /*timeoutMs=*/40, /*retries=*/0);  // nobody answers slave 2
    const auto start = Clock::now();
    EXPECT_FALSE(rig.line->poll(0).ok);
    EXPECT_GE(ms_since(start), 66.7 + 40 + 75);
    EXPECT_EQ(standin::counters(device).timeouts, 1u);
}

TEST(SerialLine, KeepsTheSilenceBetweenFramesAtTheBaudRate) {
    struct Row {
        int baud;
        double gapMs;
    };
    // 3.5 characters of 10 bits below 19200 baud; a fixed 1.75 ms above.
    for (const Row row : {Row{9600, 3.5 * 10 / 9.6}, Row{115200, 1.75}}) {
        SCOPED_TRACE(row.baud);
        LineRig rig(row.baud);
        rig.slave.add_unit(1, counting_from(0));
        rig.add(1, 4);
        ASSERT_TRUE(rig.line->poll(0).ok);
        const auto arrivals = rig.slave.arrivals();
        const auto answered = rig.slave.answered();
        ASSERT_EQ(arrivals.size(), 4u);
        for (std::size_t i = 0; i + 1 < arrivals.size(); ++i) {
            const double quiet = std::chrono::duration<double, std::milli>(arrivals[i + 1] - answered[i]).count();
            EXPECT_GE(quiet, row.gapMs);
        }
    }
}

TEST(SerialLine, DiscardsStaleInputBeforeTheRequest) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(40));
    auto& device = rig.add(1, 1);
    rig.slave.write_raw({0x01, 0x03, 0x04, 0xAA, 0xBB});
    pollfd readable{rig.lineFd, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 2000), 1);  // the bytes are waiting on the line
    EXPECT_TRUE(rig.line->poll(0).ok);
    EXPECT_EQ(standin::counters(device).stale, 5u);
    EXPECT_EQ(device.values, (std::vector<std::uint16_t>{40, 41}));
    EXPECT_EQ(standin::counters(device).badFrames(), 0u);
}

TEST(SerialLine, UnitsOnOneLineEachGetTheirOwnData) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(100));
    rig.slave.add_unit(2, counting_from(200));
    auto& first = rig.add(1, 2);
    auto& second = rig.add(2, 2);
    EXPECT_TRUE(rig.line->poll(0).ok);
    EXPECT_TRUE(rig.line->poll(1).ok);
    EXPECT_EQ(first.values, (std::vector<std::uint16_t>{100, 101, 102, 103}));
    EXPECT_EQ(second.values, (std::vector<std::uint16_t>{200, 201, 202, 203}));
}

TEST(SerialLine, PeriodicRoundsTakeTurnsOnTheLineThread) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(1));
    rig.slave.add_unit(2, counting_from(2));
    auto& first = rig.add(1, 1);
    auto& second = rig.add(2, 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> order;
    std::vector<bool> ok;
    rig.line->onRound = [&](std::size_t unit, const standin::RoundResult& result) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(unit);
        ok.push_back(result.ok);
        changed.notify_all();
    };
    rig.line->set_poll_interval(20ms);
    rig.line->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return order.size() >= 4; }));
    }
    rig.line->stop();  // may cut the round after the fourth short
    EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.begin() + 4), (std::vector<std::size_t>{0, 1, 0, 1}));
    EXPECT_EQ(std::vector<bool>(ok.begin(), ok.begin() + 4), std::vector<bool>(4, true));
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_EQ(first.thread, second.thread);
}

// The dead line's exchange takes two attempts of 5 s; the other line's five rounds are all
// done while it still runs. Order, not speed: a line held up by the other would finish after.
TEST(SerialLine, ADeadUnitOnOneLineDoesNotDelayAnother) {
    LineRig dead, alive;
    dead.slave.add_unit(9);  // the device asks slave 1: nobody answers
    dead.add(1, 1, /*timeoutMs=*/5000, /*retries=*/1);
    alive.slave.add_unit(1, counting_from(5));
    alive.add(1, 3, 400, 1);
    dead.line->start();
    alive.line->start();

    std::promise<bool> deadDone;
    dead.line->post([&] { deadDone.set_value(dead.line->poll(0).ok); });
    ASSERT_TRUE(dead.slave.wait_requests(1, 2s));  // the dead line is waiting now
    std::promise<int> aliveDone;
    alive.line->post([&] {
        int ok = 0;
        for (int i = 0; i < 5; ++i) ok += alive.line->poll(0).ok ? 1 : 0;
        aliveDone.set_value(ok);
    });
    auto aliveResult = aliveDone.get_future();
    ASSERT_EQ(aliveResult.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(aliveResult.get(), 5);
    auto deadResult = deadDone.get_future();
    EXPECT_EQ(deadResult.wait_for(0s), std::future_status::timeout) << "the dead exchange ended first";
    dead.line->stop();  // ends the exchange in progress
    ASSERT_EQ(deadResult.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(deadResult.get());
}

TEST(SerialLine, AnExceptionOfThePluginEndsTheRoundAndTheLineGoesOn) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(60));
    auto& device = rig.add(1, 2);
    std::string reported;
    rig.line->onPluginError = [&](std::size_t unit, const std::string& what) {
        EXPECT_EQ(unit, 0u);
        reported = what;
    };
    device.raiseOnce = true;
    const standin::RoundResult failed = rig.line->poll(0);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "process_payload: conversion failed");
    EXPECT_EQ(reported, "process_payload: conversion failed");
    EXPECT_EQ(standin::counters(device).requests, 1u);  // no second request after the throw
    EXPECT_EQ(rig.line->rounds(0).abandoned, 1u);
    const standin::RoundResult next = rig.line->poll(0);
    EXPECT_TRUE(next.ok);
    EXPECT_TRUE(next.error.empty());
    EXPECT_EQ(device.values, (std::vector<std::uint16_t>{60, 61, 62, 63}));
}

TEST(SerialLine, StopEndsTheExchangeInProgress) {
    LineRig rig;
    rig.slave.add_unit(3);
    auto& device = rig.add(1, 1, /*timeoutMs=*/10000, /*retries=*/3);
    rig.line->start();
    rig.line->post([&] { rig.line->poll(0); });
    ASSERT_TRUE(rig.slave.wait_requests(1, 2s));
    const auto start = Clock::now();
    rig.line->stop();
    EXPECT_LT(ms_since(start), 1000.0);
    EXPECT_FALSE(standin::awaiting_response(device));
    EXPECT_EQ(standin::counters(device).requests, 1u);  // no retry after the stop
}

}  // namespace

namespace {

// The trace of an exchange in short: "tx silence tx rx", with why a frame was no answer.
std::string event_text(const standin::FrameEvent& e) {
    switch (e.kind) {
        case standin::FrameEvent::Kind::Sent: return "tx";
        case standin::FrameEvent::Kind::Silence: return "silence";
        case standin::FrameEvent::Kind::Stale: return "stale";
        case standin::FrameEvent::Kind::Echo: return "echo";
        case standin::FrameEvent::Kind::Received: break;
    }
    switch (e.outcome) {
        case standin::ModbusError::None: return "rx";
        case standin::ModbusError::Crc: return "rx-crc";
        case standin::ModbusError::Truncated: return "rx-truncated";
        case standin::ModbusError::Garbage: return "rx-garbage";
        case standin::ModbusError::Exception: return "rx-exception";
        case standin::ModbusError::OtherSlave: return "rx-other-slave";
        case standin::ModbusError::Collision: return "rx-collision";
        default: return "rx-" + std::to_string(static_cast<int>(e.outcome));
    }
}

struct TraceCase {
    const char* name;
    Fault fault;
    int times;
    std::vector<standin::FailedAttempt> attempts;  // of the failed exchange; empty: none failed
    const char* trace;
};

}  // namespace

TEST(SerialLine, KeepsTheFailedExchangesOfARoundAndTracesEveryFrame) {
    using E = standin::ModbusError;
    const TraceCase cases[] = {
        {"answered", Fault::None, 0, {}, "tx rx"},
        {"silent once, retried", Fault::Silent, 1, {}, "tx silence tx rx"},
        {"silent twice", Fault::Silent, 2, {E::Timeout, E::Timeout}, "tx silence tx silence"},
        {"bad CRC twice", Fault::BadCrc, 2, {E::Crc, E::Crc}, "tx rx-crc tx rx-crc"},
        {"truncated once", Fault::Truncate, 1, {}, "tx rx-truncated tx rx"},
        {"garbage in front", Fault::Garbage, 1, {}, "tx rx-garbage rx"},
        {"exception", Fault::Exception, 1, {{E::Exception, 2}}, "tx rx-exception"},
        {"server busy once", Fault::Busy, 1, {}, "tx rx-exception tx rx"},
        {"another slave's frame first", Fault::OtherSlaveFirst, 1, {}, "tx rx-other-slave rx"},
    };
    const std::vector<std::uint8_t> request{0x07, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x6D};
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig;
        rig.slave.add_unit(7, counting_from(10));
        rig.add(7, 1, /*timeoutMs=*/150, /*retries=*/1);
        std::vector<standin::FrameEvent> events;
        rig.line->onFrame = [&events](const standin::FrameEvent& e) { events.push_back(e); };
        rig.slave.inject(c.fault, c.times);
        const standin::RoundResult result = rig.line->poll(0);
        EXPECT_EQ(result.ok, c.attempts.empty());

        std::string trace;
        for (const standin::FrameEvent& e : events) trace += (trace.empty() ? "" : " ") + event_text(e);
        EXPECT_EQ(trace, c.trace);
        for (const standin::FrameEvent& e : events) {
            EXPECT_EQ(e.unit, 0u);
            if (e.kind == standin::FrameEvent::Kind::Sent) { EXPECT_EQ(e.bytes, request); }
            if (e.kind == standin::FrameEvent::Kind::Silence) { EXPECT_EQ(e.timeoutMs, 150); }
            if (e.kind == standin::FrameEvent::Kind::Received && e.outcome == standin::ModbusError::None) {
                // The answer alone, without the bytes in front of it.
                const standin::FrameHeader h = standin::decode_frame(e.bytes.data(), e.bytes.size(), standin::FrameSide::Response);
                EXPECT_EQ(h.slave, 7);
                EXPECT_EQ(h.function, 3);
                EXPECT_EQ(h.byteCount, 4);
                EXPECT_TRUE(h.crcGood);
                EXPECT_EQ(e.bytes.size(), 9u);
            }
        }
        // What the master reported of the round's one exchange, as the runner reads it.
        const standin::ExchangeRecord* record = rig.line->last_exchange(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->answered, c.attempts.empty());
        // Garbage in front and another slave's frame fail no attempt; the answer follows.
        const bool failsAnAttempt = c.fault == Fault::Silent || c.fault == Fault::Truncate || c.fault == Fault::BadCrc ||
                                    c.fault == Fault::Busy;
        EXPECT_EQ(record->failed.attempts.size(),
                  c.attempts.empty() ? (failsAnAttempt ? static_cast<std::size_t>(c.times) : 0u) : c.attempts.size());
        EXPECT_EQ(record->failed.dropped, c.fault == Fault::OtherSlaveFirst ? 1u : 0u);
        EXPECT_EQ(record->failed.droppedKinds, c.fault == Fault::OtherSlaveFirst ? 1u << static_cast<int>(E::OtherSlave) : 0u);
        EXPECT_EQ(record->garbled, c.fault == Fault::Garbage);
        if (c.attempts.empty()) {
            EXPECT_TRUE(result.failures.empty());
            continue;
        }
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].request, request);
        EXPECT_EQ(result.failures[0].attempts, c.attempts);
        // The attempts of a sent frame count up to the retries.
        EXPECT_EQ(events.back().kind == standin::FrameEvent::Kind::Silence ? events.back().attempt : 0,
                  c.fault == Fault::Silent ? 2 : 0);
    }
}

TEST(SerialLine, TracesStaleBytesAndCollectsNoFailureOutsideARound) {
    LineRig rig;
    rig.slave.add_unit(1, counting_from(40));
    auto& device = rig.add(1, 1, /*timeoutMs=*/100, /*retries=*/0);
    std::vector<standin::FrameEvent> events;
    rig.line->onFrame = [&events](const standin::FrameEvent& e) { events.push_back(e); };
    rig.slave.write_raw({0x01, 0x03, 0x04, 0xAA, 0xBB});
    pollfd readable{rig.lineFd, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 2000), 1);
    EXPECT_TRUE(rig.line->poll(0).ok);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].kind, standin::FrameEvent::Kind::Stale);
    EXPECT_EQ(events[0].staleBytes, 5u);
    EXPECT_FALSE(events[0].behindAnswer);

    // An exchange of a call that is no round (a control write) is the caller's to judge;
    // the next round starts with no failure of it.
    rig.slave.inject(Fault::Silent, 1);
    rig.line->call(0, [&] { return device.modbus_read_registers(0, 2); });
    EXPECT_EQ(standin::counters(device).timeouts, 1u);
    ASSERT_NE(rig.line->last_exchange(0), nullptr);
    EXPECT_EQ(rig.line->last_exchange(0)->failed.attempts, std::vector<standin::FailedAttempt>{standin::ModbusError::Timeout});
    EXPECT_FALSE(rig.line->last_exchange(0)->answered);
    rig.line->call(0, [] { return 0; });  // sends nothing
    EXPECT_EQ(rig.line->last_exchange(0), nullptr);
    const standin::RoundResult next = rig.line->poll(0);
    EXPECT_TRUE(next.ok);
    EXPECT_TRUE(next.failures.empty());
}
