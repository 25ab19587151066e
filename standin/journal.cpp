/*
 * Passes recorded calls to a sink as they happen and, with keep set, stores them in order for
 * ops() to list; hex() turns frame bytes into text for their arguments.
 */
#include "standin/Journal.h"

namespace standin {

void Journal::record(const char* op, Json::Value args) {
    if (!enabled) return;
    HostCall call{op, std::move(args)};
    // The sink has to run first: the next line moves the call away.
    if (sink) sink(call);
    if (keep) calls.push_back(std::move(call));
}

std::vector<std::string> Journal::ops() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const auto& call : calls) names.push_back(call.op);
    return names;
}

std::string hex(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

}  // namespace standin
