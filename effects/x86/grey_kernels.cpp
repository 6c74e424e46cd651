// The wide grey kernels for x86-64: SSSE3 and AVX2 steps that give exactly
// the bytes of the scalar rule. Built only where CMake sets
// HUEFRAME_X86_KERNELS; chosen through base::cpuHas.
#include <immintrin.h>

#include <hueframe/effects/grey_kernels.h>

namespace hueframe::effects::mDIBSectEffects::detail {

namespace {

// The vector kernels share one exact integer scheme, with no division.
//
// Weighted sum. A shuffle lays each pixel out as the bytes G, R, B, G; an
// unsigned-by-signed byte multiply-add with the weights 35, 37, 1, 7 gives the
// 16-bit pair u = 35 G + 37 R (at most 18360) and v = B + 7 G (at most 2040),
// neither near the saturation at 32767; a 16-bit multiply-add with 6 and 71
// then gives, in a 32-bit lane, 6 u + 71 v = 707 G + 222 R + 71 B = s exactly.
//
// Rounding. Let t = s + 500 (below 2^18) and q = floor(t / 1000), which is
// the nearest integer to s / 1000 except that an exact half rounds up.
// With y = t >> 3 (below 2^15), q = floor(y / 125) as floors nest, and
// q = (y * 33555) >> 22: 33555 / 2^22 exceeds 1/125 by 71 / (125 * 2^22), so
// for y = 125 k + r (r <= 124) the product is k + (r + 71 y / 2^22) / 125, and
// 71 y / 2^22 < 71 / 128 keeps the fraction below 1. In 16-bit lanes that is
// the high half of y * 33555 shifted right by 6.
//
// Ties. An exact half with an odd q must give q - 1: that is t == 1000 q with
// q odd. Since 0 <= t - 1000 q <= 999, t == 1000 q holds exactly when it holds
// modulo 2^15 (or 2^16), so the low bits of t are compared with the low bits
// of 1000 (q | 1): for an odd q that is 1000 q; for an even q it is
// 1000 (q + 1), which t never equals. The compare gives -1 (all ones) on a
// match, and adding it to q makes the step down.
//
// The tests check every one of the 2^24 colours against the definition for
// each kernel.
constexpr int kTieBias = static_cast<int>(kHalf);
constexpr int kReciprocal125 = 33555;  // ceil(2^22 / 125)
constexpr int kReciprocalShift = 6;    // 22 - 16
constexpr int kSumShift = 3;           // 1000 = 8 * 125
// The byte weights for G, R, B, G and the word weights that combine them.
constexpr int kByteWeights = 35 | (37 << 8) | (1 << 16) | (7 << 24);
constexpr int kWordWeights = 6 | (71 << 16);
static_assert(6 * 35 + 71 * 7 == kWeightGreen && 6 * 37 == kWeightRed && 71 * 1 == kWeightBlue);
static_assert(255 * (35 + 37) < 32768 && 255 * (1 + 7) < 32768);

constexpr char z = -1;  // a shuffle index that yields 0

// The shuffle that lays out four pixels, starting at byte `offset` of a
// 16-byte load, as G, R, B, G.
struct GatherTable {
    alignas(16) char bytes[16];
};
constexpr GatherTable gatherFrom(int offset) {
    GatherTable t{};
    for (int i = 0; i < 4; ++i) {
        const int at = offset + 3 * i;
        t.bytes[4 * i + 0] = static_cast<char>(at + 1);
        t.bytes[4 * i + 1] = static_cast<char>(at + 2);
        t.bytes[4 * i + 2] = static_cast<char>(at);
        t.bytes[4 * i + 3] = static_cast<char>(at + 1);
    }
    return t;
}

__attribute__((target("ssse3"))) inline __m128i loadGather(const GatherTable& t) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes));
}

