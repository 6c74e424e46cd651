// The choice of Grayscale's row kernel, alone in its file: the benchmark links
// a plain choice in its place to measure what the wide kernels gain.
#include <hueframe/effects/grey_kernels.h>

namespace hueframe::effects::mDIBSectEffects::detail {

GreyRowFunction greyRow() {
    // The processor is asked once; every row after that is one indirect call.
    static const GreyRowFunction row = [] {
        for (const GreyRowKernel& kernel : greyRowKernels())
            if (kernel.runs()) return kernel.row;
        return greyRowKernels().back().row;
    }();
    return row;
}

}  // namespace hueframe::effects::mDIBSectEffects::detail
