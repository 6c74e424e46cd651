#include "winapi/posix/blit_kernels.h"

#include <immintrin.h>

namespace platform::posix {

namespace {
constexpr std::size_t kBytes24 = 3;
constexpr std::size_t kBytes32 = 4;
}  // namespace

// Four 24-bit pixels from the first 12 bytes of a load, each followed by a
// zero byte.
#define HUEFRAME_SPREAD_24_TO_32 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1

// Eight pixels a step: two loads of 16 bytes of which 12 are used, so the loop
// stops while the second load still lies inside the source block.
__attribute__((target("avx2"))) std::size_t convertSteps24To32Avx2(
    std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t pixels) {
    const __m256i spread = _mm256_setr_epi8(HUEFRAME_SPREAD_24_TO_32, HUEFRAME_SPREAD_24_TO_32);
    constexpr std::size_t kStep = 8;
    constexpr std::size_t kSlackPixels = 2;  // the second load's 4 bytes past the step
    std::size_t i = 0;
    for (; i + kStep + kSlackPixels <= pixels; i += kStep) {
        const std::uint8_t* s = src + i * kBytes24;
        const __m256i in = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12),
                                               reinterpret_cast<const __m128i*>(s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * kBytes32),
                            _mm256_shuffle_epi8(in, spread));
    }
    return i;
}
#undef HUEFRAME_SPREAD_24_TO_32

// Drops the fourth byte of four pixels within each 16 bytes: the first 12
// bytes of the result are theirs, the last 4 are zero.
#define HUEFRAME_PACK_32_TO_24 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1

// Eight pixels a step. Each store is 32 bytes wide but only 24 are pixels, so
// the loop stops while 8 bytes of the block are still ahead of it; the next
// step, or the scalar tail, writes them.
__attribute__((target("avx2"))) std::size_t convertSteps32To24Avx2(
    std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t pixels) {
    const __m256i pack = _mm256_setr_epi8(HUEFRAME_PACK_32_TO_24, HUEFRAME_PACK_32_TO_24);
    // The two 12-byte halves side by side: dwords 0..2 of each lane.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    constexpr std::size_t kStep = 8;
    constexpr std::size_t kSlackPixels = 3;  // 8 bytes past the step's 24, rounded up
    std::size_t i = 0;
    for (; i + kStep + kSlackPixels <= pixels; i += kStep) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * kBytes32));
        const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, pack), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * kBytes24), out);
    }
    return i;
}

__attribute__((target("ssse3"))) std::size_t convertSteps32To24Ssse3(
    std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t pixels) {
    const __m128i pack = _mm_setr_epi8(HUEFRAME_PACK_32_TO_24);
    constexpr std::size_t kStep = 4;
    constexpr std::size_t kSlackPixels = 2;  // 4 bytes past the step's 12, rounded up
    std::size_t i = 0;
    for (; i + kStep + kSlackPixels <= pixels; i += kStep) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * kBytes32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * kBytes24),
                         _mm_shuffle_epi8(in, pack));
    }
    return i;
}
#undef HUEFRAME_PACK_32_TO_24

}  // namespace platform::posix
