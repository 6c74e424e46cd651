// The block transfers of the in-memory GDI, over bitmap descriptions only:
// the Win32 calls resolve their handles and hand the pixels in here.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/types.h>

namespace hueframe::winapi::posix {

// Pixels that are only read: a bitmap or a caller's packed DIB.
using SourcePixels = PixelRows<const std::uint8_t>;

inline SourcePixels sourceOf(const BitmapView& view) {
    return {view.width, view.height, view.bitsPerPixel, view.top, view.stride};
}

// A ROP3 code's truth table, indexed by (pattern << 2) | (source << 1) | destination.
inline constexpr std::uint8_t truthTableOf(DWORD rop) {
    return static_cast<std::uint8_t>((rop >> 16) & 0xFF);
}
inline constexpr bool tableUsesSource(std::uint8_t t) { return (((t >> 2) ^ t) & 0x33) != 0; }
inline constexpr bool tableUsesPattern(std::uint8_t t) { return (((t >> 4) ^ t) & 0x0F) != 0; }

// Combines the block (x, y, cx, cy) of dst, in top-down coordinates, with the
// block at (x1, y1) of src and the white pattern through the truth table.
// Negative extents move the origin of both blocks; the block is clipped against
// dst and, when the table reads the source, against src. src may be null when
// it does not. False for a table that reads a null src, or when working memory
// cannot be had.
bool transferBlock(const BitmapView& dst, int x, int y, int cx, int cy, const SourcePixels* src,
                   int x1, int y1, std::uint8_t truthTable);

// Copies the block (xSrc, ySrc, dxSrc, dySrc) of a 24- or 32-bit src onto
// (xDst, yDst, dxDst, dyDst) of dst, nearest neighbour when the sizes differ,
// drawing only the destination pixels that lie in dst and whose sample lies in
// src. Extents must be positive. False for a monochrome src or when working
// memory cannot be had.
bool stretchBlock(const BitmapView& dst, int xDst, int yDst, int dxDst, int dyDst,
                  const SourcePixels& src, int xSrc, int ySrc, int dxSrc, int dySrc);

}  // namespace hueframe::winapi::posix
