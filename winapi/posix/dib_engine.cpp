// Pixel formats, row kernels, clipping and the ROP3 evaluation of the in-memory
// GDI. Every transfer is validated and clipped once at its entry, then runs one
// row kernel per row, picked before the loop; kernels never check bounds.
#include <hueframe/winapi/posix/dib_engine.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/posix/blit.h>
#include <hueframe/winapi/posix/handle_table.h>

namespace hueframe::winapi::posix {

namespace {

constexpr int kBitsPerByte = 8;
constexpr int kMonoBits = 1;
constexpr int kBits24 = 24;
constexpr int kBits32 = 32;
constexpr int kBytes24 = 3;
constexpr int kBytes32 = 4;
constexpr int kLastBitInByte = kBitsPerByte - 1;
constexpr std::uint8_t kAllOnes = 0xFF;
// The fourth byte of a 32-bit pixel: written as 0 whenever a colour is made.
constexpr std::uint8_t kUnusedByte = 0;

constexpr std::uint8_t kTableSrcCopy = truthTableOf(rop::kSrcCopy);
constexpr std::uint8_t kTableBlackness = truthTableOf(rop::kBlackness);
constexpr std::uint8_t kTableWhiteness = truthTableOf(rop::kWhiteness);
constexpr std::uint8_t kTableDstInvert = truthTableOf(rop::kDstInvert);
constexpr std::uint8_t kTableSrcInvert = truthTableOf(rop::kSrcInvert);
constexpr std::uint8_t kTableSrcAnd = truthTableOf(rop::kSrcAnd);
constexpr std::uint8_t kTableSrcPaint = truthTableOf(rop::kSrcPaint);
constexpr std::uint8_t kTableNotSrcCopy = truthTableOf(rop::kNotSrcCopy);
constexpr std::uint8_t kTablePatCopy = truthTableOf(rop::kPatCopy);

constexpr int kTruthTableEntries = 8;
constexpr int kPatternIndexBit = 2;
constexpr int kSourceIndexBit = 1;

// ---------------------------------------------------------------------------
// Monochrome rows: the most significant bit of a byte is its leftmost pixel.

inline int monoBit(const std::uint8_t* row, std::int64_t x) {
    return (row[x / kBitsPerByte] >> (kLastBitInByte - x % kBitsPerByte)) & 1;
}

inline void putMonoBit(std::uint8_t* row, std::int64_t x, int bit) {
    const auto mask = static_cast<std::uint8_t>(1u << (kLastBitInByte - x % kBitsPerByte));
    std::uint8_t& byte = row[x / kBitsPerByte];
    byte = static_cast<std::uint8_t>(bit ? byte | mask : byte & ~mask);
}

// Colour -> mono: the background colour (white) becomes 1, anything else 0.
inline int isWhite(const std::uint8_t* pixel) {
    return (pixel[0] & pixel[1] & pixel[2]) == kAllOnes ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Straight row copies of SRCCOPY, from source memory into the destination.

using CopyRow = void (*)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);

void moveRow24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::memmove(dst, src, pixels * kBytes24);
}

void moveRow32(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::memmove(dst, src, pixels * kBytes32);
}

// Fixed-size inner blocks: the optimiser of the default build only vectorises
// loops whose trip count it knows.
constexpr std::size_t kVectorBlock = 16;
constexpr std::uint32_t kColourMask = 0x00FFFFFF;

// Two formats are two bitmaps, so these never overlap.
void convertRow24To32(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                      std::size_t pixels) {
    static_assert(std::endian::native == std::endian::little, "pixel words are little-endian");
    constexpr std::size_t kGroup = 4;  // four 24-bit pixels are three whole words
    std::size_t i = 0;
    for (; i + kGroup <= pixels; i += kGroup) {
        std::uint32_t in[3];
        std::memcpy(in, src + i * kBytes24, sizeof in);
        const std::uint32_t out[kGroup] = {
            in[0] & kColourMask,
            ((in[0] >> 24) | (in[1] << 8)) & kColourMask,
            ((in[1] >> 16) | (in[2] << 16)) & kColourMask,
            in[2] >> 8,
        };
        std::memcpy(dst + i * kBytes32, out, sizeof out);
    }
    for (; i < pixels; ++i) {
        dst[i * kBytes32 + 0] = src[i * kBytes24 + 0];
        dst[i * kBytes32 + 1] = src[i * kBytes24 + 1];
        dst[i * kBytes32 + 2] = src[i * kBytes24 + 2];
        dst[i * kBytes32 + 3] = kUnusedByte;
    }
}

inline void copyPixel32To24(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

void convertRow32To24(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                      std::size_t pixels) {
    std::size_t i = 0;
    for (; i + kVectorBlock <= pixels; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) {
            copyPixel32To24(dst + k * kBytes24, src + k * kBytes32);
        }
    }
    for (; i < pixels; ++i) copyPixel32To24(dst + i * kBytes24, src + i * kBytes32);
}

CopyRow pickCopyRow(int srcBits, int dstBits) {
    if (srcBits == dstBits) return dstBits == kBits24 ? moveRow24 : moveRow32;
    return dstBits == kBits32 ? convertRow24To32 : convertRow32To24;
}

// ---------------------------------------------------------------------------
// Fetches: one source row brought into the destination's format in a row
// buffer. For a mono destination the buffer's bits start at `phase`, the bit
// position of the block's first pixel within its destination byte, so that the
// buffer lines up byte for byte with the destination.

using FetchRow = void (*)(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx,
                          std::size_t pixels, int phase);

template <int kBytes>
void fetchSameFormat(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                     int /*phase*/) {
    std::memcpy(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes, pixels * kBytes);
}

void fetch24To32(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                 int /*phase*/) {
    convertRow24To32(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes24, pixels);
}

void fetch32To24(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                 int /*phase*/) {
    convertRow32To24(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes32, pixels);
}

template <int kSrcBytes>
void fetchColourToMono(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                       int phase) {
    std::memset(buffer, 0, (phase + pixels + kLastBitInByte) / kBitsPerByte);
    const std::uint8_t* s = srcRow + static_cast<std::ptrdiff_t>(sx) * kSrcBytes;
    for (std::size_t i = 0; i < pixels; ++i, s += kSrcBytes) {
        const std::size_t bit = phase + i;
        buffer[bit / kBitsPerByte] = static_cast<std::uint8_t>(
            buffer[bit / kBitsPerByte] | (isWhite(s) << (kLastBitInByte - bit % kBitsPerByte)));
    }
}

// Mono -> colour: 0 is the text colour (black), 1 the background (white).
template <int kDstBytes>
void fetchMonoToColour(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                       int /*phase*/) {
    std::uint8_t* d = buffer;
    for (std::size_t i = 0; i < pixels; ++i, d += kDstBytes) {
        const auto level = static_cast<std::uint8_t>(
            monoBit(srcRow, sx + static_cast<std::int64_t>(i)) ? kAllOnes : 0);
        d[0] = level;
        d[1] = level;
        d[2] = level;
        if constexpr (kDstBytes == kBytes32) d[3] = kUnusedByte;
    }
}

void fetchMonoToMono(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                     int phase) {
    std::memset(buffer, 0, (phase + pixels + kLastBitInByte) / kBitsPerByte);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (monoBit(srcRow, sx + static_cast<std::int64_t>(i))) {
            putMonoBit(buffer, static_cast<std::int64_t>(phase + i), 1);
        }
    }
}

