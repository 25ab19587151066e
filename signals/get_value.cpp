#include <stdexcept>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include "device/local_time.h"
#include "device/zel.h"

// No variable is served here (values are in the snapshot): the query only tells the
// caller why, by the message of the error it raises.
float zel::Get_Value(unsigned int, const std::string&) const {
    if (!dataReady_) throw std::out_of_range("数据未就绪");
    // Both times are whole seconds: 60 s after the round is still fresh, 61 s is not.
    constexpr boost::int64_t kFreshMicroseconds = 60'999'999;
    const boost::posix_time::time_duration elapsed = device::local_time_now(clock_) - lastUpdate_;
    if (elapsed.total_microseconds() > kFreshMicroseconds) throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
