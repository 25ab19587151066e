#pragma once
#include <functional>
#include <string>
#include <vector>
#include <json/value.h>
#include "host/HostApi.h"

namespace standin {

// One host operation the plug-in called, with its arguments in call order.
struct HostCall {
    std::string op;
    Json::Value args;  // array
};

// Per-device record of host calls, read by tests and printed by the runner's trace.
class HOST_API Journal {
public:
    void record(const char* op, Json::Value args);
    void clear() { calls.clear(); }
    // Names of the recorded operations, in order.
    std::vector<std::string> ops() const;

    bool enabled = true;   // off: nothing is kept (used where allocations are counted)
    bool keep = true;      // off: calls only go to the sink
    std::vector<HostCall> calls;
    std::function<void(const HostCall&)> sink;
};

// Hex text of a byte block, as journal arguments carry records and frames.
HOST_API std::string hex(const unsigned char* data, std::size_t length);

}  // namespace standin
