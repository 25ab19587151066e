#pragma once
#include <cstddef>
#include <cstdint>
#include "record/byte_order.h"

// Everything a poll cycle brings back, block by block in poll order, between the data id
// in front and the round's stamp at the end. The host, its history and its cache all
// keep these exact 411 bytes, so moving a field breaks stored records: treat the layout
// as a file format. Fields wider than a byte are byte arrays in little-endian order, read
// with le16 and data_id below; a cast would fault on the unit's unaligned addresses.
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

namespace record {

constexpr std::size_t kSize = sizeof(zel_Data_t);

inline const std::uint8_t* bytes(const zel_Data_t& r) {
    return reinterpret_cast<const std::uint8_t*>(&r);
}
inline std::uint8_t* bytes(zel_Data_t& r) { return reinterpret_cast<std::uint8_t*>(&r); }

// 16-bit value at a byte offset of the record.
inline std::uint16_t le16(const zel_Data_t& r, std::size_t offset) {
    return record::le16(bytes(r) + offset);
}
inline void put_le16(zel_Data_t& r, std::size_t offset, std::uint16_t value) {
    record::put_le16(bytes(r) + offset, value);
}
inline std::uint32_t data_id(const zel_Data_t& r) {
    return static_cast<std::uint32_t>(r.dataId[0]) | (static_cast<std::uint32_t>(r.dataId[1]) << 8) |
           (static_cast<std::uint32_t>(r.dataId[2]) << 16) |
           (static_cast<std::uint32_t>(r.dataId[3]) << 24);
}
inline void put_data_id(zel_Data_t& r, std::uint32_t id) {
    for (int i = 0; i < 4; ++i) r.dataId[i] = static_cast<std::uint8_t>(id >> (8 * i));
}

}  // namespace record
