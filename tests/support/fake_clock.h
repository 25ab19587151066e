#pragma once
#include <ctime>

// A calendar clock that tests set by hand; device.clock_ = &fake_clock::now.
namespace fake_clock {

inline std::time_t value = 0;

inline std::time_t now(std::time_t* out) {
    if (out != nullptr) *out = value;
    return value;
}

}  // namespace fake_clock
