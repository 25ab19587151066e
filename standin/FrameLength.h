#pragma once
// How long a Modbus RTU frame is, by its function and side: the one statement of the
// layouts that the request builder, the receiver and the frame decoder share.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace standin {

// Which side sent a frame: a request and its response share function codes but not the
// layout of what follows.
enum class FrameSide { Request, Response };

namespace frame {

// Every layout, after slave(1) function(1), is closed by crc(2, LE):
//   exception response:          code(1)                                = 5
//   read request (1..4):         address(2) count(2)                    = 8
//   read response (1..4):        byteCount(1) data(byteCount)           = 5 + byteCount
//   single write (5, 6), either: address(2) value(2)                    = 8
//   multiple write request:      address(2) count(2) byteCount(1) data  = 9 + byteCount
//   multiple write response:     address(2) count(2)                    = 8
constexpr std::size_t kMaxLength = 256;  // the longest RTU frame, address to CRC
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kExceptionLength = 5;
constexpr std::size_t kCrcLength = 2;

// A layout: `length` bytes, plus the byte count at `byteCountAt` where there is one.
struct Layout {
    std::size_t length;
    std::size_t byteCountAt;  // 0: fixed length
};

struct FunctionLayouts {
    std::uint8_t function;
    Layout request;
    Layout response;
};

constexpr Layout kFixed8{8, 0};
constexpr FunctionLayouts kLayouts[] = {
    {1, kFixed8, {5, 2}},
    {2, kFixed8, {5, 2}},
    {3, kFixed8, {5, 2}},
    {4, kFixed8, {5, 2}},
    {5, kFixed8, kFixed8},
    {6, kFixed8, kFixed8},
    {15, {9, 6}, kFixed8},
    {16, {9, 6}, kFixed8},
};

// A function none of the layouts is for.
constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

// The layouts by function code and side, flat, for a look-up at every byte received.
struct FlatLayout {
    std::uint8_t length;       // 0: no layout for the function
    std::uint8_t byteCountAt;  // 0: fixed length
};
struct LayoutIndex {
    FlatLayout bySide[2][256];  // [FrameSide][function]
};
constexpr LayoutIndex index_layouts() {
    LayoutIndex index{};
    for (const FunctionLayouts& row : kLayouts) {
        index.bySide[static_cast<int>(FrameSide::Request)][row.function] = {
            static_cast<std::uint8_t>(row.request.length), static_cast<std::uint8_t>(row.request.byteCountAt)};
        index.bySide[static_cast<int>(FrameSide::Response)][row.function] = {
            static_cast<std::uint8_t>(row.response.length), static_cast<std::uint8_t>(row.response.byteCountAt)};
    }
    return index;
}
inline constexpr LayoutIndex kLayoutIndex = index_layouts();

constexpr const FlatLayout* layout(std::uint8_t function, FrameSide side) {
    const FlatLayout& l = kLayoutIndex.bySide[static_cast<int>(side)][function];
    return l.length == 0 ? nullptr : &l;
}

// Length of a frame of the function that carries `byteCount` bytes of data (ignored by a
// fixed layout); kUnknown for a function without a layout.
constexpr std::size_t length(std::uint8_t function, FrameSide side, std::size_t byteCount = 0) {
    const FlatLayout* l = layout(function, side);
    if (l == nullptr) return kUnknown;
    return l->length + (l->byteCountAt != 0 ? byteCount : 0);
}

// Length that the frame starting at p says it has, from the `available` bytes of it; 0
// while the header that tells is incomplete, kUnknown for a function without a layout.
constexpr std::size_t declared_length(const std::uint8_t* p, std::size_t available, FrameSide side) {
    if (available < 2) return 0;
    if (p[1] & kExceptionBit) return kExceptionLength;
    const FlatLayout* l = layout(p[1], side);
    if (l == nullptr) return kUnknown;
    if (l->byteCountAt == 0) return l->length;
    return available <= l->byteCountAt ? 0 : l->length + p[l->byteCountAt];
}

}  // namespace frame
}  // namespace standin
