// The grey row kernels behind Grayscale: the exact rule on one row of 24-bit
// pixels, and the wide x86-64 kernels that give the same bytes. Internal to
// the effects library and its tests and benchmarks; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hueframe::effects::mDIBSectEffects::detail {

inline constexpr std::uint32_t kWeightRed = 222;
inline constexpr std::uint32_t kWeightGreen = 707;
inline constexpr std::uint32_t kWeightBlue = 71;
inline constexpr std::uint32_t kWeightSum = 1000;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == kWeightSum);
inline constexpr std::uint32_t kHalf = kWeightSum / 2;

// `pixels` pixels of 24-bit rows. src and dst may be the same row; otherwise
// they must not overlap.
using GreyRowFunction = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// One way to grey a whole row: a kernel family's widest steps, then the
// narrower ones and the scalar code for the pixels each leaves.
struct GreyRowKernel {
    const char* name;
    bool (*runs)();  // whether this processor runs it
    GreyRowFunction row;
};

// Every row kernel this build has, widest first. The last is the scalar
// code, which runs everywhere.
std::span<const GreyRowKernel> greyRowKernels();

// The row kernel Grayscale uses: the first of greyRowKernels() that this
// processor runs, chosen once (grey_dispatch.cpp).
GreyRowFunction greyRow();

inline void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    greyRow()(src, dst, pixels);
}

#ifdef HUEFRAME_X86_KERNELS
// The wide steps (x86/grey_kernels.cpp): each does whole steps from the start
// of the row and returns how many pixels it did. Call only where base::cpuHas
// says the processor runs them (SSSE3; AVX2 with FMA).
std::size_t grayscaleStepsSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
std::size_t grayscaleStepsAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
#endif

}  // namespace hueframe::effects::mDIBSectEffects::detail
