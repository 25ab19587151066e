#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "record/zel_Data_t.h"

namespace zelhost {

// The cached record of one unit: the 411 bytes the device handed over (SendSP), then a
// CRC-16/MODBUS of them, low byte first, so that a damaged file is recognised. The record
// begins with the unit's data id, so that a file of another unit is recognised too.
constexpr std::size_t kRecordSize = sizeof(zel_Data_t);
constexpr std::size_t kCacheFileSize = kRecordSize + 2;

struct CacheRead {
    bool ok = false;
    std::vector<std::uint8_t> record;
    std::string problem;  // why the file was refused
};

// The record of the unit with this data id; any other file is refused with the reason.
CacheRead read_cache(const std::string& path, std::uint32_t dataId);
// Atomically: a temporary file beside it, fsync, rename, fsync of the folder. A crash
// leaves the old file or the new one, never a torn one. Returns an error text or "".
std::string write_cache(const std::string& path, const std::vector<std::uint8_t>& record);

}  // namespace zelhost
