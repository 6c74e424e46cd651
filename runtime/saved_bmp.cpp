#include <hueframe/runtime/saved_bmp.h>

#include <algorithm>
#include <limits>

#include <hueframe/runtime/runtime.h>

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// The sizes build on each other in the order the class declares the members; reordering those
// would read unset values.
SavedBmp::SavedBmp(std::int32_t width, std::int32_t height, const std::string& path)
    : m_width(width),
      m_height(height),
      m_rowBytes(bmp::rowBytes(static_cast<std::uint64_t>(width), kBitsPerPixel)),
      m_imageBytes(m_rowBytes * static_cast<std::uint64_t>(height)),
      m_fileBytes(kHeaderBytes + m_imageBytes) {
    // The header's size fields hold 32 bits; this check keeps the casts in writeHeader from
    // cutting anything off.
    if (m_fileBytes > std::numeric_limits<std::uint32_t>::max())
        raiseError(err::kOutOfMemory, exeName(), "Out of memory: picture too large: " + path);
}

void SavedBmp::writeHeader(std::uint8_t* to) const noexcept {
    // The caller's buffer may be uninitialised, and header fields not set below must read 0.
    std::fill(to, to + kHeaderBytes, std::uint8_t{0});
    put16(to + bmp::kFileTypeAt, bmp::kFileType);
    put32(to + bmp::kFileSizeAt, static_cast<std::uint32_t>(m_fileBytes));
    put32(to + bmp::kPixelOffsetAt, kHeaderBytes);
    put32(to + bmp::kInfoSizeAt, bmp::kInfoHeaderSize);
    put32(to + bmp::kWidthAt, static_cast<std::uint32_t>(m_width));
    put32(to + bmp::kHeightAt, static_cast<std::uint32_t>(m_height));  // positive: bottom-up
    put16(to + bmp::kPlanesAt, 1);
    put16(to + bmp::kBitCountAt, kBitsPerPixel);
    put32(to + bmp::kCompressionAt, bmp::kRgb);
    put32(to + bmp::kImageSizeAt, static_cast<std::uint32_t>(m_imageBytes));
}

}  // namespace hueframe::runtime
