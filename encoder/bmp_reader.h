// Reading the BMP the converter hands us: uncompressed 24- and 32-bit
// pictures only. The file is treated as hostile: every size and offset is
// checked in 64-bit arithmetic before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if !defined(_WIN32)
#include "platform/posix/bulk_memory.h"
#endif

#include "input_file.h"
#include "kesto_status.h"
#include "pixel_rows.h"

namespace kesto {

// Pixel memory we are prepared to hold.
inline constexpr std::uint64_t kMaxPixelBytes = 0x7fffffff;

// What the pixel rows are read into. On Linux a block of half a megabyte or
// more is a mapping of its own with huge pages, which the read faults in 2 MB
// at a time: a fresh megabyte of 4 KB pages costs 256 faults, more time than
// reading it from the page cache.
#if defined(_WIN32)
using PixelBuffer = std::unique_ptr<std::uint8_t[]>;
#else
using PixelBuffer = platform::posix::BulkMemory;
#endif

// Where the pixels are and how they are laid out, as found in the headers.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // always positive; see topDown
    bool topDown = false;
    std::int32_t bytesPerPixel = 0;  // 3: B, G, R; 4: B, G, R, unused
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowStride = 0;   // rows are padded to 4 bytes in the file
    std::uint64_t pixelBytes = 0;  // up to the end of the last row's pixels
};

// Parses and validates the headers against the file's size. Allocates
// nothing. A side longer than maxSide is kTooLarge, like pixel data over
// kMaxPixelBytes: both are refused before the offsets are looked at, so a
// huge picture claimed by a tiny file reads as too large.
Status readBmpLayout(InputFile& file, std::int32_t maxSide, BmpLayout& layout) noexcept;

// Reads the pixel rows of a validated layout in one go into pixels and
// describes them, top row first, in view.
Status readBmpPixels(InputFile& file, const BmpLayout& layout, PixelBuffer& pixels,
                     PixelView& view) noexcept;

}  // namespace kesto
