// The wide row conversions of the in-memory GDI's straight copies between
// 24- and 32-bit bitmaps, for x86-64 (x86/blit_kernels.cpp). Each converts
// whole steps from the start of the row and returns how many pixels it did;
// the plain loops in dib_engine.cpp do the rest. Call only where
// base::cpuHas says the processor runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(HUEFRAME_X86_KERNELS) && !defined(HUEFRAME_PLAIN_BLIT_SIMD)
#define HUEFRAME_BLIT_KERNELS 1
#endif

namespace platform::posix {

#ifdef HUEFRAME_X86_KERNELS
std::size_t convertSteps24To32Avx2(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                                   std::size_t pixels);
std::size_t convertSteps32To24Avx2(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                                   std::size_t pixels);
std::size_t convertSteps32To24Ssse3(std::uint8_t* __restrict dst,
                                    const std::uint8_t* __restrict src, std::size_t pixels);
#endif

}  // namespace platform::posix
