// The physical bound of one poll cycle: the device's twelve reads on an 8N1 line. Apart
// from line_bench.cpp because the poll table's namespace and <poll.h> do not mix.
#include <cstdio>
#include "record/poll_table.h"
#include "standin/SerialSettings.h"

namespace {

// Response length of one read: slave function byteCount data crc(2).
int response_bytes(const poll::Step& step) {
    const bool bits = step.read == poll::Read::Coils || step.read == poll::Read::DiscreteInputs;
    return 5 + (bits ? (step.count + 7) / 8 : 2 * step.count);
}

}  // namespace

// Twelve requests and responses at 10 bits a byte (8N1), each frame preceded by the
// silence between frames (3.5 characters, 1.75 ms above 19200 baud: the line's own rule);
// printed with its derivation.
double bound_ms(int baud) {
    const char* names[] = {"coils", "inputs", "holding", "input"};
    int requestBytes = 0, responseBytes = 0;
    std::printf("# bound at %d baud, 8N1 (10 bits a byte), one exchange after the other:\n", baud);
    for (const poll::Step& step : poll::kSteps) {
        const int response = response_bytes(step);
        requestBytes += 8;
        responseBytes += response;
        std::printf("#   %-8s %4u..%-4u request 8 + response %3d bytes\n", names[static_cast<int>(step.read)],
                    step.address, step.address + step.count - 1, response);
    }
    const int frames = 2 * poll::kStepCount;
    const double charMs = 10.0 * 1000.0 / baud;
    const double bytesMs = (requestBytes + responseBytes) * charMs;
    standin::SerialSettings line;
    line.baud = baud;
    const double gapMs = static_cast<double>(standin::inter_frame_gap_us(line)) / 1000.0;
    const double gapsMs = frames * gapMs;
    std::printf("#   (%d + %d) bytes x 10 bits / %d = %.3f ms; %d frames x %.4f ms of silence = %.3f ms\n",
                requestBytes, responseBytes, baud, bytesMs, frames, gapMs, gapsMs);
    std::printf("#   bound = %.3f ms\n", bytesMs + gapsMs);
    return bytesMs + gapsMs;
}
