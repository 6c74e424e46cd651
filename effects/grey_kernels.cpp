#include <hueframe/effects/grey_kernels.h>

#include <array>

#include "base/cpu.h"

namespace hueframe::effects::mDIBSectEffects::detail {

namespace {

// Sum / 1000 rounded to nearest, ties to even, without a division: the sum
// is below 2^18, so q = ((sum >> 3) * 33555) >> 22 is floor(sum / 1000)
// exactly for every sum the weights can make (checked over all of them by the
// tests), and stays within 32 bits.
inline std::uint32_t roundedGrey(std::uint32_t sum) {
    const std::uint32_t q = ((sum >> 3) * 33555u) >> 22;
    const std::uint32_t r = sum - q * kWeightSum;
    return q + ((r > kHalf) | ((r == kHalf) & q));
}

void rowScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const std::uint32_t sum =
            kWeightBlue * src[0] + kWeightGreen * src[1] + kWeightRed * src[2];
        const auto grey = static_cast<std::uint8_t>(roundedGrey(sum));
        dst[0] = grey;
        dst[1] = grey;
        dst[2] = grey;
    }
}

bool always() { return true; }

#ifdef HUEFRAME_X86_KERNELS
void rowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    const std::size_t done = grayscaleStepsSsse3(src, dst, pixels);
    rowScalar(src + 3 * done, dst + 3 * done, pixels - done);
}

void rowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    std::size_t done = grayscaleStepsAvx2(src, dst, pixels);
    // The SSSE3 steps take the rest, and the whole row when the AVX2 kernel
    // declines it (floats not rounding to nearest).
    if (pixels - done >= 8)
        done += grayscaleStepsSsse3(src + 3 * done, dst + 3 * done, pixels - done);
    rowScalar(src + 3 * done, dst + 3 * done, pixels - done);
}

bool runsSsse3() { return base::cpuHas(base::CpuFeature::kSsse3); }
bool runsAvx2() { return base::cpuHas(base::CpuFeature::kAvx2Fma); }
#endif

constexpr std::array kRowKernels{
#ifdef HUEFRAME_X86_KERNELS
    GreyRowKernel{"Avx2", &runsAvx2, &rowAvx2},
    GreyRowKernel{"Ssse3", &runsSsse3, &rowSsse3},
#endif
    GreyRowKernel{"Scalar", &always, &rowScalar},
};

}  // namespace

std::span<const GreyRowKernel> greyRowKernels() { return kRowKernels; }

}  // namespace hueframe::effects::mDIBSectEffects::detail
