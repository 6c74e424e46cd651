/*
 * Finds a picture's width and height in its raw bytes without decoding it. The leading signature
 * selects the format: PNG, GIF and BMP keep their sides at fixed places, while a JPEG's segments
 * must be walked to its frame header. The integer readers do no bounds checks, so the code that
 * calls them tests the length first. Sides are passed on as stated, zero included, and stay
 * untouched when the answer is false.
 */
#include <hueframe/runtime/win32/picture_header.h>

#include <cstdlib>
#include <cstring>

#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime::win32 {

namespace {

// Where the pictures' headers state their sides.
constexpr std::size_t kJpegFirstSegment = 2;
constexpr std::uint8_t kJpegMarker = 0xFF;
constexpr std::uint8_t kJpegStartOfScan = 0xDA;
// Two marker bytes, two length bytes and one precision byte come first.
constexpr std::size_t kJpegSofHeightAt = 5;  // from the marker
constexpr std::size_t kJpegSofWidthAt = 7;
// Follows the 8-byte signature and the first chunk's 4-byte length and 4-byte type.
constexpr std::size_t kPngWidthAt = 16;
constexpr std::size_t kPngHeightAt = 20;
constexpr std::size_t kGifWidthAt = 6;
constexpr std::size_t kGifHeightAt = 8;

// The caller must ensure that at + 2 bytes exist. Bytes 02 80 give 640.
std::uint32_t big16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}
std::uint32_t big32(std::span<const std::uint8_t> b, std::size_t at) {
    return big16(b, at) << 16 | big16(b, at + 2);
}
// Low byte first: 80 02 gives 640.
std::uint32_t little16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint32_t little32(std::span<const std::uint8_t> b, std::size_t at) {
    return little16(b, at + 2) << 16 | little16(b, at);
}

bool startsWith(std::span<const std::uint8_t> b, const char* magic, std::size_t length) {
    return b.size() >= length && std::memcmp(b.data(), magic, length) == 0;
}

// A JPEG's sides, from its frame header: the first SOF before the first scan.
bool jpegSides(std::span<const std::uint8_t> b, std::uint64_t& width, std::uint64_t& height) {
    // Four bytes cover a marker and its segment length.
    for (std::size_t at = kJpegFirstSegment; at + 4 <= b.size();) {
        if (b[at] != kJpegMarker) return false;
        const std::uint8_t marker = b[at + 1];
        // Moves one byte only, since the second 0xFF may itself begin the marker.
        if (marker == kJpegMarker) {  // fill byte
            ++at;
            continue;
        }
        // Compressed data follows a scan header, so segments can no longer be stepped over.
        if (marker == kJpegStartOfScan) return false;
        // SOF0 to SOF15, but DHT, JPG and DAC are no frame headers.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + kJpegSofWidthAt + 2 > b.size()) return false;
            height = big16(b, at + kJpegSofHeightAt);
            width = big16(b, at + kJpegSofWidthAt);
            return true;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // leads to 20. The step is at least 2, so the loop ends.
        at += 2 + big16(b, at + 2);
    }
    return false;
}

}  // namespace

bool statedSides(std::span<const std::uint8_t> b, std::uint64_t& width, std::uint64_t& height) {
    if (startsWith(b, "\xFF\xD8", 2)) return jpegSides(b, width, height);
    if (startsWith(b, "\x89PNG\r\n\x1A\n", 8) && b.size() >= kPngHeightAt + 4) {
        width = big32(b, kPngWidthAt);
        height = big32(b, kPngHeightAt);
        return true;
    }
    if ((startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6)) &&
        b.size() >= kGifHeightAt + 2) {
        width = little16(b, kGifWidthAt);
        height = little16(b, kGifHeightAt);
        return true;
    }
    // This length also covers the shorter core header's fields.
    if (b.size() >= bmp::kHeightAt + 4 && little16(b, bmp::kFileTypeAt) == bmp::kFileType) {
        // A core header holds 16-bit sides; the later headers hold signed 32-bit ones.
        if (little32(b, bmp::kInfoSizeAt) == bmp::kCoreHeaderSize) {
            width = little16(b, bmp::kWidthAt);
            height = little16(b, bmp::kCoreHeightAt);
            return true;
        }
        const auto signedWidth = static_cast<std::int32_t>(little32(b, bmp::kWidthAt));
        const auto signedHeight = static_cast<std::int32_t>(little32(b, bmp::kHeightAt));
        // A negative width becomes 0, which checkPictureMemory leaves to the loaders.
        width = signedWidth < 0 ? 0 : static_cast<std::uint64_t>(signedWidth);
        // Negative for top-down rows.
        height = static_cast<std::uint64_t>(std::abs(std::int64_t{signedHeight}));
        return true;
    }
    return false;
}

}  // namespace hueframe::runtime::win32
