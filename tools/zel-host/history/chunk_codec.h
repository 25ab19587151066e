#pragma once
// The blobs of the history's tables. Records of consecutive rounds differ in a few bytes
// (the time stamp, the values that moved): byte by byte, each record is kept as its
// difference (XOR) from the one before, all records' byte 0 first, then all their byte 1
// and so on, so that an unchanged byte makes a run of zeros; deflate (zlib, whose check
// sum finds a damaged blob) then packs the runs.
//
// Rounds blob, inflated:
//   u8 format (1) | varint record size | varint count
//   | count-1 varints: ms from each round's time to the next
//   | size planes of count bytes: plane p holds record[i][p] ^ record[i-1][p] (record[-1] = 0)
// Minute blob, inflated:
//   u8 format (1) | varint signals n | n f64 minima | n f64 maxima | n f64 means
//   (each f64 little-endian; a maximum or mean as its bits XOR the minimum's: equal ones are 0)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelhost::history {

// `records` holds times.size() records of `size` bytes each, one after the other.
std::string encode_rounds(const std::vector<std::int64_t>& timesMs, const std::vector<std::uint8_t>& records,
                          std::size_t size);
// The first round's time comes from the row; false for a blob that is not `count` records
// of `size` bytes (damaged, or of another format).
bool decode_rounds(const std::string& blob, std::int64_t firstMs, std::size_t count, std::size_t size,
                   std::vector<std::int64_t>& timesMs, std::vector<std::uint8_t>& records);

struct MinuteStats {
    std::vector<double> minimum, mean, maximum;  // one each per signal of the catalogue
};
std::string encode_minute(const MinuteStats& stats);
bool decode_minute(const std::string& blob, std::size_t signals, MinuteStats& stats);

}  // namespace zelhost::history
