#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelhost {

// The cached record of one unit: the 411 bytes the device handed over (SendSP), then a
// CRC-16/MODBUS of them, low byte first, so that a damaged file is recognised.
constexpr std::size_t kRecordSize = 411;

struct CacheRead {
    bool ok = false;
    std::vector<std::uint8_t> record;
    std::string problem;  // why the file was refused
};

CacheRead read_cache(const std::string& path);
// Atomically: a temporary file beside it, fsync, rename, fsync of the folder. A crash
// leaves the old file or the new one, never a torn one. Returns an error text or "".
std::string write_cache(const std::string& path, const std::vector<std::uint8_t>& record);

}  // namespace zelhost
