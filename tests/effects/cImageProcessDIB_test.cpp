// The filter settings against literal numbers and texts: which sizes are
// refused and with what, the cells each size spans, their order, and what a
// new size resets and keeps.
#include <hueframe/effects/cImageProcessDIB.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <hueframe/runtime/runtime.h>

namespace runtime = hueframe::runtime;
using hueframe::effects::cImageProcessDIB;

namespace {

constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Written out rather than taken from the class, so a wrong constant shows.
constexpr std::int32_t kNotOddNumber = -2147220199;      // 0x80040519
constexpr std::int32_t kOutOfRangeNumber = -2147220198;  // 0x8004051A
constexpr std::int32_t kSubscriptNumber = 9;
const std::string kSource = "effects_tests.cImageProcess";
const std::string kNotOddText = "Size must be an odd number";
const std::string kOutOfRangeText = "Invalid size.  Size should be an odd number from 3 to 9";
const std::string kSubscriptText = "Subscript out of range";

constexpr std::int32_t kAcceptedSizes[] = {3, 5, 7, 9};

// The defaults describe an action that raised nothing. The texts are held as copies, so they
// outlive the caught exception.
struct Outcome {
    bool raised = false;
    std::int32_t number = 0;
    std::string source;
    std::string description;
};

template <typename Action>
Outcome outcomeOf(Action action) {
    try {
        action();
    } catch (const runtime::RaisedError& e) {
        return {true, e.number(), e.source(), e.description()};
    }
    return {};
}

// The ASSERT leaves only this helper, so the calling test goes on after a missing error. The
// callers' SCOPED_TRACE names the case, since a failure is reported at these lines.
void expectRaised(const Outcome& o, std::int32_t number, const std::string& description) {
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.number, number);
    EXPECT_EQ(o.source, kSource);
    EXPECT_EQ(o.description, description);
}

// Distinct for every cell of the largest kernel (97 and 13 are coprime and
// both exceed the index span), with a seed so that two fills differ.
std::int32_t pattern(std::int32_t seed, std::int32_t iX, std::int32_t iY) {
    // Indices reach 4 at most, which moves the seed by no more than 97 * 4 + 13 * 4 = 440 either
    // way, so the small seeds used here cannot overflow.
    return seed + 97 * iX + 13 * iY;
}

// Sizes the kernel and fills every cell of it with the seed's pattern.
void sizeAndFill(cImageProcessDIB& k, std::int32_t size, std::int32_t seed) {
    k.FilterArraySize(size);
    const std::int32_t half = size / 2;
    for (std::int32_t y = -half; y <= half; ++y)
        for (std::int32_t x = -half; x <= half; ++x) k.FilterValue(x, y, pattern(seed, x, y));
}

// Every cell of a kernel of the given half-size, the first index fastest.
std::vector<std::int32_t> cellsOf(const cImageProcessDIB& k, std::int32_t half) {
    std::vector<std::int32_t> cells;
    for (std::int32_t y = -half; y <= half; ++y)
        for (std::int32_t x = -half; x <= half; ++x) cells.push_back(k.FilterValue(x, y));
    return cells;
}

// The loops must run in the same order as in cellsOf, because the two vectors are compared
// position by position.
std::vector<std::int32_t> patternCells(std::int32_t half, std::int32_t seed) {
    std::vector<std::int32_t> cells;
    for (std::int32_t y = -half; y <= half; ++y)
        for (std::int32_t x = -half; x <= half; ++x) cells.push_back(pattern(seed, x, y));
    return cells;
}

std::vector<std::int32_t> zeroCells(std::int32_t half) {
    // The centre cell adds the one: half 2 gives side 5 and 25 zeros.
    const auto side = 2 * static_cast<std::size_t>(half) + 1;
    return std::vector<std::int32_t>(side * side, 0);
}

// The description is a reference to one of the strings above. They must stay defined before the
// table, since objects at namespace scope in one file are initialised in order.
struct RefusedSize {
    std::int32_t lSize;
    std::int32_t number;
    const std::string& description;
};

