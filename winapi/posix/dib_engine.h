// What the rest of the Linux platform layer (picture loading and saving, leak
// checks in tests) needs of the in-memory GDI beyond the Win32 calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hueframe/winapi/types.h>

namespace hueframe::winapi::posix {

// Pixel rows, described once: rows of `stride` bytes starting at the top row
// of the picture. A bottom-up picture has a negative stride.
template <class Byte>
struct PixelRows {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // 1, 24 or 32
    Byte* top = nullptr;
    std::ptrdiff_t stride = 0;

    Byte* row(int y) const { return top + static_cast<std::ptrdiff_t>(y) * stride; }
};

// One bitmap's pixels.
using BitmapView = PixelRows<std::uint8_t>;

// Pixel memory of width x height at bitsPerPixel (1, 24, 32), top-down rows
// padded to 4 bytes, zero-filled. 0 when the size is not positive or the memory
// would exceed 2^31 - 1 bytes or cannot be had.
HBITMAP createBitmap(int width, int height, int bitsPerPixel);

// Describes a live bitmap's pixels; false for a stale or foreign handle.
bool viewBitmap(HBITMAP hBitmap, BitmapView& view);

// One row of 32-bit pixels as 24-bit blue, green, red, the unused byte
// dropped, through the block transfers' vector kernels. The rows must not
// overlap.
void packRow32To24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);

// How many device contexts, bitmaps and DrawDib contexts are alive, stock
// objects and the screen not counted. Tests use it as a leak check.
std::size_t liveObjectCount();

}  // namespace hueframe::winapi::posix