// Null: the source can be read where it lies.
FetchRow pickFetch(int srcBits, int dstBits, bool sameBitmap) {
    if (srcBits == dstBits) {
        if (dstBits == kMonoBits) return fetchMonoToMono;
        if (!sameBitmap) return nullptr;
        return dstBits == kBits24 ? fetchSameFormat<kBytes24> : fetchSameFormat<kBytes32>;
    }
    if (dstBits == kMonoBits) {
        return srcBits == kBits24 ? fetchColourToMono<kBytes24> : fetchColourToMono<kBytes32>;
    }
    if (srcBits == kMonoBits) {
        return dstBits == kBits24 ? fetchMonoToColour<kBytes24> : fetchMonoToColour<kBytes32>;
    }
    return dstBits == kBits32 ? fetch24To32 : fetch32To24;
}

// ---------------------------------------------------------------------------
// Combines: destination bytes with source and pattern bytes already in the
// destination's format. Every format here combines byte by byte, so the
// kernels see plain byte runs.

// The truth table as a sum of minterms: for every set entry, the AND of each
// operand or its complement. `invert*` is all ones where the operand enters
// complemented.
struct RopTerms {
    int count = 0;
    std::uint64_t invertP[kTruthTableEntries] = {};
    std::uint64_t invertS[kTruthTableEntries] = {};
    std::uint64_t invertD[kTruthTableEntries] = {};
};

