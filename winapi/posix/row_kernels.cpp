// The per-format row kernels and their tables: straight copies, fetches into
// the destination's format, stretching gathers and the pattern.
#include <hueframe/winapi/posix/row_kernels.h>

#include <bit>
#include <cstring>

#include <hueframe/winapi/posix/dib_engine.h>

namespace hueframe::winapi::posix {

namespace {

constexpr int kMonoBits = 1;
constexpr int kBits24 = 24;
constexpr int kBits32 = 32;
constexpr int kBytes24 = kBits24 / kBitsPerByte;
constexpr int kBytes32 = kBits32 / kBitsPerByte;
// The fourth byte of a 32-bit pixel: written as 0 whenever a colour is made.
constexpr std::uint8_t kUnusedByte = 0;
// Keeps the three colour bytes of a little-endian pixel word and clears the fourth.
constexpr std::uint32_t kColourMask = 0x00FFFFFF;

// ---------------------------------------------------------------------------
// Monochrome rows: the most significant bit of a byte is its leftmost pixel.

inline int monoBit(const std::uint8_t* row, std::int64_t x) {
    // Pixel 10 is in byte 1, shifted down by 7 - 2 = 5. Nothing checks x, so it must lie within
    // the row.
    return (row[x / kBitsPerByte] >> (kLastBitInByte - x % kBitsPerByte)) & 1;
}

// Changes one bit and keeps the other seven, so neighbouring pixels in the same byte survive. For
// pixel 10 the mask is 0x20.
inline void putMonoBit(std::uint8_t* row, std::int64_t x, int bit) {
    const auto mask = static_cast<std::uint8_t>(1u << (kLastBitInByte - x % kBitsPerByte));
    std::uint8_t& byte = row[x / kBitsPerByte];
    byte = static_cast<std::uint8_t>(bit ? byte | mask : byte & ~mask);
}

// Colour -> mono: the background colour (white) becomes 1, anything else 0.
inline int isWhite(const std::uint8_t* pixel) {
    // The AND is 0xFF only when all three bytes are. A fourth byte, if the format has one, is not
    // looked at.
    return (pixel[0] & pixel[1] & pixel[2]) == kAllOnes ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Straight copies.

void moveRow24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    // memmove, so source and destination may overlap when pixels move within one bitmap.
    std::memmove(dst, src, pixels * kBytes24);
}

// Copies the fourth byte as it stands, unlike the kernels that make a colour and write 0 there.
void moveRow32(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::memmove(dst, src, pixels * kBytes32);
}

// Two formats are two bitmaps, so these never overlap.
void convertRow24To32(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                      std::size_t pixels) {
    static_assert(std::endian::native == std::endian::little, "pixel words are little-endian");
    constexpr std::size_t kGroup = 4;  // four 24-bit pixels are three whole words
    std::size_t i = 0;
    // Each round reads exactly 12 bytes and writes 16, so neither row is touched past its last
    // pixel.
    for (; i + kGroup <= pixels; i += kGroup) {
        std::uint32_t in[3];
        std::memcpy(in, src + i * kBytes24, sizeof in);
        // Pixel 1 occupies bytes 3 to 5: byte 3 is the top of in[0], bytes 4 and 5 are the low
        // half of in[1]. The shift also brings in byte 6, which belongs to pixel 2, and the mask
        // drops it. The last pixel needs no mask, since its right shift brings in zeros.
        const std::uint32_t out[kGroup] = {
            in[0] & kColourMask,
            ((in[0] >> 24) | (in[1] << 8)) & kColourMask,
            ((in[1] >> 16) | (in[2] << 16)) & kColourMask,
            in[2] >> 8,
        };
        std::memcpy(dst + i * kBytes32, out, sizeof out);
    }
    // Up to three pixels are left: a row of 10 makes two groups and leaves 2.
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
    // Whole blocks first, with a fixed inner length that suits vector code, then the remaining
    // pixels one at a time.
    for (; i + kVectorBlock <= pixels; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) {
            copyPixel32To24(dst + k * kBytes24, src + k * kBytes32);
        }
    }
    for (; i < pixels; ++i) copyPixel32To24(dst + i * kBytes24, src + i * kBytes32);
}

// ---------------------------------------------------------------------------
// Fetches.

template <int kBytes>
void fetchSameFormat(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                     int /*phase*/) {
    // The column is widened before the multiplication, so the byte offset is not computed in int.
    // The phase is ignored because colour pixels start on whole bytes.
    std::memcpy(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes, pixels * kBytes);
}

void fetch24To32(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                 int /*phase*/) {
    // sx counts source pixels, so it is scaled by the source's 3 bytes; the output starts at the
    // front of the buffer.
    convertRow24To32(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes24, pixels);
}

void fetch32To24(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                 int /*phase*/) {
    convertRow32To24(buffer, srcRow + static_cast<std::ptrdiff_t>(sx) * kBytes32, pixels);
}

template <int kSrcBytes>
void fetchColourToMono(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                       int phase) {
    // Cleared first because the loop only ORs bits in. The phase is the bit position of the first
    // pixel: phase 3 with 10 pixels covers 13 bits, and (3 + 10 + 7) / 8 clears 2 bytes.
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
        // White in 32 bits is therefore FF FF FF 00, the same bytes that fillWhite32 writes.
        if constexpr (kDstBytes == kBytes32) d[3] = kUnusedByte;
    }
}

