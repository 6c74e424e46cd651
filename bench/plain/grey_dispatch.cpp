// The plain way of Grayscale's row kernel: the scalar code alone. Linked into
// a benchmark build of the converter in place of effects/grey_dispatch.cpp
// (an object listed first wins over the archive member that defines the same
// function), so that the wide kernels' whole-run gain can be measured.
#include <hueframe/effects/grey_kernels.h>

namespace hueframe::effects::mDIBSectEffects::detail {

GreyRowFunction greyRow() { return greyRowKernels().back().row; }

}  // namespace hueframe::effects::mDIBSectEffects::detail
