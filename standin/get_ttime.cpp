/*
 * Splits a Boost time into the calendar and clock fields of a ttime, dropping fractions of a
 * second.
 */
#include "host/get_ttime.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime get_ttime(boost::posix_time::ptime time) {
    ttime stamp{};
    // Not-a-date-time and the infinities have no calendar fields to read, so they give the zeroed
    // stamp.
    if (time.is_special()) return stamp;
    const auto date = time.date();
    const auto day = time.time_of_day();
    stamp.year = static_cast<std::uint16_t>(date.year());
    stamp.month = static_cast<std::uint8_t>(date.month());
    stamp.day = static_cast<std::uint8_t>(date.day());
    stamp.hour = static_cast<std::uint8_t>(day.hours());
    stamp.minute = static_cast<std::uint8_t>(day.minutes());
    stamp.second = static_cast<std::uint8_t>(day.seconds());
    return stamp;
}
