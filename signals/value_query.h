#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace signals {

// Get_Value never returns a value: this unit's readings live in the snapshot. What a
// caller does get is the reason, as the message of the std::out_of_range it catches.
inline constexpr const char* kNotReadyText = "数据未就绪";   // no round completed yet
inline constexpr const char* kStaleText = "数据已超时";      // the last round is too old
inline constexpr const char* kNotServedText = "不支持变量";  // fresh, but no variable here

// The message once a round has completed, by the time since it. Both times are whole
// seconds: 60 s after the round is still fresh, 61 s is not.
inline const char* value_refusal(const boost::posix_time::time_duration& sinceRound) {
    constexpr boost::int64_t kFreshMicroseconds = 60'999'999;
    return sinceRound.total_microseconds() > kFreshMicroseconds ? kStaleText : kNotServedText;
}

}  // namespace signals
