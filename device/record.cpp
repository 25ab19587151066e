#include "device/zel_Data_t.h"

namespace record {

namespace {

// Register blocks: first and last reference and the record offset of the first.
// 30086..30102 come before 30066..30123 so that they resolve to the cycle's last read.
struct Block {
    int first;
    int last;
    int offset;
};

constexpr Block kRegisterBlocks[] = {
    {40007, 40010, 88},  {40263, 40264, 96},  {41001, 41009, 100}, {42001, 42014, 118},
    {30003, 30020, 146}, {30031, 30057, 182}, {30086, 30102, 370}, {30066, 30123, 236},
    {30155, 30158, 352}, {30203, 30207, 360},
};

}  // namespace

int offset_of(int reference) {
    if (reference >= 1 && reference <= 31) return static_cast<int>(kCoilOffset) + reference - 1;
    if (reference >= 10001 && reference <= 10053)
        return static_cast<int>(kDiOffset) + reference - 10001;
    for (const Block& block : kRegisterBlocks)
        if (reference >= block.first && reference <= block.last)
            return block.offset + 2 * (reference - block.first);
    return -1;
}

}  // namespace record