// Eight pixels a step.
__attribute__((target("ssse3"))) inline __m128i sumsSsse3(__m128i in, __m128i gather) {
    const __m128i pairs =
        _mm_maddubs_epi16(_mm_shuffle_epi8(in, gather), _mm_set1_epi32(kByteWeights));
    return _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(kWordWeights)),
                         _mm_set1_epi32(kTieBias));
}

}  // namespace

__attribute__((target("ssse3"))) std::size_t grayscaleStepsSsse3(const std::uint8_t* src,
                                                                 std::uint8_t* dst,
                                                                 std::size_t pixels) {
    static constexpr GatherTable kFirst = gatherFrom(0);
    // Pixels 4..7 sit at bytes 4..15 of a load from byte 8: no load reaches
    // past the step's 24 bytes.
    static constexpr GatherTable kSecond = gatherFrom(4);
    const __m128i gatherFirst = loadGather(kFirst);
    const __m128i gatherSecond = loadGather(kSecond);
    const __m128i low15 = _mm_set1_epi32(0x7FFF);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(kReciprocal125));
    const __m128i thousand = _mm_set1_epi16(static_cast<short>(kWeightSum));
    const __m128i low15Words = _mm_set1_epi16(0x7FFF);
    // Each of the eight grey bytes three times: 16 bytes, then 8.
    const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spreadHigh = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, z, z, z, z, z, z, z, z);

    std::size_t done = 0;
    for (; done + 8 <= pixels; done += 8, src += 24, dst += 24) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        const __m128i t0 = sumsSsse3(low, gatherFirst);
        const __m128i t1 = sumsSsse3(high, gatherSecond);
        // t >> 3 and t mod 2^15 both fit a signed word, so the packs never saturate.
        const __m128i y =
            _mm_packs_epi32(_mm_srli_epi32(t0, kSumShift), _mm_srli_epi32(t1, kSumShift));
        const __m128i tLow = _mm_packs_epi32(_mm_and_si128(t0, low15), _mm_and_si128(t1, low15));
        const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(y, reciprocal), kReciprocalShift);
        const __m128i oddMultiple =
            _mm_and_si128(_mm_mullo_epi16(_mm_or_si128(q, one), thousand), low15Words);
        const __m128i grey = _mm_add_epi16(q, _mm_cmpeq_epi16(tLow, oddMultiple));
        const __m128i greys = _mm_packus_epi16(grey, grey);
        // Both loads are done before anything is stored, so a row can be
        // turned grey in place.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(greys, spreadLow));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(greys, spreadHigh));
    }
    return done;
}

