#include "effects/grey_kernels.h"

#include "base/cpu.h"

namespace mDIBSectEffects::detail {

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

// A whole row with one kernel family: its widest steps, then the narrower
// ones and the scalar code for what each leaves.
using RowRun = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

void rowScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    grayscaleRowScalar(src, dst, pixels);
}

#ifdef HUEFRAME_X86_KERNELS
void rowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    const std::size_t done = grayscaleStepsSsse3(src, dst, pixels);
    grayscaleRowScalar(src + 3 * done, dst + 3 * done, pixels - done);
}

void rowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    std::size_t done = grayscaleStepsAvx2(src, dst, pixels);
    // The SSSE3 steps take the rest, and the whole row when the AVX2 kernel
    // declines it (floats not rounding to nearest).
    if (pixels - done >= 8)
        done += grayscaleStepsSsse3(src + 3 * done, dst + 3 * done, pixels - done);
    grayscaleRowScalar(src + 3 * done, dst + 3 * done, pixels - done);
}
#endif

// The processor is asked once; every row after that is one indirect call.
RowRun rowRun() {
    static const RowRun run = [] {
#if defined(HUEFRAME_X86_KERNELS) && !defined(HUEFRAME_PLAIN_GREY_SIMD)
        if (base::cpuHas(base::CpuFeature::kAvx2Fma)) return &rowAvx2;
        if (base::cpuHas(base::CpuFeature::kSsse3)) return &rowSsse3;
#endif
        return &rowScalar;
    }();
    return run;
}

}  // namespace

void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    rowRun()(src, dst, pixels);
}

bool greyKernelRuns(GreyKernel kernel) {
    switch (kernel) {
        case GreyKernel::kScalar:
            return true;
        case GreyKernel::kSsse3:
            return base::cpuHas(base::CpuFeature::kSsse3);
        case GreyKernel::kAvx2:
            return base::cpuHas(base::CpuFeature::kAvx2Fma);
    }
    return false;
}

void grayscaleRowWith(GreyKernel kernel, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t pixels) {
    std::size_t done = 0;
#ifdef HUEFRAME_X86_KERNELS
    if (greyKernelRuns(kernel)) {
        if (kernel == GreyKernel::kAvx2) done = grayscaleStepsAvx2(src, dst, pixels);
        if (kernel == GreyKernel::kSsse3) done = grayscaleStepsSsse3(src, dst, pixels);
    }
#else
    static_cast<void>(kernel);
#endif
    grayscaleRowScalar(src + 3 * done, dst + 3 * done, pixels - done);
}

}  // namespace mDIBSectEffects::detail
