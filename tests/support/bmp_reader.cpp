/*
 * Reads uncompressed BMP files back into top-down RGB pictures and computes the grey canvas that a
 * converted picture is compared with. The two halves are independent, sharing only the Rgb type.
 */
#include "tests/support/bmp_reader.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "base/bmp_layout.h"
#include "tests/support/bytes.h"

namespace bmp = hueframe::base::bmp;

namespace fixtures {

// The length test comes first, so the header reads that follow stay in bounds. Header size and
// image size are reported as stored, not checked, which leaves judging them to the caller.
std::optional<BmpFile> readBmp(const Bytes& bytes) {
    if (bytes.size() < bmp::kInfoEndAt || little16(bytes, bmp::kFileTypeAt) != bmp::kFileType)
        return std::nullopt;
    BmpFile file;
    file.fileSize = little32(bytes, bmp::kFileSizeAt);
    file.pixelOffset = little32(bytes, bmp::kPixelOffsetAt);
    file.headerSize = little32(bytes, bmp::kInfoSizeAt);
    file.width = static_cast<std::int32_t>(little32(bytes, bmp::kWidthAt));
    file.height = static_cast<std::int32_t>(little32(bytes, bmp::kHeightAt));
    file.bitsPerPixel = little16(bytes, bmp::kBitCountAt);
    file.compression = little32(bytes, bmp::kCompressionAt);
    file.imageSize = little32(bytes, bmp::kImageSizeAt);
    if (file.compression != bmp::kRgb || (file.bitsPerPixel != 24 && file.bitsPerPixel != 32) ||
        file.width < 0 || file.height == 0)
        return std::nullopt;
    // Widened before taking the absolute value, because that of -2^31 does not fit in 32 bits.
    const std::int64_t rows = std::abs(std::int64_t{file.height});
    const std::int64_t bytesPerPixel = file.bitsPerPixel / 8;
    const auto stride = static_cast<std::int64_t>(bmp::rowBytes(
        static_cast<std::uint64_t>(file.width), static_cast<std::uint64_t>(file.bitsPerPixel)));
    if (file.pixelOffset + stride * rows > static_cast<std::int64_t>(bytes.size()))
        return std::nullopt;
    file.picture = Rgb(file.width, static_cast<int>(rows));
    for (std::int64_t y = 0; y < rows; ++y) {
        // A positive height means the last stored row is the top one.
        const std::int64_t fileRow = file.height > 0 ? rows - 1 - y : y;
        const std::uint8_t* src = bytes.data() + file.pixelOffset + fileRow * stride;
        for (int x = 0; x < file.width; ++x, src += bytesPerPixel) {
            std::uint8_t* px = file.picture.at(x, static_cast<int>(y));
            // File order is blue, green, red; a fourth byte is skipped.
            px[0] = src[2];
            px[1] = src[1];
            px[2] = src[0];
        }
    }
    return file;
}

// The weights add up to 1000, so white stays 255. Ties follow the default rounding mode: (1, 0,
// 18) gives 1.5 and becomes 2, (3, 0, 54) gives 4.5 and becomes 4.
std::uint8_t greyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const double sum = 707.0 * g + 222.0 * r + 71.0 * b;
    return static_cast<std::uint8_t>(std::nearbyint(sum / 1000.0));
}

Rgb expectedCanvas(const Rgb& input) {
    constexpr int kWidth = 629;
    constexpr int kHeight = 561;
    Rgb canvas(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = canvas.at(x, y);
            // Input beyond 629 x 561 is cut off, not scaled.
            if (x < input.width && y < input.height) {
                const std::uint8_t* in = input.at(x, y);
                px[0] = px[1] = px[2] = greyOf(in[0], in[1], in[2]);
            } else {
                px[0] = 3;
                px[1] = 0;
                px[2] = 99;
            }
        }
    return canvas;
}

}  // namespace fixtures