RopTerms ropTerms(std::uint8_t table) {
    RopTerms terms;
    for (int index = 0; index < kTruthTableEntries; ++index) {
        if (((table >> index) & 1) == 0) continue;
        terms.invertP[terms.count] = (index >> kPatternIndexBit) & 1 ? 0 : ~std::uint64_t{0};
        terms.invertS[terms.count] = (index >> kSourceIndexBit) & 1 ? 0 : ~std::uint64_t{0};
        terms.invertD[terms.count] = index & 1 ? 0 : ~std::uint64_t{0};
        ++terms.count;
    }
    return terms;
}

template <class Word>
inline Word evaluate(Word p, Word s, Word d, const RopTerms& terms) {
    Word result = 0;
    for (int k = 0; k < terms.count; ++k) {
        result = static_cast<Word>(result | ((p ^ static_cast<Word>(terms.invertP[k])) &
                                             (s ^ static_cast<Word>(terms.invertS[k])) &
                                             (d ^ static_cast<Word>(terms.invertD[k]))));
    }
    return result;
}

// s and p may alias d (an operand the table ignores is passed as d): every word
// is loaded before it is stored.
using CombineRow = void (*)(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
                            std::size_t bytes, const RopTerms& terms);

void combineGeneral(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
                    std::size_t bytes, const RopTerms& terms) {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= bytes; i += sizeof(std::uint64_t)) {
        std::uint64_t dw;
        std::uint64_t sw;
        std::uint64_t pw;
        std::memcpy(&dw, d + i, sizeof dw);
        std::memcpy(&sw, s + i, sizeof sw);
        std::memcpy(&pw, p + i, sizeof pw);
        const std::uint64_t result = evaluate(pw, sw, dw, terms);
        std::memcpy(d + i, &result, sizeof result);
    }
    for (; i < bytes; ++i) d[i] = evaluate(p[i], s[i], d[i], terms);
}

void combineBlackness(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    std::memset(d, 0, bytes);
}

void combineWhiteness(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    std::memset(d, kAllOnes, bytes);
}

// d[i] = op(d[i], s[i]). The source of these is never the destination's
// memory: a bitmap copied onto itself is read through the row buffer.
template <class Op>
inline void combineBytes(std::uint8_t* __restrict d, const std::uint8_t* __restrict s,
                         std::size_t bytes, Op op) {
    std::size_t i = 0;
    for (; i + kVectorBlock <= bytes; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) d[k] = op(d[k], s[k]);
    }
    for (; i < bytes; ++i) d[i] = op(d[i], s[i]);
}

void combineDstInvert(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    std::size_t i = 0;
    for (; i + kVectorBlock <= bytes; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) d[k] = static_cast<std::uint8_t>(~d[k]);
    }
    for (; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(~d[i]);
}

void combineSrcCopy(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                    const RopTerms&) {
    std::memcpy(d, s, bytes);
}

void combineNotSrcCopy(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*,
                       std::size_t bytes, const RopTerms&) {
    combineBytes(d, s, bytes,
                 [](std::uint8_t, std::uint8_t sv) { return static_cast<std::uint8_t>(~sv); });
}

void combineSrcInvert(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*,
                      std::size_t bytes, const RopTerms&) {
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv ^ sv);
    });
}

void combineSrcAnd(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                   const RopTerms&) {
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv & sv);
    });
}

