#include <hueframe/effects/cImageProcessDIB.h>

#include <string>

#include <hueframe/runtime/runtime.h>

namespace hueframe::effects {

namespace {
// The errors' source tag is deliberately shorter than the class name.
constexpr const char* kSourceSuffix = ".cImageProcess";

[[noreturn]] void raiseFilterError(std::int32_t number, const char* description) {
    runtime::raiseError(number, runtime::exeName() + kSourceSuffix, description);
}
}  // namespace

void cImageProcessDIB::FilterArraySize(std::int32_t lSize) {
    // Evenness first, so 0 and negative even sizes get the odd-number message.
    if (lSize % 2 == 0) {
        raiseFilterError(kObjectErrorBase + kErrorSizeNotOdd, "Size must be an odd number");
    }
    if (lSize < kMinSize || lSize > kMaxSize) {
        raiseFilterError(kObjectErrorBase + kErrorSizeOutOfRange,
                         "Invalid size.  Size should be an odd number from 3 to 9");
    }
    // Built before anything is stored, so a failed allocation changes nothing.
    const auto side = static_cast<std::size_t>(lSize);
    std::vector<std::int32_t> tKernel(side * side, 0);
    m_tKernel.swap(tKernel);
    m_lSize = lSize;
    m_lHalfSize = lSize / 2;
}

std::size_t cImageProcessDIB::cellIndex(std::int32_t iX, std::int32_t iY) const {
    // An empty kernel has half-size 0, so (0, 0) would pass the range test alone.
    if (m_tKernel.empty() || iX < -m_lHalfSize || iX > m_lHalfSize || iY < -m_lHalfSize ||
        iY > m_lHalfSize) {
        raiseFilterError(runtime::err::kSubscriptOutOfRange, "Subscript out of range");
    }
    // Both sums lie in 0 .. size - 1 once the indices passed the test above.
    const auto column = static_cast<std::size_t>(std::int64_t{iX} + m_lHalfSize);
    const auto row = static_cast<std::size_t>(std::int64_t{iY} + m_lHalfSize);
    return row * static_cast<std::size_t>(m_lSize) + column;
}

std::int32_t cImageProcessDIB::FilterValue(std::int32_t iX, std::int32_t iY) const {
    return m_tKernel[cellIndex(iX, iY)];
}

void cImageProcessDIB::FilterValue(std::int32_t iX, std::int32_t iY, std::int32_t lValue) {
    m_tKernel[cellIndex(iX, iY)] = lValue;
}

}  // namespace hueframe::effects
