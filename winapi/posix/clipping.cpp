// Clipping, in 64 bits so that no origin plus extent can wrap.
#include <hueframe/winapi/posix/clipping.h>

#include <algorithm>
#include <cstdint>

namespace hueframe::winapi::posix {

namespace {

// One axis of a block: where it starts in each bitmap, and its extent.
struct Span {
    std::int64_t dst;
    std::int64_t src;
    std::int64_t length;
};

void normalise(Span& span) {
    if (span.length < 0) {
        span.dst += span.length;
        span.src += span.length;
        span.length = -span.length;
    }
}

void clipTo(std::int64_t& pos, std::int64_t& other, std::int64_t& length, std::int64_t limit) {
    if (pos < 0) {
        other -= pos;
        length += pos;
        pos = 0;
    }
    length = std::min(length, limit - pos);
}

void clipSpan(Span& span, std::int64_t dstLimit, const std::int64_t* srcLimit) {
    clipTo(span.dst, span.src, span.length, dstLimit);
    if (srcLimit) clipTo(span.src, span.dst, span.length, *srcLimit);
}

}  // namespace

bool clipBlock(const BitmapView& dst, int x, int y, int cx, int cy, const SourcePixels* src, int x1,
               int y1, ClippedBlock& block) {
    Span across{x, x1, cx};
    Span down{y, y1, cy};
    normalise(across);
    normalise(down);
    const std::int64_t srcWidth = src ? src->width : 0;
    const std::int64_t srcHeight = src ? src->height : 0;
    clipSpan(across, dst.width, src ? &srcWidth : nullptr);
    clipSpan(down, dst.height, src ? &srcHeight : nullptr);
    if (across.length <= 0 || down.length <= 0) return false;

    // Everything now lies inside the bitmaps, so it fits an int.
    block.dst.x = static_cast<int>(across.dst);
    block.src.x = static_cast<int>(across.src);
    block.width = static_cast<std::size_t>(across.length);
    block.dst.y = static_cast<int>(down.dst);
    block.src.y = static_cast<int>(down.src);
    block.height = static_cast<int>(down.length);
    block.sameBitmap = src && src->top == dst.top;
    block.bottomRowFirst = block.sameBitmap && block.dst.y > block.src.y;
    return true;
}

}  // namespace hueframe::winapi::posix
