// The BMP file layout, from its published form: the offsets and values every
// writer and reader of ours uses. All numbers in a file are little-endian;
// offsets are from the start of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmp {

// The 14-byte file header.
inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::uint16_t kFileType = 0x4D42;  // "BM"
inline constexpr std::size_t kFileTypeAt = 0;       // 16-bit
inline constexpr std::size_t kFileSizeAt = 2;       // 32-bit: the whole file
inline constexpr std::size_t kReservedAt = 6;       // 2 x 16-bit, 0
inline constexpr std::size_t kPixelOffsetAt = 10;   // 32-bit: where the rows start

// The image header that follows it: BITMAPINFOHEADER (40 bytes) and the
// longer ones that extend it, or the 12-byte BITMAPCOREHEADER.
inline constexpr std::size_t kInfoAt = kFileHeaderSize;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::size_t kInfoSizeAt = 14;     // 32-bit: the header's own size
inline constexpr std::size_t kWidthAt = 18;        // 32-bit signed (core: 16-bit)
inline constexpr std::size_t kHeightAt = 22;       // 32-bit signed; negative: top-down
inline constexpr std::size_t kCoreHeightAt = 20;   // 16-bit, in the core header
inline constexpr std::size_t kPlanesAt = 26;       // 16-bit, 1
inline constexpr std::size_t kBitCountAt = 28;     // 16-bit
inline constexpr std::size_t kCompressionAt = 30;  // 32-bit
inline constexpr std::size_t kImageSizeAt = 34;    // 32-bit
inline constexpr std::size_t kColoursUsedAt = 46;  // 32-bit
inline constexpr std::size_t kMasksAt = 54;        // red, green, blue (and alpha) masks
inline constexpr std::size_t kInfoEndAt = kFileHeaderSize + kInfoHeaderSize;  // 54

// biCompression.
inline constexpr std::uint32_t kRgb = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitfields = 3;

// Rows are padded to whole 32-bit words.
inline constexpr std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace bmp
