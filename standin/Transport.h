#pragma once
#include <cstddef>
#include <cstdint>

namespace standin {

// Where a device's request frames go: a serial line, a pseudo-terminal or an in-memory
// test link. Responses come back through SMDSPDevice::process.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void send(const std::uint8_t* frame, std::size_t length) = 0;
};

}  // namespace standin
