#pragma once
#include <cstdint>
#include <boost/date_time/posix_time/ptime.hpp>
#include "host/HostApi.h"

// The host's 7-byte time stamp: year, month, day, hour, minute, second.
struct ttime {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

HOST_API ttime get_ttime(boost::posix_time::ptime time);
