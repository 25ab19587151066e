#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "record/zel_Data_t.h"
#include "standin/OwnFile.h"

namespace zelhost {

// The cached record of one unit: the 411 bytes the device handed over (SendSP), then a
// CRC-16/MODBUS of them, low byte first, so that a damaged file is recognised. The record
// begins with the unit's data id, so that a file of another unit is recognised too.
constexpr std::size_t kRecordSize = sizeof(zel_Data_t);
constexpr std::size_t kCacheFileSize = kRecordSize + 2;

// Whether the bytes of a file of at most kCacheFileSize may be a cache of ours: a whole one
// whose checksum holds (of any unit), or one damaged or cut short by a crash or a full disk,
// in which every coil and discrete input it got to is 0 or 1, as the master hands them over.
// Any data id is a unit's, so the first four bytes tell nothing.
bool begins_as_cache(const std::string& start);

// A cache file of ours is one of at most kCacheFileSize bytes that begins as a cache (the
// next save replaces it); so is its temporary file beside it (a crash cut it).
inline const standin::OwnFileRule kCacheFileRule{"a cache file", 0, kCacheFileSize, "", begins_as_cache,
                                                 kCacheFileSize};
inline const standin::OwnFileRule kCacheTemporaryRule{"a cache file's temporary file", 0, kCacheFileSize, "",
                                                      begins_as_cache, kCacheFileSize};

struct CacheRead {
    bool ok = false;
    std::vector<std::uint8_t> record;
    std::string problem;  // why the file was refused
};

// The record of the unit with this data id; any other file is refused with the reason.
CacheRead read_cache(const std::string& path, std::uint32_t dataId);
// Atomically: a temporary file beside it, fsync, rename, fsync of the folder. A crash
// leaves the old file or the new one, never a torn one. Neither the file nor the temporary
// one is written when something that is not ours is there (kCacheFileRule). Returns an
// error text or "".
std::string write_cache(const std::string& path, const std::vector<std::uint8_t>& record);

}  // namespace zelhost
