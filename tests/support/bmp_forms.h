// BMP files of the forms beyond plain palette and 24 / 32-bit rows: RLE8 and
// RLE4 streams, 16-bit 5-5-5 pixels and bit fields with any masks. Written by
// hand from the format's published layout and needing no library, so that the
// Windows tests can write the same files as the Linux ones.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bmp_layout.h"
#include "tests/support/files.h"

namespace fixtures {

inline constexpr std::uint32_t kBmpRgb = hueframe::base::bmp::kRgb;
inline constexpr std::uint32_t kBmpRle8 = hueframe::base::bmp::kRle8;
inline constexpr std::uint32_t kBmpRle4 = hueframe::base::bmp::kRle4;
inline constexpr std::uint32_t kBmpBitfields = hueframe::base::bmp::kBitfields;

struct BmpForm {
    int width = 0;
    int height = 0;  // positive; topDown writes it negated
    bool topDown = false;
    int bitsPerPixel = 8;
    std::uint32_t compression = kBmpRgb;
    int headerSize = 40;  // 40, 52, 56, 108 or 124
    // Red, green, blue (and alpha, in headers of 56 bytes and more): after a
    // 40-byte header only with BI_BITFIELDS, inside larger headers always.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, its size in biClrUsed
    Bytes pixelData;                     // the rows or the stream, as stored
};

// The whole file: headers, masks, palette, then pixelData.
Bytes encodeBmpForm(const BmpForm& form);

// 16-, 24- or 32-bit pixel values (0xRRGGBB at 24 and 32 bits), top row
// first, laid out as rows in the file: bottom-up unless topDown, each row
// padded to 4 bytes.
Bytes packedRows(const std::vector<std::uint32_t>& values, int width, int height, int bitsPerPixel,
                 bool topDown = false);

// An RLE8 or RLE4 stream, written op by op. Indices of RLE4 are 0..15.
class RleStream {
public:
    explicit RleStream(int bitsPerPixel) : m_bitsPerPixel(bitsPerPixel) {}
    // `count` pixels (1..255) of one index; for RLE4 alternating two.
    RleStream& run(int count, std::uint8_t index, std::uint8_t second);
    RleStream& run(int count, std::uint8_t index) { return run(count, index, index); }
    // 3..255 pixels stored one by one, padded to a 16-bit boundary.
    RleStream& absolute(const std::vector<std::uint8_t>& indices);
    RleStream& endOfLine();
    RleStream& endOfBitmap();
    RleStream& delta(int right, int up);
    RleStream& bytes(const Bytes& raw);
    const Bytes& data() const { return m_data; }

private:
    int m_bitsPerPixel;
    Bytes m_data;
};

// Indices (top row first) as a plain encoder stores them: each row from the
// bottom one up as runs where pixels repeat, absolute runs otherwise, each
// row ended by an end of line and the last by the end of the bitmap.
Bytes rleEncode(const std::vector<std::uint8_t>& indices, int width, int height, int bitsPerPixel);

}  // namespace fixtures
