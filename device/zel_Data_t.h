#pragma once
#include <cstddef>
#include <cstdint>
#include "host/byte_order.h"

// The unit's raw data record: what one poll cycle reads, headed by the data id and closed
// by the cycle's time stamp. The same 411 bytes go to the host, to history and come back
// from the cache, so the layout is an interface format. Multi-byte fields are held as
// bytes (little-endian) and read through le16/le32 below, never through casts.
struct __attribute__((packed)) zel_Data_t {
    std::uint8_t dataId[4];       // data id, 32-bit
    std::uint8_t coil[31];        // coils 00001..00031, one byte each
    std::uint8_t di[53];          // discrete inputs 10001..10053
    std::uint8_t hr40007[8];      // holding registers 40007..40010
    std::uint8_t hr40263[4];      // 40263..40264
    std::uint8_t hr41001[18];     // 41001..41009
    std::uint8_t hr42001[28];     // 42001..42014
    std::uint8_t ir30003[36];     // input registers 30003..30020
    std::uint8_t ir30031[54];     // 30031..30057
    std::uint8_t ir30066[116];    // 30066..30123
    std::uint8_t ir30155[8];      // 30155..30158
    std::uint8_t ir30203[10];     // 30203..30207
    std::uint8_t ir30086[34];     // 30086..30102, read again as the cycle's last block
    std::uint8_t updateTime[7];   // year(2) month day hour minute second
};

static_assert(sizeof(zel_Data_t) == 411, "the record is 411 bytes");
static_assert(offsetof(zel_Data_t, dataId) == 0, "dataId");
static_assert(offsetof(zel_Data_t, coil) == 4, "coil");
static_assert(offsetof(zel_Data_t, di) == 35, "di");
static_assert(offsetof(zel_Data_t, hr40007) == 88, "hr40007");
static_assert(offsetof(zel_Data_t, hr40263) == 96, "hr40263");
static_assert(offsetof(zel_Data_t, hr41001) == 100, "hr41001");
static_assert(offsetof(zel_Data_t, hr42001) == 118, "hr42001");
static_assert(offsetof(zel_Data_t, ir30003) == 146, "ir30003");
static_assert(offsetof(zel_Data_t, ir30031) == 182, "ir30031");
static_assert(offsetof(zel_Data_t, ir30066) == 236, "ir30066");
static_assert(offsetof(zel_Data_t, ir30155) == 352, "ir30155");
static_assert(offsetof(zel_Data_t, ir30203) == 360, "ir30203");
static_assert(offsetof(zel_Data_t, ir30086) == 370, "ir30086");
static_assert(offsetof(zel_Data_t, updateTime) == 404, "updateTime");

namespace record {

constexpr std::size_t kSize = sizeof(zel_Data_t);
constexpr std::size_t kCoilOffset = offsetof(zel_Data_t, coil);
constexpr std::size_t kDiOffset = offsetof(zel_Data_t, di);
constexpr std::size_t kUpdateTimeOffset = offsetof(zel_Data_t, updateTime);

inline const std::uint8_t* bytes(const zel_Data_t& r) {
    return reinterpret_cast<const std::uint8_t*>(&r);
}
inline std::uint8_t* bytes(zel_Data_t& r) { return reinterpret_cast<std::uint8_t*>(&r); }

// 16-bit value at a byte offset of the record.
inline std::uint16_t le16(const zel_Data_t& r, std::size_t offset) {
    return host::le16(bytes(r) + offset);
}
inline void put_le16(zel_Data_t& r, std::size_t offset, std::uint16_t value) {
    host::put_le16(bytes(r) + offset, value);
}
inline std::uint32_t data_id(const zel_Data_t& r) {
    return static_cast<std::uint32_t>(r.dataId[0]) | (static_cast<std::uint32_t>(r.dataId[1]) << 8) |
           (static_cast<std::uint32_t>(r.dataId[2]) << 16) |
           (static_cast<std::uint32_t>(r.dataId[3]) << 24);
}
inline void put_data_id(zel_Data_t& r, std::uint32_t id) {
    for (int i = 0; i < 4; ++i) r.dataId[i] = static_cast<std::uint8_t>(id >> (8 * i));
}

// Byte offset of a Modbus reference in the record; -1 when the record does not hold it.
// Coils 0000n and inputs 1000n take one byte each, registers two. Input registers
// 30086..30102 resolve to their last read (ir30086).
constexpr int offset_of(int reference) {
    struct Block {
        int first;
        int last;
        int offset;
    };
    constexpr Block kBlocks[] = {
        {1, 31, 4},          {10001, 10053, 35},  {40007, 40010, 88},  {40263, 40264, 96},
        {41001, 41009, 100}, {42001, 42014, 118}, {30003, 30020, 146}, {30031, 30057, 182},
        {30086, 30102, 370}, {30066, 30123, 236}, {30155, 30158, 352}, {30203, 30207, 360},
    };
    for (const Block& block : kBlocks) {
        if (reference < block.first || reference > block.last) continue;
        const int width = reference < 30001 ? 1 : 2;
        return block.offset + width * (reference - block.first);
    }
    return -1;
}

}  // namespace record
