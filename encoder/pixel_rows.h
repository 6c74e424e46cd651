// Rows of BMP pixels in memory and the per-row kernels that run over them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::encoder {

// A picture of B, G, R (and, with 4 bytes per pixel, one unused byte) rows.
// stride is negative when the rows are stored bottom-up.
struct PixelView {
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerPixel = 0;

    const std::uint8_t* row(std::int32_t y) const noexcept { return top + stride * y; }
};

// True when R = G = B in every pixel; the unused byte does not count.
bool pictureIsGrey(const PixelView& view) noexcept;

// One grey sample per pixel, from a row of a picture that pictureIsGrey accepted.
void greyRow(const std::uint8_t* source, std::int32_t bytesPerPixel, std::int32_t width,
             std::uint8_t* destination) noexcept;

}  // namespace hueframe::encoder
