#pragma once
// A Modbus RTU slave in the test process, on the far side of a pseudo-terminal pair. It
// answers with support::MemoryUnit (a CRC table of its own) and can misbehave on purpose.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/memory_link.h"

namespace test {

// OtherSlaveFirst: a well-formed answer of another slave comes first, the real one 50 ms
// later (longer than any silence that may end a started answer). Exception: code 2
// (illegal data address); Busy: code 6 (server busy).
enum class Fault { None, Silent, BadCrc, Truncate, Exception, Garbage, Split, OtherSlaveFirst, Busy };

class PtySlave {
public:
    using Clock = std::chrono::steady_clock;

    PtySlave();
    ~PtySlave();

    // The side the line opens: its path, or a descriptor of it for SerialPort(fd, ...).
    const std::string& path() const { return path_; }
    int take_line_fd();

    // Units answering on this line, by slave address; setup fills its tables.
    void add_unit(std::uint8_t slave, const std::function<void(support::MemoryUnit&)>& setup = {});

    // The next `count` requests (of any unit) get this fault; then it answers normally.
    void inject(Fault fault, int count);
    // Every answer is delayed by this long after the request arrived (also when set while
    // the slave serves).
    void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Writes bytes that no request asked for.
    void write_raw(const std::vector<std::uint8_t>& bytes);

    int requests() const { return requests_; }
    // Blocks until at least n requests have arrived (or the limit passed). false: limit.
    bool wait_requests(int n, std::chrono::milliseconds limit);
    // Arrival of each request, and the end of each answer written; off, none are kept
    // (a test that counts the heap over many exchanges).
    void keep_times(bool keep) { keepTimes_ = keep; }
    std::vector<Clock::time_point> arrivals() const;
    std::vector<Clock::time_point> answered() const;
    // Fault::Split: the time between the two pieces of the last split answer, as it came
    // out (longer than asked for when this thread waited to run again).
    Clock::duration split_gap() const;

private:
    void serve();
    void respond(const std::vector<std::uint8_t>& request);
    void write_all(const std::uint8_t* data, std::size_t length);

    int masterFd_ = -1;
    int lineFd_ = -1;
    int stopFd_ = -1;
    std::string path_;
    std::map<std::uint8_t, support::MemoryUnit> units_;
    std::atomic<int> requests_{0};
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    std::vector<Clock::time_point> arrivals_, answered_;
    Clock::duration splitGap_{0};
    std::atomic<bool> keepTimes_{true};
    std::thread thread_;
};

}  // namespace test
