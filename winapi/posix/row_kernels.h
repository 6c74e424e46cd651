// The row kernels of the in-memory GDI as one table of primitives per pixel
// format, the format of the destination, each primitive by the source's
// format. A transfer looks its kernels up once, before its row loop; they work
// on rows already clipped and never check bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::winapi::posix {

inline constexpr int kBitsPerByte = 8;
inline constexpr int kLastBitInByte = kBitsPerByte - 1;
inline constexpr std::uint8_t kAllOnes = 0xFF;
// Fixed-size inner blocks: the optimiser of the default build only vectorises
// loops whose trip count it knows.
inline constexpr std::size_t kVectorBlock = 16;

// The formats a bitmap may have, as indices into the tables.
inline constexpr int kMonoFormat = 0;
inline constexpr int kFormat24 = 1;
inline constexpr int kFormat32 = 2;
inline constexpr int kFormatCount = 3;

// A straight row copy of SRCCOPY, from source memory into the destination.
using CopyRow = void (*)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);

// One source row from pixel `sx` on, brought into the destination's format in
// a row buffer. For a mono destination the buffer's bits start at `phase`, the
// bit position of the block's first pixel within its destination byte, so
// that the buffer lines up byte for byte with the destination.
using FetchRow = void (*)(std::uint8_t* buffer, const std::uint8_t* srcRow, int sx,
                          std::size_t pixels, int phase);

// Nearest-neighbour stretching: destination pixels x0 on from the source
// pixels at `offsets` (bytes into the source row).
using GatherRow = void (*)(std::uint8_t* dstRow, int x0, const std::uint8_t* srcRow,
                           const std::ptrdiff_t* offsets, std::size_t pixels);

// The brush, always the default white one, as `bytes` of a row starting on a
// pixel boundary.
using FillRow = void (*)(std::uint8_t* row, std::size_t bytes);

struct PixelFormat {
    int bitsPerPixel;
    int index;
    // Whether every pixel starts on a byte, as in every colour format.
    bool wholeBytes;
    // Null where a side is monochrome: such copies go through a fetch.
    CopyRow copyFrom[kFormatCount];
    FetchRow fetchFrom[kFormatCount];
    // Null for a monochrome source, which is never stretched.
    GatherRow gatherFrom[kFormatCount];
    FillRow fillPattern;

    // Where pixel x starts in a row: for a mono row the byte that holds it.
    std::ptrdiff_t offsetOf(int x) const {
        return wholeBytes ? static_cast<std::ptrdiff_t>(x) * (bitsPerPixel / kBitsPerByte)
                          : x / kBitsPerByte;
    }
};

// The table of a format of 1, 24 or 32 bits a pixel, every bitmap's; for any
// other, that of 32 bits.
const PixelFormat& pixelFormat(int bitsPerPixel);

}  // namespace hueframe::winapi::posix
