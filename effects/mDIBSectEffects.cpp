#include <hueframe/effects/mDIBSectEffects.h>

#include <algorithm>

#include <hueframe/effects/grey_kernels.h>

namespace hueframe::effects::mDIBSectEffects {

using surfaces::cDIBSection;

namespace {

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

}  // namespace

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

    // When neither surface pads its rows, the picture is one run of bytes in
    // both, and one kernel call does it whole: the wide steps run across the
    // row ends.
    const std::int64_t rowBytes = 3 * pixels;
    if (source.stride == rowBytes && target.stride == rowBytes) {
        detail::grayscaleRow(source.bits, target.bits, static_cast<std::size_t>(rows * pixels));
        return;
    }
    for (std::int64_t y = 0; y < rows; ++y)
        detail::grayscaleRow(source.bits + y * source.stride, target.bits + y * target.stride,
                             static_cast<std::size_t>(pixels));
}

}  // namespace hueframe::effects::mDIBSectEffects
