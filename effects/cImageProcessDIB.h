// The settings of a square image filter: an odd-sized kernel of integer
// values addressed from its centre, and a weight kept beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hueframe::effects {

class cImageProcessDIB {
public:
    // Raised numbers of the class: object errors are offset from this base.
    static constexpr std::int32_t kObjectErrorBase = static_cast<std::int32_t>(0x80040000u);
    static constexpr std::int32_t kErrorSizeNotOdd = 1305;
    static constexpr std::int32_t kErrorSizeOutOfRange = 1306;
    static constexpr std::int32_t kMinSize = 3;
    static constexpr std::int32_t kMaxSize = 9;

    // Progress events of an operation over a picture. Nothing in this class
    // runs such an operation, so none of them is ever raised from here.
    std::function<void(std::int32_t lMax)> InitProgress;
    std::function<void(std::int32_t lPosition)> Progress;
    std::function<void(std::int32_t lTimeMs)> Complete;

    // The kernel's width and height, 0 until a size is accepted. Setting an
    // odd size from 3 to 9 replaces the kernel with an all-zero one; any other
    // value raises and leaves everything as it was.
    std::int32_t FilterArraySize() const noexcept { return m_lSize; }
    void FilterArraySize(std::int32_t lSize);

    // Cell (iX, iY) of the kernel, (0, 0) being its centre. Raises 9 before a
    // size is set or when either index is beyond half the size.
    std::int32_t FilterValue(std::int32_t iX, std::int32_t iY) const;
    void FilterValue(std::int32_t iX, std::int32_t iY, std::int32_t lValue);

    // Any value is kept as given; a new size leaves it alone.
    std::int32_t FilterWeight() const noexcept { return m_lWeight; }
    void FilterWeight(std::int32_t lWeight) noexcept { m_lWeight = lWeight; }

private:
    std::size_t cellIndex(std::int32_t iX, std::int32_t iY) const;

    std::int32_t m_lSize = 0;
    std::int32_t m_lHalfSize = 0;
    // Row by row: iX varies fastest, so a row of the kernel is contiguous.
    std::vector<std::int32_t> m_tKernel;
    std::int32_t m_lWeight = 0;
};

}  // namespace hueframe::effects
