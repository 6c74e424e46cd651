// The grey row kernels behind Grayscale: the exact rule on one row of 24-bit
// pixels, and the wide x86-64 kernels that give the same bytes. Internal to
// the effects library and its tests and benchmarks; not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mDIBSectEffects::detail {

inline constexpr std::uint32_t kWeightRed = 222;
inline constexpr std::uint32_t kWeightGreen = 707;
inline constexpr std::uint32_t kWeightBlue = 71;
inline constexpr std::uint32_t kWeightSum = 1000;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == kWeightSum);
inline constexpr std::uint32_t kHalf = kWeightSum / 2;

// `pixels` pixels of 24-bit rows with the widest kernel the processor runs.
// src and dst may be the same row; otherwise they must not overlap.
void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// The kernels one at a time, for the tests and the benchmarks.
enum class GreyKernel { kScalar, kSsse3, kAvx2 };

// Whether this build has the kernel and this processor runs it.
bool greyKernelRuns(GreyKernel kernel);

// grayscaleRow with only `kernel`'s wide steps, the scalar code doing the
// pixels they leave. A kernel that does not run here leaves all to the
// scalar code.
void grayscaleRowWith(GreyKernel kernel, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t pixels);

#ifdef HUEFRAME_X86_KERNELS
// The wide steps (x86/grey_kernels.cpp): each does whole steps from the start
// of the row and returns how many pixels it did. Call only where base::cpuHas
// says the processor runs them (SSSE3; AVX2 with FMA).
std::size_t grayscaleStepsSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
std::size_t grayscaleStepsAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
#endif

}  // namespace mDIBSectEffects::detail