void combineSrcPaint(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                     const RopTerms&) {
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv | sv);
    });
}

void combinePatCopy(std::uint8_t* d, const std::uint8_t*, const std::uint8_t* p, std::size_t bytes,
                    const RopTerms&) {
    std::memcpy(d, p, bytes);
}

CombineRow pickCombine(std::uint8_t table) {
    switch (table) {
        case kTableBlackness:
            return combineBlackness;
        case kTableWhiteness:
            return combineWhiteness;
        case kTableDstInvert:
            return combineDstInvert;
        case kTableSrcCopy:
            return combineSrcCopy;
        case kTableNotSrcCopy:
            return combineNotSrcCopy;
        case kTableSrcInvert:
            return combineSrcInvert;
        case kTableSrcAnd:
            return combineSrcAnd;
        case kTableSrcPaint:
            return combineSrcPaint;
        case kTablePatCopy:
            return combinePatCopy;
        default:
            return combineGeneral;
    }
}

bool combineReadsPattern(std::uint8_t table, CombineRow combine) {
    return combine == combinePatCopy || (combine == combineGeneral && tableUsesPattern(table));
}

// The brush, always the default white one, as a destination row of `bytes`
// starting on a pixel boundary.
void fillPatternRow(std::uint8_t* row, std::size_t bytes, int dstBits) {
    std::memset(row, kAllOnes, bytes);
    if (dstBits == kBits32) {
        for (std::size_t i = kBytes32 - 1; i < bytes; i += kBytes32) row[i] = kUnusedByte;
    }
}

// ---------------------------------------------------------------------------
// Clipping, in 64 bits so that no origin plus extent can wrap.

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

// ---------------------------------------------------------------------------
// Nearest-neighbour stretching.

// The source index sampled by destination index i: the destination pixel's
// centre mapped into the source, rounded down.
inline std::int64_t sampleIndex(std::int64_t origin, std::int64_t i, std::int64_t srcExtent,
                                std::int64_t dstExtent) {
    return origin + ((i * 2 + 1) * srcExtent) / (2 * dstExtent);
}

using GatherRow = void (*)(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
                           const std::ptrdiff_t* offsets, std::size_t pixels);

template <int kSrcBytes, int kDstBytes>
void gatherRow(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
               const std::ptrdiff_t* offsets, std::size_t pixels) {
    std::uint8_t* d = dstRow + static_cast<std::ptrdiff_t>(x0) * kDstBytes;
    for (std::size_t i = 0; i < pixels; ++i, d += kDstBytes) {
        const std::uint8_t* s = srcRow + offsets[i];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        if constexpr (kDstBytes == kBytes32) {
            d[3] = kSrcBytes == kBytes32 ? s[3] : kUnusedByte;
        }
    }
}

template <int kSrcBytes>
void gatherRowToMono(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
                     const std::ptrdiff_t* offsets, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        putMonoBit(dstRow, x0 + static_cast<std::int64_t>(i), isWhite(srcRow + offsets[i]));
    }
}

