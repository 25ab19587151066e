// The device's twelve reads through libmodbus, as the yardstick for our own master on the
// same line: modbus_cycle --port DEV --baud B [--slave N] [--cycles N] [--gap 1]
// libmodbus sends a request as soon as the last response is in; with --gap 1 it first
// keeps the 3.5-character silence between frames (1.75 ms above 19200 baud), as our line
// does. Prints "key value" lines: each cycle's time in milliseconds ("cycle_ms"), their
// median and mean, the process's CPU time per cycle ("cpu_us_per_cycle", getrusage, user and
// system) and the number of failed reads. The first cycle is a warm-up and is not counted.
#include <modbus.h>
#include <sys/resource.h>
#include <time.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Table { Coils, Inputs, Holding, InputRegisters };

struct Read {
    Table table;
    int address;
    int count;
};

// The poll sequence of the device, in order.
constexpr Read kReads[] = {
    {Table::Coils, 0, 31},           {Table::Inputs, 0, 53},
    {Table::Holding, 6, 4},          {Table::Holding, 262, 2},
    {Table::Holding, 1000, 9},       {Table::Holding, 2000, 14},
    {Table::InputRegisters, 2, 18},  {Table::InputRegisters, 30, 27},
    {Table::InputRegisters, 65, 58}, {Table::InputRegisters, 154, 4},
    {Table::InputRegisters, 202, 5}, {Table::InputRegisters, 85, 17},
};

// User and system CPU time of this process so far, in microseconds.
double cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

int read_one(modbus_t* ctx, const Read& read) {
    std::uint8_t bits[MODBUS_MAX_READ_BITS];
    std::uint16_t regs[MODBUS_MAX_READ_REGISTERS];
    switch (read.table) {
        case Table::Coils: return modbus_read_bits(ctx, read.address, read.count, bits);
        case Table::Inputs: return modbus_read_input_bits(ctx, read.address, read.count, bits);
        case Table::Holding: return modbus_read_registers(ctx, read.address, read.count, regs);
        case Table::InputRegisters: return modbus_read_input_registers(ctx, read.address, read.count, regs);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port;
    int baud = 9600;
    int slave = 1;
    int cycles = 10;
    bool gap = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") port = argv[i + 1];
        else if (option == "--baud") baud = std::atoi(argv[i + 1]);
        else if (option == "--slave") slave = std::atoi(argv[i + 1]);
        else if (option == "--cycles") cycles = std::atoi(argv[i + 1]);
        else if (option == "--gap") gap = std::atoi(argv[i + 1]) != 0;
        else {
            std::fprintf(stderr, "modbus_cycle: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (port.empty() || cycles < 1) {
        std::fprintf(stderr, "usage: modbus_cycle --port DEV --baud B [--slave N] [--cycles N]\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(port.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, slave) != 0) {
        std::fprintf(stderr, "modbus_cycle: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "modbus_cycle: connect %s: %s\n", port.c_str(), modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    const long gapNs = baud > 19200 ? 1'750'000L : 35'000'000'000L / baud;
    timespec lastFrame{};
    clock_gettime(CLOCK_MONOTONIC, &lastFrame);
    std::vector<double> ms;
    int failures = 0;
    double cpuAfterWarmUp = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 1) cpuAfterWarmUp = cpu_us();
        const auto start = std::chrono::steady_clock::now();
        for (const Read& read : kReads) {
            if (gap) {
                timespec until = lastFrame;
                until.tv_nsec += gapNs;
                until.tv_sec += until.tv_nsec / 1'000'000'000L;
                until.tv_nsec %= 1'000'000'000L;
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
                }
            }
            if (read_one(ctx, read) != read.count) ++failures;
            clock_gettime(CLOCK_MONOTONIC, &lastFrame);
        }
        const auto end = std::chrono::steady_clock::now();
        if (cycle > 0) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const double cpuPerCycle = (cpu_us() - cpuAfterWarmUp) / cycles;
    modbus_close(ctx);
    modbus_free(ctx);

    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : ms) sum += v;
    for (double v : ms) std::printf("cycle_ms %.3f\n", v);
    std::printf("cycles %zu\n", ms.size());
    std::printf("cycle_ms_median %.3f\n", sorted[sorted.size() / 2]);
    std::printf("cycle_ms_mean %.3f\n", sum / static_cast<double>(ms.size()));
    std::printf("cycle_ms_min %.3f\n", sorted.front());
    std::printf("cpu_us_per_cycle %.1f\n", cpuPerCycle);
    std::printf("failures %d\n", failures);
    return failures == 0 ? 0 : 1;
}
