#pragma once
#include <cstddef>
#include <iterator>
#include "record/poll_table.h"
#include "record/zel_Data_t.h"

// The record as the poll table fills it: the record's fields checked against the table,
// and where the record holds a Modbus reference. Apart from the record's own header: the
// table's namespace poll cannot stand beside the poll() of <poll.h>, which a program that
// only stores records may well include.
namespace record {

// The record's blocks in poll order, each where the poll table puts its response.
struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kBlockFields[] = {
    {offsetof(zel_Data_t, coil), sizeof(zel_Data_t::coil)},
    {offsetof(zel_Data_t, di), sizeof(zel_Data_t::di)},
    {offsetof(zel_Data_t, hr40007), sizeof(zel_Data_t::hr40007)},
    {offsetof(zel_Data_t, hr40263), sizeof(zel_Data_t::hr40263)},
    {offsetof(zel_Data_t, hr41001), sizeof(zel_Data_t::hr41001)},
    {offsetof(zel_Data_t, hr42001), sizeof(zel_Data_t::hr42001)},
    {offsetof(zel_Data_t, ir30003), sizeof(zel_Data_t::ir30003)},
    {offsetof(zel_Data_t, ir30031), sizeof(zel_Data_t::ir30031)},
    {offsetof(zel_Data_t, ir30066), sizeof(zel_Data_t::ir30066)},
    {offsetof(zel_Data_t, ir30155), sizeof(zel_Data_t::ir30155)},
    {offsetof(zel_Data_t, ir30203), sizeof(zel_Data_t::ir30203)},
    {offsetof(zel_Data_t, ir30086), sizeof(zel_Data_t::ir30086)},
};

constexpr bool matches_poll_table() {
    if (static_cast<int>(std::size(kBlockFields)) != poll::kStepCount) return false;
    if (offsetof(zel_Data_t, dataId) + sizeof(zel_Data_t::dataId) != poll::kFirstBlockOffset) return false;
    for (int i = 0; i < poll::kStepCount; ++i) {
        const poll::Step& step = poll::kSteps[i];
        if (kBlockFields[i].offset != step.recordOffset || kBlockFields[i].size != poll::block_bytes(step))
            return false;
    }
    return offsetof(zel_Data_t, updateTime) == poll::kBlocksEnd;
}
static_assert(matches_poll_table(), "the record holds the poll table's blocks, in its order");

// Where a Modbus reference lands in the record, or -1 for one no poll block reads. Bit
// tables take a byte per reference, register tables two. 30086..30102 come twice a
// round; readers want the fresher copy, so the later block (ir30086) wins.
constexpr int offset_of(int reference) {
    int offset = -1;
    for (const poll::Step& step : poll::kSteps) {
        const int first = poll::first_reference(step);
        if (reference < first || reference >= first + step.count) continue;
        offset = static_cast<int>(step.recordOffset + poll::width(step.read) * static_cast<std::size_t>(reference - first));
    }
    return offset;
}

}  // namespace record
