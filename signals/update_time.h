#pragma once
#include <cstddef>
#include "device/zel_Data_t.h"

namespace signals {

// Longest text: "65535-255-255 255:255:255" and its terminator.
inline constexpr std::size_t kUpdateTimeTextSize = 26;

// The round's time stamp (record bytes 404..410: year LE16, month, day, hour, minute,
// second) as "Y-M-D h:m:s", plain decimal without padding: 2024-3-5 7:4:9. Writes the
// text into out, terminated, and returns its length.
std::size_t update_time_text(const zel_Data_t& record, char (&out)[kUpdateTimeTextSize]);

}  // namespace signals
