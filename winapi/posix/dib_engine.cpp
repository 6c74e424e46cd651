// The block transfers of the in-memory GDI and its bitmaps. A transfer is
// clipped once at its entry (clipping.h), looks up its row kernels once by the
// bitmaps' formats (row_kernels.h) and its truth table (raster_ops.h), then
// runs them a row at a time.
#include <hueframe/winapi/posix/dib_engine.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/posix/blit.h>
#include <hueframe/winapi/posix/clipping.h>
#include <hueframe/winapi/posix/handle_table.h>
#include <hueframe/winapi/posix/raster_ops.h>
#include <hueframe/winapi/posix/row_kernels.h>

namespace hueframe::winapi::posix {

namespace {

constexpr std::uint8_t kTableSrcCopy = truthTableOf(rop::kSrcCopy);

// ---------------------------------------------------------------------------
// Block transfers.

// SRCCOPY between colour formats: one straight copy a row.
void copyRows(const BitmapView& dst, const PixelFormat& dstFormat, const SourcePixels& src,
              const PixelFormat& srcFormat, const ClippedBlock& block, CopyRow copy) {
    const std::ptrdiff_t dstOffset = dstFormat.offsetOf(block.dst.x);
    const std::ptrdiff_t srcOffset = srcFormat.offsetOf(block.src.x);
    for (int i = 0; i < block.height; ++i) {
        const int r = block.rowInOrder(i);
        copy(dst.row(block.dst.y + r) + dstOffset, src.row(block.src.y + r) + srcOffset,
             block.width);
    }
}

// The bytes of a destination row that a block covers. A mono block's first
// and last bytes may hold pixels beside it: the masks are its own bits there.
struct CoveredBytes {
    std::ptrdiff_t offset = 0;
    std::size_t count = 0;
    int phase = 0;
    std::uint8_t firstMask = kAllOnes;
    std::uint8_t lastMask = kAllOnes;
};

CoveredBytes coveredBytes(const PixelFormat& format, int x, std::size_t width) {
    CoveredBytes bytes;
    bytes.offset = format.offsetOf(x);
    if (format.wholeBytes) {
        bytes.count = width * static_cast<std::size_t>(format.bitsPerPixel / kBitsPerByte);
        return bytes;
    }
    bytes.phase = x % kBitsPerByte;
    bytes.count = (bytes.phase + width + kLastBitInByte) / kBitsPerByte;
    bytes.firstMask = static_cast<std::uint8_t>(kAllOnes >> bytes.phase);
    bytes.lastMask = static_cast<std::uint8_t>(
        kAllOnes << (kLastBitInByte - (bytes.phase + width - 1) % kBitsPerByte));
    return bytes;
}

// The kernel worked on whole bytes: put back the bits beside the block.
void restoreEdges(std::uint8_t* d, std::uint8_t first, std::uint8_t last,
                  const CoveredBytes& bytes) {
    if (bytes.count == 1) {
        const auto mask = static_cast<std::uint8_t>(bytes.firstMask & bytes.lastMask);
        d[0] = static_cast<std::uint8_t>((first & ~mask) | (d[0] & mask));
        return;
    }
    d[0] = static_cast<std::uint8_t>((first & ~bytes.firstMask) | (d[0] & bytes.firstMask));
    d[bytes.count - 1] =
        static_cast<std::uint8_t>((last & ~bytes.lastMask) | (d[bytes.count - 1] & bytes.lastMask));
}

// Null where the source can be read where it lies: in the destination's own
// byte layout, and not the destination's memory, which the kernels may not
// read while they write it.
FetchRow fetchFor(const PixelFormat& dstFormat, const PixelFormat& srcFormat, bool sameBitmap) {
    if (&srcFormat == &dstFormat && dstFormat.wholeBytes && !sameBitmap) return nullptr;
    return dstFormat.fetchFrom[srcFormat.index];
}

// Every transfer but a straight copy: a row at a time, the source fetched
// where it must be, then combined with the destination and the pattern.
bool combineRows(const BitmapView& dst, const PixelFormat& dstFormat, const SourcePixels* src,
                 const PixelFormat* srcFormat, const ClippedBlock& block, std::uint8_t truthTable) {
    const FetchRow fetch = src ? fetchFor(dstFormat, *srcFormat, block.sameBitmap) : nullptr;
    const RasterOp op = rasterOp(truthTable);
    const CoveredBytes bytes = coveredBytes(dstFormat, block.dst.x, block.width);
    const std::ptrdiff_t srcOffset = src && !fetch ? srcFormat->offsetOf(block.src.x) : 0;

    // One buffer for the whole call: the fetched source row, then the pattern.
    std::vector<std::uint8_t> work;
    try {
        work.resize((fetch ? bytes.count : 0) + (op.readsPattern ? bytes.count : 0));
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return false;
    }
    std::uint8_t* const fetched = fetch ? work.data() : nullptr;
    std::uint8_t* const pattern =
        op.readsPattern ? work.data() + (fetch ? bytes.count : 0) : nullptr;
    if (pattern) dstFormat.fillPattern(pattern, bytes.count);

    for (int i = 0; i < block.height; ++i) {
        const int r = block.rowInOrder(i);
        std::uint8_t* d = dst.row(block.dst.y + r) + bytes.offset;
        const std::uint8_t* s = d;
        if (src) {
            if (fetch) {
                fetch(fetched, src->row(block.src.y + r), block.src.x, block.width, bytes.phase);
                s = fetched;
            } else {
                s = src->row(block.src.y + r) + srcOffset;
            }
        }
        const std::uint8_t first = d[0];
        const std::uint8_t last = d[bytes.count - 1];
        op.combine(d, s, pattern ? pattern : d, bytes.count, op.terms);
        if (!dstFormat.wholeBytes) restoreEdges(d, first, last, bytes);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Nearest-neighbour stretching.

// The source index sampled by destination index i: the destination pixel's
// centre mapped into the source, rounded down.
inline std::int64_t sampleIndex(std::int64_t origin, std::int64_t i, std::int64_t srcExtent,
                                std::int64_t dstExtent) {
    // Doubling keeps the half-pixel centre in integers. Two source pixels over four give 2/8, 6/8,
    // 10/8 and 14/8, so indexes 0, 0, 1, 1; four over two give 1 and 3. i must not be negative, as
    // division rounds towards zero. Extents and i from the int range keep the product within 64
    // bits.
    return origin + ((i * 2 + 1) * srcExtent) / (2 * dstExtent);
}

// The destination columns drawn: those that lie in dst and whose sample lies
// in src. Sample positions grow with the destination index, so they are one
// run, from x0, found once for every row.
struct SampledColumns {
    int x0 = 0;
    std::vector<std::ptrdiff_t> offsets;  // each one's sample, as bytes into a source row
};

// False when the memory cannot be had.
bool sampleColumns(const BitmapView& dst, int xDst, int dxDst, const SourcePixels& src, int xSrc,
                   int dxSrc, SampledColumns& columns) {
    const int srcBytes = src.bitsPerPixel / kBitsPerByte;
    const std::int64_t columnBegin = std::max<std::int64_t>(0, -std::int64_t{xDst});
    const std::int64_t columnEnd = std::min<std::int64_t>(dxDst, std::int64_t{dst.width} - xDst);
    std::int64_t firstColumn = -1;
    try {
        columns.offsets.reserve(
            static_cast<std::size_t>(std::max<std::int64_t>(0, columnEnd - columnBegin)));
        for (std::int64_t i = columnBegin; i < columnEnd; ++i) {
            const std::int64_t sx = sampleIndex(xSrc, i, dxSrc, dxDst);
            if (sx < 0 || sx >= src.width) continue;
            if (firstColumn < 0) firstColumn = i;
            columns.offsets.push_back(static_cast<std::ptrdiff_t>(sx) * srcBytes);
        }
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return false;
    }
    if (firstColumn >= 0) columns.x0 = static_cast<int>(xDst + firstColumn);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool transferBlock(const BitmapView& dst, int x, int y, int cx, int cy, const SourcePixels* src,
                   int x1, int y1, std::uint8_t truthTable) {
    if (!tableUsesSource(truthTable)) {
        src = nullptr;
    } else if (!src) {
        return false;
    }
    ClippedBlock block;
    if (!clipBlock(dst, x, y, cx, cy, src, x1, y1, block)) return true;

    const PixelFormat& dstFormat = pixelFormat(dst.bitsPerPixel);
    const PixelFormat* srcFormat = src ? &pixelFormat(src->bitsPerPixel) : nullptr;
    if (truthTable == kTableSrcCopy) {
        if (const CopyRow copy = dstFormat.copyFrom[srcFormat->index]) {
            copyRows(dst, dstFormat, *src, *srcFormat, block, copy);
            return true;
        }
    }
    return combineRows(dst, dstFormat, src, srcFormat, block, truthTable);
}

bool stretchBlock(const BitmapView& dst, int xDst, int yDst, int dxDst, int dyDst,
                  const SourcePixels& src, int xSrc, int ySrc, int dxSrc, int dySrc) {
    // Only a colour source is stretched.
    const PixelFormat& srcFormat = pixelFormat(src.bitsPerPixel);
    if (srcFormat.bitsPerPixel != src.bitsPerPixel || !srcFormat.wholeBytes) return false;
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return true;
    if (dxDst == dxSrc && dyDst == dySrc) {
        return transferBlock(dst, xDst, yDst, dxDst, dyDst, &src, xSrc, ySrc, kTableSrcCopy);
    }

    SampledColumns columns;
    if (!sampleColumns(dst, xDst, dxDst, src, xSrc, dxSrc, columns)) return false;
    if (columns.offsets.empty()) return true;

    const PixelFormat& dstFormat = pixelFormat(dst.bitsPerPixel);
    const GatherRow gather = dstFormat.gatherFrom[srcFormat.index];
    const std::size_t runBytes =
        columns.offsets.size() * static_cast<std::size_t>(dst.bitsPerPixel / kBitsPerByte);
    const std::ptrdiff_t runOffset = dstFormat.offsetOf(columns.x0);

    const std::int64_t rowBegin = std::max<std::int64_t>(0, -std::int64_t{yDst});
    const std::int64_t rowEnd = std::min<std::int64_t>(dyDst, std::int64_t{dst.height} - yDst);
    const std::uint8_t* previousRow = nullptr;
    std::int64_t previousSample = -1;
    for (std::int64_t i = rowBegin; i < rowEnd; ++i) {
        const std::int64_t sy = sampleIndex(ySrc, i, dySrc, dyDst);
        if (sy < 0 || sy >= src.height) continue;
        std::uint8_t* dRow = dst.row(static_cast<int>(yDst + i));
        if (sy == previousSample && dstFormat.wholeBytes) {
            // Enlarging repeats source rows: copy the row just made.
            std::memcpy(dRow + runOffset, previousRow + runOffset, runBytes);
        } else {
            gather(dRow, columns.x0, src.row(static_cast<int>(sy)), columns.offsets.data(),
                   columns.offsets.size());
        }
        previousRow = dRow;
        previousSample = sy;
    }
    return true;
}

// ---------------------------------------------------------------------------

HBITMAP createBitmap(int width, int height, int bitsPerPixel) {
    try {
        auto bitmap = makeBitmap(width, height, bitsPerPixel, Orientation::kTopDown, false);
        return toHandle<HBITMAP>(handleTable().addBitmap(std::move(bitmap)));
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return nullptr;
    }
}

bool viewBitmap(HBITMAP hBitmap, BitmapView& view) {
    // On failure view is left untouched. On success it describes the bitmap's own pixels, so
    // drawing through it changes the bitmap.
    const Bitmap* bitmap = handleTable().bitmap(handleValue(hBitmap));
    if (!bitmap) return false;
    view = bitmap->view;
    return true;
}

std::size_t liveObjectCount() { return handleTable().liveCount(); }

}  // namespace hueframe::winapi::posix
