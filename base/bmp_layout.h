// The BMP file layout, from its published form: the offsets and values every
// writer and reader of ours uses. All numbers in a file are little-endian;
// offsets are from the start of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::base::bmp {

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

// The core header's other fields, 16-bit like its sides.
inline constexpr std::size_t kCorePlanesAt = 22;  // 1
inline constexpr std::size_t kCoreBitCountAt = 24;

// The longer image headers: each adds fields at the end of the one before.
inline constexpr std::uint32_t kV2HeaderSize = 52;   // the red, green and blue masks
inline constexpr std::uint32_t kV3HeaderSize = 56;   // and the alpha mask
inline constexpr std::uint32_t kV4HeaderSize = 108;  // and the colour space
inline constexpr std::uint32_t kV5HeaderSize = 124;  // and the rendering intent, the profile

// Each mask is 32-bit. With BI_BITFIELDS and a 40-byte header the three
// colour masks follow the header, at the offset where the longer headers
// hold them.
inline constexpr std::size_t kMaskSize = 4;
inline constexpr std::size_t kTrailingMasksSize = 3 * kMaskSize;

// Palette entries follow the header (and trailing masks): blue, green, red
// and a reserved byte; with the core header blue, green, red.
inline constexpr std::size_t kRgbQuadSize = 4;
inline constexpr std::size_t kRgbTripleSize = 3;

// biCompression.
inline constexpr std::uint32_t kRgb = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitfields = 3;

// The masks BI_RGB pixels stand for: 5-5-5 at 16 bits, the top bit unused;
// a byte each at 32 bits (with BI_BITFIELDS, the usual masks).
inline constexpr std::uint32_t kRgb555RedMask = 0x7C00;
inline constexpr std::uint32_t kRgb555GreenMask = 0x03E0;
inline constexpr std::uint32_t kRgb555BlueMask = 0x001F;
inline constexpr std::uint32_t kRgb888RedMask = 0x00FF0000;
inline constexpr std::uint32_t kRgb888GreenMask = 0x0000FF00;
inline constexpr std::uint32_t kRgb888BlueMask = 0x000000FF;

// RLE8 and RLE4 streams: a count byte, then an index byte (RLE4: two,
// alternating). A count of 0 is an escape, and the byte after it says which:
// the end of a row, the end of the bitmap, a move (then right, up: two
// bytes), or from kRleFirstAbsolute on an absolute run of that many indices,
// padded to kRleAlignment bytes.
inline constexpr std::uint8_t kRleEscape = 0;
inline constexpr std::uint8_t kRleEndOfLine = 0;
inline constexpr std::uint8_t kRleEndOfBitmap = 1;
inline constexpr std::uint8_t kRleDelta = 2;
inline constexpr std::uint8_t kRleFirstAbsolute = 3;
inline constexpr std::size_t kRleAlignment = 2;

// Rows are padded to whole 32-bit words.
inline constexpr std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace hueframe::base::bmp
