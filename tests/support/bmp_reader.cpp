#include "tests/support/bmp_reader.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace fixtures {

namespace {
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
}  // namespace

std::optional<BmpFile> readBmp(const Bytes& bytes) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    BmpFile file;
    file.fileSize = u32(bytes, 2);
    file.pixelOffset = u32(bytes, 10);
    file.headerSize = u32(bytes, 14);
    file.width = static_cast<std::int32_t>(u32(bytes, 18));
    file.height = static_cast<std::int32_t>(u32(bytes, 22));
    file.bitsPerPixel = u16(bytes, 28);
    file.compression = u32(bytes, 30);
    file.imageSize = u32(bytes, 34);
    if (file.compression != 0 || (file.bitsPerPixel != 24 && file.bitsPerPixel != 32) ||
        file.width < 0 || file.height == 0)
        return std::nullopt;
    const std::int64_t rows = std::abs(std::int64_t{file.height});
    const std::int64_t bytesPerPixel = file.bitsPerPixel / 8;
    const std::int64_t stride = (file.width * bytesPerPixel + 3) / 4 * 4;
    if (file.pixelOffset + stride * rows > static_cast<std::int64_t>(bytes.size()))
        return std::nullopt;
    file.picture = Rgb(file.width, static_cast<int>(rows));
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::int64_t fileRow = file.height > 0 ? rows - 1 - y : y;
        const std::uint8_t* src = bytes.data() + file.pixelOffset + fileRow * stride;
        for (int x = 0; x < file.width; ++x, src += bytesPerPixel) {
            std::uint8_t* px = file.picture.at(x, static_cast<int>(y));
            px[0] = src[2];
            px[1] = src[1];
            px[2] = src[0];
        }
    }
    return file;
}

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