// Evenness is decided before range: 10 fails both rules and gets the odd-number error. The
// negative odd sizes matter because -3 % 2 is -1 in C++, so a test for a remainder of 1 would take
// them for even.
const RefusedSize kRefusedSizes[] = {
    {0, kNotOddNumber, kNotOddText},
    {-2, kNotOddNumber, kNotOddText},
    {4, kNotOddNumber, kNotOddText},
    {10, kNotOddNumber, kNotOddText},
    {kI32Min, kNotOddNumber, kNotOddText},
    {1, kOutOfRangeNumber, kOutOfRangeText},
    {-1, kOutOfRangeNumber, kOutOfRangeText},
    {-3, kOutOfRangeNumber, kOutOfRangeText},
    {11, kOutOfRangeNumber, kOutOfRangeText},
    {13, kOutOfRangeNumber, kOutOfRangeText},
    {kI32Max, kOutOfRangeNumber, kOutOfRangeText},
};

TEST(ImageProcessSize, RefusedSizesRaiseTheirNumberSourceAndText) {
    for (const RefusedSize& c : kRefusedSizes) {
        SCOPED_TRACE(c.lSize);
        cImageProcessDIB k;
        expectRaised(outcomeOf([&] { k.FilterArraySize(c.lSize); }), c.number, c.description);
        EXPECT_EQ(k.FilterArraySize(), 0);
        // A refused first size leaves no cells at all, so even the centre raises.
        expectRaised(outcomeOf([&] { (void)k.FilterValue(0, 0); }), kSubscriptNumber,
                     kSubscriptText);
    }
}

TEST(ImageProcessSize, NewInstanceHasNoKernel) {
    const cImageProcessDIB k;
    EXPECT_EQ(k.FilterArraySize(), 0);
    EXPECT_EQ(k.FilterWeight(), 0);
    cImageProcessDIB w;
    expectRaised(outcomeOf([&] { (void)w.FilterValue(0, 0); }), kSubscriptNumber, kSubscriptText);
    expectRaised(outcomeOf([&] { w.FilterValue(0, 0, 1); }), kSubscriptNumber, kSubscriptText);
}

// Each accepted size spans exactly (-size/2 .. size/2)^2, all zero.
TEST(ImageProcessSize, AcceptedSizesSpanTheirCellsAllZero) {
    for (const std::int32_t size : kAcceptedSizes) {
        SCOPED_TRACE(size);
        const std::int32_t half = (size - 1) / 2;
        cImageProcessDIB k;
        ASSERT_FALSE(outcomeOf([&] { k.FilterArraySize(size); }).raised);
        EXPECT_EQ(k.FilterArraySize(), size);
        EXPECT_EQ(cellsOf(k, half), zeroCells(half));
        // One step past the edge on a single axis, the other index being valid, so each bound is
        // tested alone. Size 7 has half 3 and must refuse (4, 0) and (0, -4).
        EXPECT_TRUE(outcomeOf([&] { (void)k.FilterValue(half + 1, 0); }).raised);
        EXPECT_TRUE(outcomeOf([&] { (void)k.FilterValue(0, -half - 1); }).raised);
    }
}

TEST(ImageProcessCells, OneCellSetLeavesItsMirrorAndTheRestAtZero) {
    cImageProcessDIB k;
    k.FilterArraySize(3);
    // Swapping the indices of (1, -1) and negating both each lead to (-1, 1), so the check of that
    // cell catches either mistake.
    k.FilterValue(1, -1, 7);
    EXPECT_EQ(k.FilterValue(1, -1), 7);
    EXPECT_EQ(k.FilterValue(-1, 1), 0);
    for (std::int32_t y = -1; y <= 1; ++y)
        for (std::int32_t x = -1; x <= 1; ++x)
            if (x != 1 || y != -1) {
                EXPECT_EQ(k.FilterValue(x, y), 0) << x << "," << y;
            }
}

// Distinct values in every cell read back unchanged: no two cells share memory.
TEST(ImageProcessCells, DistinctFillReadsBack) {
    for (const std::int32_t size : kAcceptedSizes) {
        SCOPED_TRACE(size);
        const std::int32_t half = size / 2;
        cImageProcessDIB k;
        sizeAndFill(k, size, 1000);
        EXPECT_EQ(cellsOf(k, half), patternCells(half, 1000));
        // Extreme values survive too.
        k.FilterValue(-half, half, kI32Min);
        k.FilterValue(half, -half, kI32Max);
        EXPECT_EQ(k.FilterValue(-half, half), kI32Min);
        EXPECT_EQ(k.FilterValue(half, -half), kI32Max);
    }
}

