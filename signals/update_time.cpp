/*
 * Writes the record's stamp through one moving cursor: each number goes out by std::to_chars,
 * followed by its separator, and the distance covered is the returned length.
 */
#include "signals/update_time.h"
#include <charconv>

namespace signals {

std::size_t update_time_text(const zel_Data_t& record, char (&out)[kUpdateTimeTextSize]) {
    const std::uint8_t* stamp = record.updateTime;
    const unsigned parts[] = {host::le16(stamp), stamp[2], stamp[3], stamp[4], stamp[5], stamp[6]};
    // separators[i] follows parts[i]; '\0' after the seconds means nothing is appended, so the
    // cursor stays where the terminator goes.
    const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
    char* at = out;
    char* const end = out + kUpdateTimeTextSize - 1;  // room for the terminator
    for (std::size_t i = 0; i < 6; ++i) {
        at = std::to_chars(at, end, parts[i]).ptr;  // the size above fits every stamp
        if (separators[i] != '\0') *at++ = separators[i];
    }
    *at = '\0';
    return static_cast<std::size_t>(at - out);
}

}  // namespace signals
