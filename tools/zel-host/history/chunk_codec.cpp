/*
 * Turns rounds and minute statistics into compressed blobs and back. Both encoders write a plain
 * byte string, with values as differences that are mostly zeros when little changes, and compress
 * it at the end. The decoders take the same steps backwards: they inflate to no more than the
 * expected counts allow, compare the header with those counts, and only then undo the differences.
 * Encoder and decoder must therefore agree on the order of every field.
 */
#include "chunk_codec.h"
#include <cstring>
#include <zlib.h>

namespace zelhost::history {

namespace {

// The first byte of both kinds of blob; a decoder refuses any other value, so a changed layout
// needs a new number.
constexpr std::uint8_t kFormat = 1;
// A varint takes at most ten bytes; what a blob may claim is bounded by what its row says.
constexpr std::size_t kMaxVarint = 10;
// A double as its eight bytes, least significant first; a minute keeps three of them per
// signal (minimum, maximum, mean).
constexpr std::size_t kDoubleBytes = 8;
constexpr std::size_t kMinuteBytesPerSignal = 3 * kDoubleBytes;

// Seven bits a byte, the lowest first, with the top bit set while more follow: 300 becomes AC 02.
void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Moves at past the bytes it reads. Returns false when the text ends inside a number or when ten
// bytes in a row all announce another.
bool get_varint(const std::string& in, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const auto byte = static_cast<std::uint8_t>(in[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

std::string deflate(const std::string& plain) {
    // compressBound gives the largest size the result can have; compress2 then replaces size with
    // the actual one.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

// Inflates to at most `limit` bytes; false for a damaged blob or one larger than that.
bool inflate(const std::string& packed, std::size_t limit, std::string& plain) {
    // The buffer has its full size before inflating, so limit also bounds the memory a blob can
    // claim; uncompress fails rather than write past it.
    plain.assign(limit, '\0');
    uLongf size = static_cast<uLongf>(limit);
    if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK)
        return false;
    plain.resize(size);
    return true;
}

// Takes the bits, not a double, so that an XOR of two values can be written as it is, whatever
// number it would be.
void put_double(std::string& out, std::uint64_t bits) {
    for (std::size_t i = 0; i < kDoubleBytes; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The caller has to make sure that eight bytes follow at; xorWith takes back the XOR of the
// encoder, and 0 leaves the bits unchanged.
double double_of(const std::string& in, std::size_t at, std::uint64_t xorWith = 0) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kDoubleBytes; ++i)
        bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
    bits ^= xorWith;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::string encode_rounds(const std::vector<std::int64_t>& timesMs, const std::vector<std::uint8_t>& records,
                          std::size_t size) {
    const std::size_t count = timesMs.size();
    std::string plain;
    // Only an estimate: three bytes hold a step of up to 2097151 ms, about 35 minutes, and longer
    // ones just let the string grow.
    plain.reserve(3 * kMaxVarint + count * (size + 3));
    plain.push_back(static_cast<char>(kFormat));
    put_varint(plain, size);
    put_varint(plain, count);
    // Times 1000, 2000 and 3005 are kept as 1000 and 1005; the first time itself is not in the
    // blob.
    for (std::size_t i = 1; i < count; ++i) put_varint(plain, static_cast<std::uint64_t>(timesMs[i] - timesMs[i - 1]));
    // Starting each plane from 0 keeps the first record's byte as it is: 5, 5, 7 is written as 5,
    // 0, 2.
    for (std::size_t p = 0; p < size; ++p) {
        std::uint8_t before = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = records[i * size + p];
            plain.push_back(static_cast<char>(byte ^ before));
            before = byte;
        }
    }
    return deflate(plain);
}

bool decode_rounds(const std::string& blob, std::int64_t firstMs, std::size_t count, std::size_t size,
                   std::vector<std::int64_t>& timesMs, std::vector<std::uint8_t>& records) {
    if (count == 0) return false;
    std::string plain;
    // The most a matching blob can need: the format byte, two varints, and for each round a
    // longest varint and a record. For 60 rounds of 100 bytes that is 6621.
    if (!inflate(blob, 1 + 2 * kMaxVarint + count * (kMaxVarint + size), plain)) return false;
    std::size_t at = 1;
    std::uint64_t givenSize = 0, givenCount = 0;
    if (plain.empty() || static_cast<std::uint8_t>(plain[0]) != kFormat || !get_varint(plain, at, givenSize) ||
        !get_varint(plain, at, givenCount) || givenSize != size || givenCount != count)
        return false;
    timesMs.assign(count, firstMs);
    for (std::size_t i = 1; i < count; ++i) {
        std::uint64_t delta = 0;
        if (!get_varint(plain, at, delta)) return false;
        timesMs[i] = timesMs[i - 1] + static_cast<std::int64_t>(delta);
    }
    // The planes must fill the rest exactly; this also keeps plain[at++] below within the string.
    if (plain.size() - at != count * size) return false;
    records.assign(count * size, 0);
    for (std::size_t p = 0; p < size; ++p) {
        std::uint8_t before = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // The running XOR restores the bytes: 5, 0, 2 gives 5, 5, 7 again.
            before = static_cast<std::uint8_t>(before ^ static_cast<std::uint8_t>(plain[at++]));
            records[i * size + p] = before;
        }
    }
    return true;
}

// The number of signals is taken from minimum; maximum and mean must be as long.
std::string encode_minute(const MinuteStats& stats) {
    const std::size_t n = stats.minimum.size();
    std::string plain;
    plain.push_back(static_cast<char>(kFormat));
    put_varint(plain, n);
    for (const double value : stats.minimum) put_double(plain, bits_of(value));
    // XOR of the bits can be undone exactly, where a subtraction of doubles could round.
    for (std::size_t i = 0; i < n; ++i) put_double(plain, bits_of(stats.maximum[i]) ^ bits_of(stats.minimum[i]));
    for (std::size_t i = 0; i < n; ++i) put_double(plain, bits_of(stats.mean[i]) ^ bits_of(stats.minimum[i]));
    return deflate(plain);
}

bool decode_minute(const std::string& blob, std::size_t signals, MinuteStats& stats) {
    std::string plain;
    if (!inflate(blob, 1 + kMaxVarint + kMinuteBytesPerSignal * signals, plain)) return false;
    std::size_t at = 1;
    std::uint64_t n = 0;
    if (plain.empty() || static_cast<std::uint8_t>(plain[0]) != kFormat || !get_varint(plain, at, n) || n != signals ||
        plain.size() - at != kMinuteBytesPerSignal * signals)
        return false;
    // Reached only after all checks, so a refused blob leaves stats as it was.
    stats.minimum.resize(signals);
    stats.maximum.resize(signals);
    stats.mean.resize(signals);
    for (std::size_t i = 0; i < signals; ++i) stats.minimum[i] = double_of(plain, at + kDoubleBytes * i);
    // With two signals and at = 2, the minima start at 2, the maxima at 18 and the means at 34.
    const std::size_t maxima = at + kDoubleBytes * signals, means = at + 2 * kDoubleBytes * signals;
    for (std::size_t i = 0; i < signals; ++i) {
        // The minima had to be restored first, as both other values are XORed with them.
        const std::uint64_t minimum = bits_of(stats.minimum[i]);
        stats.maximum[i] = double_of(plain, maxima + kDoubleBytes * i, minimum);
        stats.mean[i] = double_of(plain, means + kDoubleBytes * i, minimum);
    }
    return true;
}

}  // namespace zelhost::history
