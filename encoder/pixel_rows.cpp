#include "pixel_rows.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTO_GREY_CHECK_SSE2 1
#endif

namespace hueframe::encoder {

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

#ifdef KESTO_GREY_CHECK_SSE2
// A pixel is grey when each of its first two bytes equals the byte after it:
// the row XORed with itself one byte on is zero at those places. Sixteen
// bytes a load, masked to the places that count; every load of a step ends at
// least one byte before the row does, and what is left goes to the scalar
// check. Returns the pixels checked and whether they were all grey.
inline __m128i placesThatCount(int firstPlace, int bytesPerPixel) noexcept {
    alignas(16) std::uint8_t mask[16];
    for (int i = 0; i < 16; ++i) mask[i] = (firstPlace + i) % bytesPerPixel < 2 ? 0xFF : 0x00;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

inline __m128i differences(const std::uint8_t* p) noexcept {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
}

template <int kBytesPerPixel>
std::int32_t wideRowIsGrey(const std::uint8_t* row, std::int32_t width, bool& grey) noexcept {
    // 48 bytes (16 pixels of 3 bytes, 12 of 4) repeat the mask pattern.
    constexpr std::int32_t kStepBytes = 48;
    constexpr std::int32_t kStepPixels = kStepBytes / kBytesPerPixel;
    static const __m128i mask0 = placesThatCount(0, kBytesPerPixel);
    static const __m128i mask1 = placesThatCount(16, kBytesPerPixel);
    static const __m128i mask2 = placesThatCount(32, kBytesPerPixel);
    const std::int64_t rowBytes = std::int64_t{width} * kBytesPerPixel;
    __m128i any = _mm_setzero_si128();
    std::int32_t done = 0;
    for (; std::int64_t{done + kStepPixels} * kBytesPerPixel + 1 <= rowBytes; done += kStepPixels) {
        const std::uint8_t* p = row + std::int64_t{done} * kBytesPerPixel;
        any = _mm_or_si128(any, _mm_and_si128(differences(p), mask0));
        any = _mm_or_si128(any, _mm_and_si128(differences(p + 16), mask1));
        any = _mm_or_si128(any, _mm_and_si128(differences(p + 32), mask2));
    }
    grey = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
    return done;
}
#endif

template <int kBytesPerPixel>
bool allRowsGrey(const PixelView& view) noexcept {
    for (std::int32_t y = 0; y < view.height; ++y) {
        const std::uint8_t* row = view.row(y);
        std::int32_t done = 0;
#ifdef KESTO_GREY_CHECK_SSE2
        bool grey = true;
        done = wideRowIsGrey<kBytesPerPixel>(row, view.width, grey);
        if (!grey) return false;
#endif
        if (!rowIsGrey<kBytesPerPixel>(row + std::int64_t{done} * kBytesPerPixel,
                                       view.width - done))
            return false;
    }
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

}  // namespace hueframe::encoder
