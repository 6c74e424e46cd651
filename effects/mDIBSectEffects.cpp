#include "effects/mDIBSectEffects.h"

#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define HUEFRAME_GREY_SSSE3 1
#endif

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

namespace {

void grayscaleRowScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const std::uint32_t sum =
            kWeightBlue * src[0] + kWeightGreen * src[1] + kWeightRed * src[2];
        const auto grey = static_cast<std::uint8_t>(roundedGrey(sum));
        dst[0] = grey;
        dst[1] = grey;
        dst[2] = grey;
    }
}

#ifdef HUEFRAME_GREY_SSSE3
// Eight pixels a step. The weighted sums are exact in 32-bit lanes; the
// quotient sum / 1000 is then rounded in single precision, which is exact
// here: a sum is below 2^24, the division is correctly rounded, and a true
// quotient that is not an exact half lies at least 1/1000 from the nearest
// half, far beyond the division's error; an exact half is representable and
// goes to the even neighbour under the default rounding mode.
__attribute__((target("ssse3"))) std::size_t grayscaleRowSsse3(const std::uint8_t* src,
                                                               std::uint8_t* dst,
                                                               std::size_t pixels) {
    constexpr char z = -1;  // a shuffle index that yields 0
    // Green and red of pixels 0..3 (bytes 0..11) as 16-bit pairs, and blue
    // alone in each 32-bit lane.
    const __m128i greenRed = _mm_setr_epi8(1, z, 2, z, 4, z, 5, z, 7, z, 8, z, 10, z, 11, z);
    const __m128i blue = _mm_setr_epi8(0, z, z, z, 3, z, z, z, 6, z, z, z, 9, z, z, z);
    // The same for pixels 4..7, which sit at bytes 4..15 of a load from byte 8.
    const __m128i greenRedHigh = _mm_setr_epi8(5, z, 6, z, 8, z, 9, z, 11, z, 12, z, 14, z, 15, z);
    const __m128i blueHigh = _mm_setr_epi8(4, z, z, z, 7, z, z, z, 10, z, z, z, 13, z, z, z);
    const __m128i weightsGreenRed =
        _mm_setr_epi16(kWeightGreen, kWeightRed, kWeightGreen, kWeightRed, kWeightGreen, kWeightRed,
                       kWeightGreen, kWeightRed);
    const __m128i weightsBlue =
        _mm_setr_epi16(kWeightBlue, 0, kWeightBlue, 0, kWeightBlue, 0, kWeightBlue, 0);
    const __m128 divisor = _mm_set1_ps(static_cast<float>(kWeightSum));
    // Each of the eight grey bytes three times: 16 bytes, then 8.
    const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spreadHigh = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, z, z, z, z, z, z, z, z);

    std::size_t done = 0;
    for (; done + 8 <= pixels; done += 8, src += 24, dst += 24) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        const __m128i sumLow =
            _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(low, greenRed), weightsGreenRed),
                          _mm_madd_epi16(_mm_shuffle_epi8(low, blue), weightsBlue));
        const __m128i sumHigh =
            _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(high, greenRedHigh), weightsGreenRed),
                          _mm_madd_epi16(_mm_shuffle_epi8(high, blueHigh), weightsBlue));
        const __m128i greyLow = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sumLow), divisor));
        const __m128i greyHigh = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sumHigh), divisor));
        const __m128i greys =
            _mm_packus_epi16(_mm_packs_epi32(greyLow, greyHigh), _mm_setzero_si128());
        // Both loads are done before anything is stored, so a row can be
        // turned grey in place.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(greys, spreadLow));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(greys, spreadHigh));
    }
    return done;
}

// Sixteen pixels a step, as two groups of eight in 32-bit lanes, rounded by
// the same correctly rounded division as the SSSE3 kernel (see there). A
// multiplication by 0.001f with an exact fix for the halves it can misround
// measured slower here than the division it saves.
__attribute__((target("avx2"))) inline __m256i roundedGreys(__m256i sums) {
    const __m256 divisor = _mm256_set1_ps(static_cast<float>(kWeightSum));
    return _mm256_cvtps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), divisor));
}

__attribute__((target("avx2"))) std::size_t grayscaleRowAvx2(const std::uint8_t* src,
                                                             std::uint8_t* dst,
                                                             std::size_t pixels) {
    constexpr char z = -1;
    // Each 128-bit lane holds four pixels: the low lane at bytes 0..11 of a
    // load, the high lane at bytes 4..15 of a load 8 bytes further on, so that
    // no load reaches past the step's 48 bytes.
    const __m256i greenRed = _mm256_setr_epi8(1, z, 2, z, 4, z, 5, z, 7, z, 8, z, 10, z, 11, z,  //
                                              5, z, 6, z, 8, z, 9, z, 11, z, 12, z, 14, z, 15, z);
    const __m256i blue = _mm256_setr_epi8(0, z, z, z, 3, z, z, z, 6, z, z, z, 9, z, z, z,  //
                                          4, z, z, z, 7, z, z, z, 10, z, z, z, 13, z, z, z);
    const __m256i weightsGreenRed = _mm256_set1_epi32(
        static_cast<int>(kWeightGreen | (kWeightRed << 16)));  // green low, red high
    const __m256i weightsBlue = _mm256_set1_epi32(static_cast<int>(kWeightBlue));
    // After the packs, the lanes' dwords hold pixels 0-3, 8-11 | 4-7, 12-15.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    // The sixteen greys three times each: bytes 0..31, then 32..47.
    const __m256i spreadFirst = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,  //
                                                 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spreadLast =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);

    auto sumsAt = [&](const std::uint8_t* p) __attribute__((target("avx2"))) {
        const __m256i in = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8),
                                               reinterpret_cast<const __m128i*>(p));
        return _mm256_add_epi32(
            _mm256_madd_epi16(_mm256_shuffle_epi8(in, greenRed), weightsGreenRed),
            _mm256_madd_epi16(_mm256_shuffle_epi8(in, blue), weightsBlue));
    };

    constexpr std::size_t kStep = 16;
    std::size_t done = 0;
    for (; done + kStep <= pixels; done += kStep, src += kStep * 3, dst += kStep * 3) {
        // Every load comes before the first store: a row can be turned grey in place.
        const __m256i first = roundedGreys(sumsAt(src));
        const __m256i second = roundedGreys(sumsAt(src + 24));
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(first, second), _mm256_setzero_si256());
        const __m128i greys = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, inOrder));
        const __m256i both = _mm256_broadcastsi128_si256(greys);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_shuffle_epi8(both, spreadFirst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(greys, spreadLast));
    }
    return done;
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    std::size_t done = 0;
#ifdef HUEFRAME_GREY_SSSE3
    if (haveAvx2()) done = grayscaleRowAvx2(src, dst, pixels);
    if (haveSsse3()) done += grayscaleRowSsse3(src + 3 * done, dst + 3 * done, pixels - done);
#endif
    grayscaleRowScalar(src + 3 * done, dst + 3 * done, pixels - done);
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