namespace {

// The AVX2 kernel takes the quotient from single floats instead, which have
// a multiply-add and a conversion that rounds ties to even.
//
// The sum s (below 2^18, from the same maddubs / madd pair as above) is
// ORed into the mantissa of 2^23, which makes the float 2^23 + s exactly. One
// multiply-add with c, the float nearest 1/1000, and d = 12288 - 2^23 c (exact
// as a float) gives z = fl(s * c + 12288); |s * c - s / 1000| < 1.3e-5 for
// every s up to 255000. Floats from 2^13 to 2^14 lie 2^-10 apart, so the
// rounding of the multiply-add snaps the sum onto that grid. An exact half,
// s / 1000 = k + 1/2, is a grid point less than 1.3e-5 away: z is exactly
// 12288 + k + 1/2. Any other s / 1000 is at least 1/1000 from a half, more than
// the error and half the grid spacing (2^-11) together, so z stays on the same
// side of it. Converting z to an integer with ties to even (12288 is even)
// then gives 12288 + the grey: 0x3000 above it. Packed to words that is
// 0x30 in the high byte and the grey in the low one, and the shuffles that
// spread the greys take only the low bytes, so nothing has to take the 0x3000
// off. The tests check every one of the 2^24 colours.
//
// Both the snap and the conversion round to nearest, the processor's default.
// A caller that has set another rounding mode, or unmasked the inexact
// exception, gets the integer kernels instead (see floatsRoundToNearest).
constexpr float kThousandth = 0.001F;
constexpr int kFloatOf2To23 = 0x4B000000;  // 2^23: an integer below 2^23 ORed in is added
constexpr float kGridLessScaledBias = 12288.0F - 8388608.0F * kThousandth;
constexpr int kGridBits = 0x3000;  // 12288, in [2^13, 2^14): a grid of 2^-10
static_assert(12288.0F - kGridLessScaledBias == 8388608.0F * kThousandth);
// Its low byte is clear, and 12288 + 255 packs to a signed word unsaturated.
static_assert((kGridBits & 0xFF) == 0 && kGridBits + 255 <= 0x7FFF);

// MXCSR: rounding control (bits 13-14) 00 is to nearest, bit 12 masks the
// inexact exception.
bool floatsRoundToNearest() { return (_mm_getcsr() & 0x7000U) == 0x1000U; }

// 32 pixels (96 bytes) a step, in eight groups of four: group k is pixels
// 4k..4k+3, bytes 12k..12k+11. A register of sums holds one group in its low
// lane and one in its high lane, paired as 0|7, 1|6, 2|5 and 3|4, so that
// packing neighbouring registers to words gives lanes that each hold the two
// groups one 16-byte piece of the output needs:
//   packs(s0, s1) = 0 1 | 7 6: output bytes  0..15 | 80..95
//   packs(s1, s2) = 1 2 | 6 5: output bytes 16..31 | 64..79
//   packs(s2, s3) = 2 3 | 5 4: output bytes 32..47 | 48..63
// One shuffle per register spreads each lane's greys (the low bytes of its
// words) over its piece. The last register is then bytes 32..63 as they are,
// the low lanes of the first two are stored on their own, and one lane
// permute joins their high lanes into bytes 64..95: seven operations from the
// sums to the stores.
struct SpreadTable {
    alignas(32) char bytes[96];
};
// Byte k of a lane's piece takes the grey of pixel p = (16 piece + k) / 3,
// which is word p mod 4 of the lane's first group or word 4 + p mod 4 of its
// second, at byte twice that.
constexpr SpreadTable spreadTable() {
    constexpr int kGroups[3][2][2] = {{{0, 1}, {7, 6}}, {{1, 2}, {6, 5}}, {{2, 3}, {5, 4}}};
    constexpr int kPieces[3][2] = {{0, 5}, {1, 4}, {2, 3}};
    SpreadTable t{};
    for (int reg = 0; reg < 3; ++reg) {
        for (int lane = 0; lane < 2; ++lane) {
            for (int k = 0; k < 16; ++k) {
                const int pixel = (16 * kPieces[reg][lane] + k) / 3;
                const int word = (pixel / 4 == kGroups[reg][lane][0] ? 0 : 4) + pixel % 4;
                t.bytes[32 * reg + 16 * lane + k] = static_cast<char>(2 * word);
            }
        }
    }
    return t;
}

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The gather for two groups that sit at byte `low` of the low lane and byte
// `high` of the high lane.
__attribute__((target("avx2"))) inline __m256i laneGathers(const GatherTable& low,
                                                           const GatherTable& high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadGather(low)), loadGather(high), 1);
}

// The sums of the four pixels that `gather` picks from each lane of `in`.
__attribute__((target("avx2"))) inline __m256i sumsAvx2(__m256i in, __m256i gather) {
    const __m256i pairs =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(in, gather), _mm256_set1_epi32(kByteWeights));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(kWordWeights));
}

// 12288 + the grey of each sum, as 32-bit integers.
__attribute__((target("avx2,fma"))) inline __m256i snappedAvx2(__m256i sums) {
    const __m256 biased =
        _mm256_castsi256_ps(_mm256_or_si256(sums, _mm256_set1_epi32(kFloatOf2To23)));
    return _mm256_cvtps_epi32(
        _mm256_fmadd_ps(biased, _mm256_set1_ps(kThousandth), _mm256_set1_ps(kGridLessScaledBias)));
}