// From every size to every size, the same one included.
TEST(ImageProcessCells, EveryAcceptedSizeResetsCellsAndKeepsWeight) {
    for (const std::int32_t from : kAcceptedSizes) {
        for (const std::int32_t to : kAcceptedSizes) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            cImageProcessDIB k;
            sizeAndFill(k, from, 1);
            k.FilterWeight(-12345);
            k.FilterArraySize(to);
            EXPECT_EQ(k.FilterArraySize(), to);
            EXPECT_EQ(cellsOf(k, to / 2), zeroCells(to / 2));
            EXPECT_EQ(k.FilterWeight(), -12345);
            expectRaised(outcomeOf([&] { (void)k.FilterValue(to / 2 + 1, 0); }), kSubscriptNumber,
                         kSubscriptText);
        }
    }
}

TEST(ImageProcessCells, RefusedSizeKeepsSizeCellsAndWeight) {
    cImageProcessDIB k;
    sizeAndFill(k, 5, -500);
    k.FilterWeight(16);
    for (const RefusedSize& c : kRefusedSizes) {
        SCOPED_TRACE(c.lSize);
        EXPECT_TRUE(outcomeOf([&] { k.FilterArraySize(c.lSize); }).raised);
        EXPECT_EQ(k.FilterArraySize(), 5);
        EXPECT_EQ(cellsOf(k, 2), patternCells(2, -500));
        EXPECT_EQ(k.FilterWeight(), 16);
    }
}

TEST(ImageProcessWeight, AnyValueIsStoredBeforeAndAfterASize) {
    const std::int32_t weights[] = {kI32Min, kI32Min + 1, -65536, -1,          0,
                                    1,       9,           65535,  kI32Max - 1, kI32Max};
    for (const std::int32_t w : weights) {
        SCOPED_TRACE(w);
        cImageProcessDIB k;
        k.FilterWeight(w);
        EXPECT_EQ(k.FilterWeight(), w);
        k.FilterArraySize(7);
        EXPECT_EQ(k.FilterWeight(), w);
        // Flipping the lowest bit gives a different value without overflow even at the extremes,
        // where adding 1 to kI32Max would be undefined.
        k.FilterWeight(w ^ 1);
        EXPECT_EQ(k.FilterWeight(), w ^ 1);
        k.FilterWeight(w);
        EXPECT_EQ(k.FilterWeight(), w);
        EXPECT_EQ(cellsOf(k, 3), zeroCells(3));
    }
}

// Indices just outside the kernel, including those whose linear position
// would still land inside it (x = half + 1 on a row above the last), and the
// 32-bit extremes. None may read or write: the fill must be intact after.
TEST(ImageProcessCells, IndicesOutsideTheKernelRaiseAndTouchNothing) {
    for (const std::int32_t size : kAcceptedSizes) {
        SCOPED_TRACE(size);
        const std::int32_t half = size / 2;
        cImageProcessDIB k;
        sizeAndFill(k, size, 77);
        const std::int32_t outside[][2] = {
            {half + 1, -half},  {-half - 1, half},  {half + 1, 0},    {-half - 1, 0},
            {0, half + 1},      {0, -half - 1},     {half, half + 1}, {-half, -half - 1},
            {kI32Max, 0},       {kI32Min, 0},       {0, kI32Max},     {0, kI32Min},
            {kI32Min, kI32Min}, {kI32Max, kI32Max},
        };
        for (const auto& xy : outside) {
            SCOPED_TRACE(std::to_string(xy[0]) + "," + std::to_string(xy[1]));
            expectRaised(outcomeOf([&] { (void)k.FilterValue(xy[0], xy[1]); }), kSubscriptNumber,
                         kSubscriptText);
            expectRaised(outcomeOf([&] { k.FilterValue(xy[0], xy[1], -1); }), kSubscriptNumber,
                         kSubscriptText);
        }
        EXPECT_EQ(cellsOf(k, half), patternCells(half, 77));
    }
}

}  // namespace
