// Pixel effects over 24-bit surfaces, working on their pixel memory in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hueframe/surfaces/cDIBSection.h>

namespace mDIBSectEffects {

// Writes a grey copy of cSource into cTarget: for each pixel
// grey = round(707 G + 222 R + 71 B) / 1000, an exact half going to the even
// neighbour, stored in all three bytes. Only the source's width and height
// bound the work, so a larger target keeps everything beyond them and a row's
// padding is never touched. cSource and cTarget may be the same surface.
//
// When cTarget cannot take the whole copy (no pixel memory, fewer or shorter
// rows) the overlap is written and nothing outside either surface's memory is
// read or written.
void Grayscale(cDIBSection& cSource, cDIBSection& cTarget);

// The row kernel behind Grayscale: `pixels` pixels of 24-bit rows. src and dst
// may be the same row; otherwise they must not overlap.
void grayscaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

namespace detail {

// The row kernels behind grayscaleRow, one at a time, for the tests and the
// benchmarks: grayscaleRow takes the widest one the processor runs.
enum class GreyKernel { kScalar, kSsse3, kAvx2 };

// Whether this build has the kernel and this processor runs it.
bool greyKernelRuns(GreyKernel kernel);

// grayscaleRow with only `kernel`'s wide steps, the scalar code doing the
// pixels they leave. A kernel that does not run here leaves all to the
// scalar code.
void grayscaleRowWith(GreyKernel kernel, const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t pixels);

}  // namespace detail

}  // namespace mDIBSectEffects