// Goes bit by bit, because the source column and the phase may sit at different positions within
// their bytes. Only ones are written, so the buffer is cleared first.
void fetchMonoToMono(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx, std::size_t pixels,
                     int phase) {
    std::memset(buffer, 0, (phase + pixels + kLastBitInByte) / kBitsPerByte);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (monoBit(srcRow, sx + static_cast<std::int64_t>(i))) {
            putMonoBit(buffer, static_cast<std::int64_t>(phase + i), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Gathers.

template <int kSrcBytes, int kDstBytes>
void gatherRow(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
               const std::ptrdiff_t* offsets, std::size_t pixels) {
    // x0 is a pixel column, but the offsets are in bytes from srcRow. Repeated offsets widen the
    // image and descending ones mirror it; this loop handles both alike.
    std::uint8_t* d = dstRow + static_cast<std::ptrdiff_t>(x0) * kDstBytes;
    for (std::size_t i = 0; i < pixels; ++i, d += kDstBytes) {
        const std::uint8_t* s = srcRow + offsets[i];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        if constexpr (kDstBytes == kBytes32) {
            // From 32 to 32 bits the fourth byte is carried over, just as in moveRow32; from 24
            // bits there is none to carry, so it becomes 0.
            d[3] = kSrcBytes == kBytes32 ? s[3] : kUnusedByte;
        }
    }
}

template <int kSrcBytes>
void gatherRowToMono(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
                     const std::ptrdiff_t* offsets, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        // Writes straight into the destination row, so nothing is cleared beforehand: putMonoBit
        // sets or clears each pixel and leaves the bits on either side of the run alone.
        putMonoBit(dstRow, x0 + static_cast<std::int64_t>(i), isWhite(srcRow + offsets[i]));
    }
}

// ---------------------------------------------------------------------------
// The pattern.

void fillWhiteBytes(std::uint8_t* row, std::size_t bytes) { std::memset(row, kAllOnes, bytes); }

// The row must start on a pixel boundary, as the second pass clears bytes 3, 7, 11 and so on.
void fillWhite32(std::uint8_t* row, std::size_t bytes) {
    std::memset(row, kAllOnes, bytes);
    for (std::size_t i = kBytes32 - 1; i < bytes; i += kBytes32) row[i] = kUnusedByte;
}

// ---------------------------------------------------------------------------
// The tables, each primitive in the order of the source formats: mono, 24, 32.

constexpr PixelFormat kMono{
    kMonoBits,
    kMonoFormat,
    false,
    {nullptr, nullptr, nullptr},
    {fetchMonoToMono, fetchColourToMono<kBytes24>, fetchColourToMono<kBytes32>},
    {nullptr, gatherRowToMono<kBytes24>, gatherRowToMono<kBytes32>},
    fillWhiteBytes,
};

// A column stands for a source format, so a kernel in the wrong place would read pixels of the
// wrong size. The null entries show that a mono source has no straight copy or gather here; its
// pixels come through the fetch.
constexpr PixelFormat kRgb24{
    kBits24,
    kFormat24,
    true,
    {nullptr, moveRow24, convertRow32To24},
    {fetchMonoToColour<kBytes24>, fetchSameFormat<kBytes24>, fetch32To24},
    {nullptr, gatherRow<kBytes24, kBytes24>, gatherRow<kBytes32, kBytes24>},
    fillWhiteBytes,
};

// Same columns as above, with the widening and same-size kernels changing places. The white fill
// differs too, since the unused byte has to stay 0.
constexpr PixelFormat kRgb32{
    kBits32,
    kFormat32,
    true,
    {nullptr, convertRow24To32, moveRow32},
    {fetchMonoToColour<kBytes32>, fetch24To32, fetchSameFormat<kBytes32>},
    {nullptr, gatherRow<kBytes24, kBytes32>, gatherRow<kBytes32, kBytes32>},
    fillWhite32,
};

}  // namespace

// Any depth other than 1 or 24 gets the 32-bit format. That suits bitmaps from makeBitmap, which
// accepts just 1, 24 and 32. The result refers to a constant, so it can be kept.
const PixelFormat& pixelFormat(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case kMonoBits:
            return kMono;
        case kBits24:
            return kRgb24;
        default:
            return kRgb32;
    }
}

// Makes the file-local conversion callable from elsewhere. Its __restrict rule applies here too:
// dst and src must not overlap, so a row cannot be packed in place.
void packRow32To24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    convertRow32To24(dst, src, pixels);
}

}  // namespace hueframe::winapi::posix
