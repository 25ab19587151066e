#pragma once
#include <ctime>
#include <boost/date_time/posix_time/ptime.hpp>

namespace device {

using Clock = std::time_t (*)(std::time_t*);

// Local wall-clock time at one-second resolution, from the calendar clock.
// Throws std::runtime_error when the calendar time has no local time.
boost::posix_time::ptime local_time_now(Clock clock);

}  // namespace device
