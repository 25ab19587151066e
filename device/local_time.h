#pragma once
#include <ctime>
#include <stdexcept>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace device {

using Clock = std::time_t (*)(std::time_t*);

// The unit's local time, to the second, from the given calendar clock (tests pass a fake
// one). localtime_r can fail for absurd clock values; then std::runtime_error.
inline boost::posix_time::ptime local_time_now(Clock clock) {
    const std::time_t now = clock(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    const boost::gregorian::date day(static_cast<unsigned short>(local.tm_year + 1900),
                                     static_cast<unsigned short>(local.tm_mon + 1),
                                     static_cast<unsigned short>(local.tm_mday));
    return {day, boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec)};
}

}  // namespace device
