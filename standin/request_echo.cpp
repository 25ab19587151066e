// The adapter's echo of a request, taken off or watched for.
#include "standin/RequestEcho.h"

namespace standin {

namespace {

// Functions 1..4 read; their answers never equal their requests.
bool is_read(const std::uint8_t* request, std::size_t length) {
    return length >= 2 && request[1] >= 1 && request[1] <= 4;
}

}  // namespace

void RequestEcho::expect(const std::uint8_t* request, std::size_t length, bool take) {
    request_.assign(request, request + length);  // keeps its capacity: no allocation
    matched_ = 0;
    take_ = take;
    read_ = is_read(request, length);
    differs_ = false;
}

std::size_t RequestEcho::take(const std::uint8_t* data, std::size_t length) {
    std::size_t i = 0;
    while (i < length && !differs_ && matched_ < request_.size()) {
        if (data[i] != request_[matched_]) {
            differs_ = true;
            break;
        }
        ++matched_;
        ++i;
    }
    return take_ ? i : 0;
}

}  // namespace standin