// The sums of one step, groups 0|7, 1|6, 2|5, 3|4.
struct StepSums {
    __m256i s0, s1, s2, s3;
};

struct Avx2Tables {
    // Groups at byte 0 of both lanes, at 0 and 4, at 4 and 0.
    __m256i gather00, gather04, gather40, spread0, spread1, spread2;
};

// Every load stays within the step's 96 bytes. Groups 3 and 4 are the lanes
// of one load from byte 32; each other pair takes its lanes from two loads.
// Group 7 is read from 4 bytes before it, like group 3.
__attribute__((target("avx2"))) inline __m256i lanesOf(const std::uint8_t* low,
                                                       const std::uint8_t* high) {
    return _mm256_blend_epi32(load32(low), load32(high), 0xF0);
}

__attribute__((target("avx2"))) inline StepSums stepSums(const std::uint8_t* src,
                                                         const Avx2Tables& t) {
    return {sumsAvx2(lanesOf(src, src + 64), t.gather04),       // 0..11 | 84..95
            sumsAvx2(lanesOf(src + 12, src + 56), t.gather00),  // 12..23 | 72..83
            sumsAvx2(lanesOf(src + 24, src + 44), t.gather00),  // 24..35 | 60..71
            sumsAvx2(load32(src + 32), t.gather40)};            // 36..47 | 48..59
}

__attribute__((target("avx2,fma"))) inline void storeGreys(const StepSums& s, std::uint8_t* dst,
                                                           const Avx2Tables& t) {
    const __m256i g0 = snappedAvx2(s.s0);
    const __m256i g1 = snappedAvx2(s.s1);
    const __m256i g2 = snappedAvx2(s.s2);
    const __m256i g3 = snappedAvx2(s.s3);
    // The words are 0x3000 + grey, so the signed packs never saturate.
    const __m256i out0 = _mm256_shuffle_epi8(_mm256_packs_epi32(g0, g1), t.spread0);  // 0 | 80
    const __m256i out1 = _mm256_shuffle_epi8(_mm256_packs_epi32(g1, g2), t.spread1);  // 16 | 64
    const __m256i out2 = _mm256_shuffle_epi8(_mm256_packs_epi32(g2, g3), t.spread2);  // 32 | 48
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(out0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(out1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), out2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64),
                        _mm256_permute2x128_si256(out1, out0, 0x31));
}

}  // namespace

__attribute__((target("avx2,fma"))) std::size_t grayscaleStepsAvx2(const std::uint8_t* src,
                                                                   std::uint8_t* dst,
                                                                   std::size_t pixels) {
    constexpr std::size_t kStep = 32;
    constexpr std::size_t kStepBytes = 3 * kStep;
    if (pixels < kStep || !floatsRoundToNearest()) return 0;
    static constexpr GatherTable kAt0 = gatherFrom(0);
    static constexpr GatherTable kAt4 = gatherFrom(4);
    static constexpr SpreadTable kSpread = spreadTable();
    const Avx2Tables tables{
        laneGathers(kAt0, kAt0),
        laneGathers(kAt0, kAt4),
        laneGathers(kAt4, kAt0),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread.bytes)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread.bytes + 32)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread.bytes + 64))};

    // Software-pipelined: each turn loads and sums the next step while the
    // previous one is turned into greys and stored, so the two chains overlap.
    // A step's loads all come before its stores, and the next step's bytes are
    // not among the current one's, so a row can be turned grey in place.
    StepSums sums = stepSums(src, tables);
    std::size_t done = kStep;
    for (; done + kStep <= pixels; done += kStep) {
        const StepSums next = stepSums(src + 3 * done, tables);
        storeGreys(sums, dst + 3 * done - kStepBytes, tables);
        sums = next;
    }
    storeGreys(sums, dst + 3 * done - kStepBytes, tables);
    return done;
}

}  // namespace hueframe::effects::mDIBSectEffects::detail