GatherRow pickGather(int srcBits, int dstBits) {
    const bool src32 = srcBits == kBits32;
    switch (dstBits) {
        case kMonoBits:
            return src32 ? gatherRowToMono<kBytes32> : gatherRowToMono<kBytes24>;
        case kBits24:
            return src32 ? gatherRow<kBytes32, kBytes24> : gatherRow<kBytes24, kBytes24>;
        default:
            return src32 ? gatherRow<kBytes32, kBytes32> : gatherRow<kBytes24, kBytes32>;
    }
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

    Span across{x, x1, cx};
    Span down{y, y1, cy};
    normalise(across);
    normalise(down);
    const std::int64_t srcWidth = src ? src->width : 0;
    const std::int64_t srcHeight = src ? src->height : 0;
    clipSpan(across, dst.width, src ? &srcWidth : nullptr);
    clipSpan(down, dst.height, src ? &srcHeight : nullptr);
    if (across.length <= 0 || down.length <= 0) return true;

    // Everything now lies inside the bitmaps, so it fits an int.
    const auto dstX = static_cast<int>(across.dst);
    const auto srcX = static_cast<int>(across.src);
    const auto width = static_cast<std::size_t>(across.length);
    const auto dstY = static_cast<int>(down.dst);
    const auto srcY = static_cast<int>(down.src);
    const auto height = static_cast<int>(down.length);

    const int dstBits = dst.bitsPerPixel;
    const int srcBits = src ? src->bitsPerPixel : 0;
    const bool sameBitmap = src && src->top == dst.top;
    // Reading rows that a copy downwards would already have overwritten: go
    // from the bottom of the block up instead.
    const bool bottomRowFirst = sameBitmap && dstY > srcY;
    auto rowOf = [&](int i) { return bottomRowFirst ? height - 1 - i : i; };
    auto dstRowAt = [&](int r) {
        return dst.top + static_cast<std::ptrdiff_t>(dstY + r) * dst.stride;
    };
    auto srcRowAt = [&](int r) {
        return src->top + static_cast<std::ptrdiff_t>(srcY + r) * src->stride;
    };

    if (truthTable == kTableSrcCopy && dstBits != kMonoBits && srcBits != kMonoBits) {
        const CopyRow copy = pickCopyRow(srcBits, dstBits);
        const std::ptrdiff_t dstOffset =
            static_cast<std::ptrdiff_t>(dstX) * (dstBits / kBitsPerByte);
        const std::ptrdiff_t srcOffset =
            static_cast<std::ptrdiff_t>(srcX) * (srcBits / kBitsPerByte);
        for (int i = 0; i < height; ++i) {
            const int r = rowOf(i);
            copy(dstRowAt(r) + dstOffset, srcRowAt(r) + srcOffset, width);
        }
        return true;
    }

    const bool monoDst = dstBits == kMonoBits;
    const int phase = monoDst ? dstX % kBitsPerByte : 0;
    const std::ptrdiff_t dstOffset =
        monoDst ? dstX / kBitsPerByte
                : static_cast<std::ptrdiff_t>(dstX) * (dstBits / kBitsPerByte);
    const std::size_t rowBytes = monoDst ? (phase + width + kLastBitInByte) / kBitsPerByte
                                         : width * static_cast<std::size_t>(dstBits / kBitsPerByte);
    const auto firstMask = static_cast<std::uint8_t>(kAllOnes >> phase);
    const auto lastMask = static_cast<std::uint8_t>(
        kAllOnes << (kLastBitInByte - (phase + width - 1) % kBitsPerByte));

    const FetchRow fetch = src ? pickFetch(srcBits, dstBits, sameBitmap) : nullptr;
    const CombineRow combine = pickCombine(truthTable);
    const bool readsPattern = combineReadsPattern(truthTable, combine);
    const RopTerms terms = combine == combineGeneral ? ropTerms(truthTable) : RopTerms{};
    const std::ptrdiff_t srcOffset =
        src && !fetch ? static_cast<std::ptrdiff_t>(srcX) * (srcBits / kBitsPerByte) : 0;

    // One buffer for the whole call: the fetched source row, then the pattern.
    std::vector<std::uint8_t> work;
    try {
        work.resize((fetch ? rowBytes : 0) + (readsPattern ? rowBytes : 0));
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return false;
    }
    std::uint8_t* const fetched = fetch ? work.data() : nullptr;
    std::uint8_t* const pattern = readsPattern ? work.data() + (fetch ? rowBytes : 0) : nullptr;
    if (pattern) fillPatternRow(pattern, rowBytes, dstBits);

    for (int i = 0; i < height; ++i) {
        const int r = rowOf(i);
        std::uint8_t* d = dstRowAt(r) + dstOffset;
        const std::uint8_t* s = d;
        if (src) {
            if (fetch) {
                fetch(fetched, srcRowAt(r), srcX, width, phase);
                s = fetched;
            } else {
                s = srcRowAt(r) + srcOffset;
            }
        }
        const std::uint8_t first = d[0];
        const std::uint8_t last = d[rowBytes - 1];
        combine(d, s, pattern ? pattern : d, rowBytes, terms);
        if (monoDst) {
            // The kernel worked on whole bytes: put back the bits outside the block.
            if (rowBytes == 1) {
                const auto mask = static_cast<std::uint8_t>(firstMask & lastMask);
                d[0] = static_cast<std::uint8_t>((first & ~mask) | (d[0] & mask));
            } else {
                d[0] = static_cast<std::uint8_t>((first & ~firstMask) | (d[0] & firstMask));
                d[rowBytes - 1] =
                    static_cast<std::uint8_t>((last & ~lastMask) | (d[rowBytes - 1] & lastMask));
            }
        }
    }
    return true;
}

