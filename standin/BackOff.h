#pragma once
#include <chrono>
#include <cstdint>
#include "host/HostApi.h"

namespace standin {

// The pause of a unit that keeps failing its rounds beside others on its line: after
// `after` failed rounds in a row, `costTimes` times what its failed round took (up to the
// limit), so that its probe rounds take at most 1 / (costTimes + 1) of the line and the
// others keep their pace. It does not grow with the outage: once the unit answers again,
// the next probe finds it within one pause.
struct UnitBackOff {
    std::uint32_t after;
    std::uint32_t costTimes;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds pause(std::chrono::milliseconds cost) const {
        return cost * costTimes < limit ? cost * costTimes : limit;
    }
};

// A growing pause: after `after` failures in a row the first pause, then doubled at each
// further failure up to the limit; and at least `costTimes` times what the failed attempt
// took, so that attempts take at most 1 / (costTimes + 1) of the time.
struct BackOff {
    std::uint32_t after;
    std::chrono::milliseconds first;
    std::chrono::milliseconds limit;
    std::uint32_t costTimes;
    // The pause after `current` (zero: the first one), when the failed attempt took `cost`.
    std::chrono::milliseconds next(std::chrono::milliseconds current,
                                   std::chrono::milliseconds cost = std::chrono::milliseconds(0)) const {
        std::chrono::milliseconds pause = current.count() <= 0 ? first : current >= limit / 2 ? limit : current * 2;
        if (cost * costTimes > pause) pause = cost * costTimes;
        return pause < limit ? pause : limit;
    }
};

// The two pauses of a line, in one place. A unit that keeps failing its rounds beside
// other units is polled less often: after 3 failed rounds in a row, a probe round
// after 12 times what its failed round took ((retries + 1) x its timeout; at most 60 s),
// so that a dead unit leaves the live ones of its line 12/13 of it (measured: more
// than 85 % of their rate). A unit alone on its line takes no time from anyone: its
// rounds stay on the schedule, each a probe. A lost port is opened again 0.5 s, 1 s,
// 2 s ... 10 s apart.
inline constexpr UnitBackOff kUnitBackOff{3, 12, std::chrono::milliseconds(60000)};
inline constexpr BackOff kReopenBackOff{1, std::chrono::milliseconds(500), std::chrono::milliseconds(10000), 0};

// For tests that must not wait the pauses out: the environment variable
// ZEL_TEST_PAUSE_SCALE, a number above 0 and at most 1, shortens every pause of both
// back-offs by that factor (the reopening's first pause and limit, the unit's pause that
// follows its failed round's time, and its limit) on every line the process makes. Anything else leaves them as above.
inline constexpr const char* kPauseScaleVariable = "ZEL_TEST_PAUSE_SCALE";

// The factor of ZEL_TEST_PAUSE_SCALE, or 1 where it is not set to a number above 0 and at
// most 1.
HOST_API double pause_scale();
HOST_API std::chrono::milliseconds scaled(std::chrono::milliseconds pause, double scale);
HOST_API UnitBackOff scaled(UnitBackOff backOff, double scale);
HOST_API BackOff scaled(BackOff backOff, double scale);

}  // namespace standin
