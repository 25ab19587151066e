#pragma once
#include <cstddef>
#include <cstdint>

namespace standin {

// Sees every chunk of bytes that a port wrote or read, as it went over the line, at the
// moment the call returned: each read as it came, each frame written as one chunk once
// the driver took all of it (or the part it took before the write failed). Called on the
// line's thread; must not throw. Beside Transport, of the same small shape on purpose: a
// transport carries a device's frames to its line, a tap only watches the port's bytes.
class PortTap {
public:
    virtual ~PortTap() = default;
    virtual void written(const std::uint8_t* data, std::size_t length) = 0;
    virtual void read(const std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace standin