bool stretchBlock(const BitmapView& dst, int xDst, int yDst, int dxDst, int dyDst,
                  const SourcePixels& src, int xSrc, int ySrc, int dxSrc, int dySrc) {
    if (src.bitsPerPixel != kBits24 && src.bitsPerPixel != kBits32) return false;
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return true;
    if (dxDst == dxSrc && dyDst == dySrc) {
        return transferBlock(dst, xDst, yDst, dxDst, dyDst, &src, xSrc, ySrc, kTableSrcCopy);
    }

    // Sample positions grow with the destination index, so the columns whose
    // sample lies in the source are one run: find it once for every row.
    const int srcBytes = src.bitsPerPixel / kBitsPerByte;
    const std::int64_t columnBegin = std::max<std::int64_t>(0, -std::int64_t{xDst});
    const std::int64_t columnEnd = std::min<std::int64_t>(dxDst, std::int64_t{dst.width} - xDst);
    std::vector<std::ptrdiff_t> offsets;
    std::int64_t firstColumn = -1;
    try {
        offsets.reserve(
            static_cast<std::size_t>(std::max<std::int64_t>(0, columnEnd - columnBegin)));
        for (std::int64_t i = columnBegin; i < columnEnd; ++i) {
            const std::int64_t sx = sampleIndex(xSrc, i, dxSrc, dxDst);
            if (sx < 0 || sx >= src.width) continue;
            if (firstColumn < 0) firstColumn = i;
            offsets.push_back(static_cast<std::ptrdiff_t>(sx) * srcBytes);
        }
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return false;
    }
    if (offsets.empty()) return true;

    const GatherRow gather = pickGather(src.bitsPerPixel, dst.bitsPerPixel);
    const auto x0 = static_cast<int>(xDst + firstColumn);
    const bool monoDst = dst.bitsPerPixel == kMonoBits;
    const std::size_t runBytes =
        offsets.size() * static_cast<std::size_t>(dst.bitsPerPixel / kBitsPerByte);
    const std::ptrdiff_t runOffset =
        static_cast<std::ptrdiff_t>(x0) * (dst.bitsPerPixel / kBitsPerByte);

    const std::int64_t rowBegin = std::max<std::int64_t>(0, -std::int64_t{yDst});
    const std::int64_t rowEnd = std::min<std::int64_t>(dyDst, std::int64_t{dst.height} - yDst);
    const std::uint8_t* previousRow = nullptr;
    std::int64_t previousSample = -1;
    for (std::int64_t i = rowBegin; i < rowEnd; ++i) {
        const std::int64_t sy = sampleIndex(ySrc, i, dySrc, dyDst);
        if (sy < 0 || sy >= src.height) continue;
        std::uint8_t* dRow = dst.top + static_cast<std::ptrdiff_t>(yDst + i) * dst.stride;
        if (sy == previousSample && !monoDst) {
            // Enlarging repeats source rows: copy the row just made.
            std::memcpy(dRow + runOffset, previousRow + runOffset, runBytes);
        } else {
            gather(dRow, x0, src.top + static_cast<std::ptrdiff_t>(sy) * src.stride, offsets.data(),
                   offsets.size());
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
    const Bitmap* bitmap = handleTable().bitmap(handleValue(hBitmap));
    if (!bitmap) return false;
    view = bitmap->view;
    return true;
}

std::size_t liveObjectCount() { return handleTable().liveCount(); }

void packRow32To24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    convertRow32To24(dst, src, pixels);
}

}  // namespace hueframe::winapi::posix
