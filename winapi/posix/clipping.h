// A block transfer's clipping, done once at its entry against both bitmaps,
// and the overlap of a bitmap copied onto itself, which decides the order of
// the rows; the row kernels then never check bounds.
#pragma once

#include <cstddef>

#include <hueframe/winapi/posix/blit.h>

namespace hueframe::winapi::posix {

struct BlockCorner {
    int x = 0;
    int y = 0;
};

// What is left of a block once clipped: it lies wholly inside both bitmaps.
struct ClippedBlock {
    // Its top-left pixel in each bitmap.
    BlockCorner dst;
    BlockCorner src;
    std::size_t width = 0;
    int height = 0;
    // Source and destination are one bitmap.
    bool sameBitmap = false;
    // Reading rows that a copy downwards would already have overwritten: go
    // from the bottom of the block up instead.
    bool bottomRowFirst = false;

    // The block's row to work on i-th.
    int rowInOrder(int i) const { return bottomRowFirst ? height - 1 - i : i; }
};

// The block (x, y, cx, cy) of dst with the block at (x1, y1) of src, as
// transferBlock takes them: negative extents move the origin of both blocks;
// the block is clipped against dst and, unless src is null, against src.
// False when nothing of it is left.
bool clipBlock(const BitmapView& dst, int x, int y, int cx, int cy, const SourcePixels* src, int x1,
               int y1, ClippedBlock& block);

}  // namespace hueframe::winapi::posix
