#include "pixel_rows.h"

namespace kesto {

namespace {

// Byte order of a BMP pixel.
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;

// Branch-free over the row so the compiler can vectorise it; the caller
// stops at the first row that is not grey.
template <int kBytesPerPixel>
bool rowIsGrey(const std::uint8_t* row, std::int32_t width) noexcept {
    unsigned difference = 0;
    for (std::int32_t x = 0; x < width; ++x, row += kBytesPerPixel)
        difference |= static_cast<unsigned>(row[kBlue] ^ row[kGreen]) |
                      static_cast<unsigned>(row[kGreen] ^ row[kRed]);
    return difference == 0;
}

template <int kBytesPerPixel>
bool allRowsGrey(const PixelView& view) noexcept {
    for (std::int32_t y = 0; y < view.height; ++y)
        if (!rowIsGrey<kBytesPerPixel>(view.row(y), view.width)) return false;
    return true;
}

template <int kBytesPerPixel>
void greyRowOf(const std::uint8_t* source, std::int32_t width, std::uint8_t* destination) noexcept {
    for (std::int32_t x = 0; x < width; ++x, source += kBytesPerPixel)
        destination[x] = source[kGreen];
}

}  // namespace

bool pictureIsGrey(const PixelView& view) noexcept {
    return view.bytesPerPixel == 4 ? allRowsGrey<4>(view) : allRowsGrey<3>(view);
}

void greyRow(const std::uint8_t* source, std::int32_t bytesPerPixel, std::int32_t width,
             std::uint8_t* destination) noexcept {
    if (bytesPerPixel == 4)
        greyRowOf<4>(source, width, destination);
    else
        greyRowOf<3>(source, width, destination);
}

}  // namespace kesto
