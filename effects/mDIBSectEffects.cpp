#include "effects/mDIBSectEffects.h"

#include <algorithm>

namespace mDIBSectEffects {

namespace {
constexpr std::uint32_t kWeightRed = 222;
constexpr std::uint32_t kWeightGreen = 707;
constexpr std::uint32_t kWeightBlue = 71;
constexpr std::uint32_t kWeightSum = 1000;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == kWeightSum);
constexpr std::uint32_t kHalf = kWeightSum / 2;

// A view of a surface's pixel memory as rows of bytes. It borrows the memory:
// nothing is allocated, copied or freed through it.
struct RowView {
    std::uint8_t* bits;
    std::ptrdiff_t stride;
    std::int64_t rows;
};

RowView viewOf(const cDIBSection& surface) {
    return {surface.DIBSectionBitsPtr(), surface.BytesPerScanLine(), surface.Height()};
}

// Sum / 1000 rounded to nearest, ties to even, without a division: the sum
// is below 2^18, so q = ((sum >> 3) * 33555) >> 22 is floor(sum / 1000)
// exactly for every sum the weights can make (checked over all of them by the
// tests), and stays within 32 bits.
inline std::uint32_t roundedGrey(std::uint32_t sum) {
    const std::uint32_t q = ((sum >> 3) * 33555u) >> 22;
    const std::uint32_t r = sum - q * kWeightSum;
    return q + ((r > kHalf) | ((r == kHalf) & q));
}
}  // namespace

void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const std::uint32_t sum = kWeightBlue * src[0] + kWeightGreen * src[1] + kWeightRed * src[2];
        const auto grey = static_cast<std::uint8_t>(roundedGrey(sum));
        dst[0] = grey;
        dst[1] = grey;
        dst[2] = grey;
    }
}

void Grayscale(cDIBSection& cSource, cDIBSection& cTarget) {
    const RowView source = viewOf(cSource);
    const RowView target = viewOf(cTarget);
    if (!source.bits || !target.bits || source.stride <= 0 || target.stride <= 0) return;

    const std::int64_t width = cSource.Width();
    const std::int64_t rows = std::min<std::int64_t>(cSource.Height(), target.rows);
    // Pixels per row: the source's width, cut to what both rows hold when the
    // target is too small for it (then its width bounds the overlap too, so
    // that its row padding stays untouched).
    const std::int64_t pixels =
        std::min({width, source.stride / 3, target.stride / 3, std::int64_t{cTarget.Width()}});
    if (rows <= 0 || pixels <= 0) return;

    for (std::int64_t y = 0; y < rows; ++y)
        grayscaleRow(source.bits + y * source.stride, target.bits + y * target.stride,
                     static_cast<std::size_t>(pixels));
}

}  // namespace mDIBSectEffects
