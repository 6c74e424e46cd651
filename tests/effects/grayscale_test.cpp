// The greyscale effect against its definition: every colour, the rounding of
// exact halves, in place, and nothing touched beyond the source's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hueframe/effects/grey_kernels.h>
#include <hueframe/effects/mDIBSectEffects.h>
#include <hueframe/surfaces/cDIBSection.h>
#include "tests/support/bmp_reader.h"
#include "tests/support/surface_pixels.h"

namespace mDIBSectEffects = hueframe::effects::mDIBSectEffects;
using hueframe::surfaces::cDIBSection;

namespace {

using namespace fixtures;

// A way through the row code: grayscaleRow as dispatched, or one row kernel
// of the build's table (its widest steps, then the narrower ones and the
// scalar code for what each leaves).
struct RowPath {
    std::string name;
    mDIBSectEffects::detail::GreyRowKernel kernel;  // null row: the dispatched one
};

void PrintTo(const RowPath& path, std::ostream* os) { *os << path.name; }

std::vector<RowPath> rowPaths() {
    std::vector<RowPath> paths{{"Dispatched", {"Dispatched", nullptr, nullptr}}};
    for (const auto& kernel : mDIBSectEffects::detail::greyRowKernels())
        paths.push_back({kernel.name, kernel});
    return paths;
}

class GrayscaleKernel : public ::testing::TestWithParam<RowPath> {
protected:
    void SetUp() override {
        const auto& kernel = GetParam().kernel;
        if (kernel.row && !kernel.runs()) GTEST_SKIP() << "this processor lacks the kernel";
    }
    void row(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) const {
        if (GetParam().kernel.row)
            GetParam().kernel.row(src, dst, pixels);
        else
            mDIBSectEffects::detail::grayscaleRow(src, dst, pixels);
    }
};

// All 2^24 colours as one row, into a separate row and in place.
TEST_P(GrayscaleKernel, MatchesTheDefinitionForEveryColour) {
    constexpr std::size_t kColours = std::size_t{1} << 24;
    std::vector<std::uint8_t> source(3 * kColours);
    for (std::uint32_t c = 0; c < kColours; ++c) {
        std::uint8_t* p = &source[3 * std::size_t{c}];
        p[0] = static_cast<std::uint8_t>(c);        // blue
        p[1] = static_cast<std::uint8_t>(c >> 8);   // green
        p[2] = static_cast<std::uint8_t>(c >> 16);  // red
    }
    const std::vector<std::uint8_t> before = source;
    std::vector<std::uint8_t> target(source.size());
    row(source.data(), target.data(), kColours);
    std::vector<std::uint8_t> inPlace = source;
    row(inPlace.data(), inPlace.data(), kColours);

    std::uint32_t wrong = 0;
    for (std::uint32_t c = 0; c < kColours; ++c) {
        const std::uint8_t* t = &target[3 * std::size_t{c}];
        const std::uint8_t grey =
            fixtures::greyOf(static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                             static_cast<std::uint8_t>(c));
        if (t[0] != grey || t[1] != grey || t[2] != grey) {
            if (++wrong < 5) ADD_FAILURE() << "colour 0x" << std::hex << c;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(inPlace == target) << "in place differs from a separate target";
    EXPECT_TRUE(source == before) << "the source changed";
}

// Rows of every length up to three 32-pixel steps and a part of one, so that
// the wide steps and every count of pixels left after them meet the
// definition, separately and in place. Each row is a buffer of its own exact
// size, so a load or store past its end is caught by the sanitizer build;
// a guard byte after a separate target must stay as it was.
TEST_P(GrayscaleKernel, EveryRowLengthMatchesTheDefinition) {
    constexpr std::size_t kLongest = 3 * 32 + 31;
    for (std::size_t pixels = 0; pixels <= kLongest; ++pixels) {
        std::vector<std::uint8_t> src(3 * pixels);
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<std::uint8_t>(i * 89 + pixels * 7 + 3);
        std::vector<std::uint8_t> dst(3 * pixels + 1, 0xEE);
        row(src.data(), dst.data(), pixels);
        std::vector<std::uint8_t> inPlace = src;
        row(inPlace.data(), inPlace.data(), pixels);
        for (std::size_t x = 0; x < pixels; ++x) {
            const std::uint8_t* s = &src[3 * x];
            const std::uint8_t grey = fixtures::greyOf(s[2], s[1], s[0]);
            for (std::size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(dst[3 * x + c], grey) << pixels << " pixels, x " << x;
                ASSERT_EQ(inPlace[3 * x + c], grey) << pixels << " pixels in place, x " << x;
            }
        }
        ASSERT_EQ(dst.back(), 0xEE) << pixels << " pixels: written past the row";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GrayscaleKernel, ::testing::ValuesIn(rowPaths()),
                         [](const ::testing::TestParamInfo<RowPath>& path) {
                             return path.param.name;
                         });

// The build's table holds the scalar code last, and on x86-64 the wide
// kernels before it: a build that lost them would pass every other test.
TEST(GrayscaleKernelTable, EndsWithTheScalarCodeAndHasTheWideKernelsOnX86) {
    const auto kernels = mDIBSectEffects::detail::greyRowKernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.back().name, "Scalar");
    EXPECT_TRUE(kernels.back().runs());
#ifdef HUEFRAME_X86_KERNELS
    EXPECT_EQ(kernels.size(), 3u);
#endif
}

struct Colour {
    std::uint8_t r, g, b, grey;
};

TEST(Grayscale, NamedColoursAndExactHalves) {
    const Colour cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},    {255, 0, 0, 57},
        {0, 255, 0, 180},     {0, 0, 255, 18}, {250, 0, 0, 56},  // 55.5 goes to 56
        {2, 1, 19, 2},                                           // 2.5 goes to 2
        {1, 0, 18, 2},                                           // 1.5 goes to 2
        {3, 2, 20, 4},                                           // 3.5 goes to 4
    };
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(source.Create(static_cast<int>(std::size(cases)), 1));
    ASSERT_TRUE(target.Create(static_cast<int>(std::size(cases)), 1));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint8_t* p = pixelAt(source, static_cast<int>(i), 0);
        p[0] = cases[i].b;
        p[1] = cases[i].g;
        p[2] = cases[i].r;
    }
    mDIBSectEffects::Grayscale(source, target);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::uint8_t* t = pixelAt(target, static_cast<int>(i), 0);
        EXPECT_EQ(int{t[0]}, cases[i].grey) << "case " << i;
        EXPECT_EQ(int{t[1]}, cases[i].grey) << "case " << i;
        EXPECT_EQ(int{t[2]}, cases[i].grey) << "case " << i;
    }
}

// What Grayscale must leave in `target`: its bytes before, with the pixels
// of the overlap of both surfaces replaced by the greys of `source`.
std::vector<std::uint8_t> expectedGrey(const cDIBSection& source, const cDIBSection& target) {
    std::vector<std::uint8_t> expected = bytesOf(target);
    const int rows = std::min(source.Height(), target.Height());
    const int width = std::min(source.Width(), target.Width());
    for (int row = 0; row < rows; ++row)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* s =
                source.DIBSectionBitsPtr() + row * source.BytesPerScanLine() + 3 * x;
            std::memset(
                &expected[static_cast<std::size_t>(row) * target.BytesPerScanLine() + 3 * x],
                fixtures::greyOf(s[2], s[1], s[0]), 3);
        }
    return expected;
}

TEST(Grayscale, InPlaceGivesTheSameBytesAsASeparateTarget) {
    cDIBSection surface;
    cDIBSection separate;
    ASSERT_TRUE(createFilled(surface, 7, 5, 0xA5));
    ASSERT_TRUE(createFilled(separate, 7, 5, 0xA5));
    paintGradient(surface);

    mDIBSectEffects::Grayscale(surface, separate);
    mDIBSectEffects::Grayscale(surface, surface);

    EXPECT_EQ(bytesOf(surface), bytesOf(separate));
}

TEST(Grayscale, LeavesRowPaddingAlone) {
    // One pixel a row: a 4-byte stride whose last byte is padding.
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(createPainted(source, 1, 6));
    ASSERT_TRUE(target.Create(1, 6));
    ASSERT_EQ(target.BytesPerScanLine(), 4);
    fillBytes(target, 0xEE);

    mDIBSectEffects::Grayscale(source, target);

    for (int row = 0; row < 6; ++row) {
        const std::uint8_t* t = target.DIBSectionBitsPtr() + 4 * row;
        EXPECT_EQ(t[3], 0xEE) << "row " << row;
        EXPECT_EQ(t[0], t[1]);
        EXPECT_EQ(t[1], t[2]);
        EXPECT_NE(t[0], 0xEE) << "row " << row << " was not written";
    }
}

// A target larger or smaller than the source: only the overlap changes (in
// memory the first rows are the bottom ones, so the copy lands there), and
// the writes stay inside the target's memory, its rows' padding untouched.
struct OverlapCase {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    std::uint8_t fill;
};

class GrayscaleOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(GrayscaleOverlap, ChangesOnlyTheOverlapOfSourceAndTarget) {
    const OverlapCase& c = GetParam();
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(createPainted(source, c.sourceWidth, c.sourceHeight));
    ASSERT_TRUE(createFilled(target, c.targetWidth, c.targetHeight, c.fill));
    const std::vector<std::uint8_t> expected = expectedGrey(source, target);

    mDIBSectEffects::Grayscale(source, target);

    EXPECT_EQ(bytesOf(target), expected);
    const int rowBytes = 3 * c.targetWidth;
    ASSERT_LT(rowBytes, target.BytesPerScanLine()) << "rows with padding";
    for (int row = 0; row < c.targetHeight; ++row)
        for (int at = rowBytes; at < target.BytesPerScanLine(); ++at)
            EXPECT_EQ(target.DIBSectionBitsPtr()[row * target.BytesPerScanLine() + at], c.fill)
                << "padding of row " << row;
}

INSTANTIATE_TEST_SUITE_P(Targets, GrayscaleOverlap,
                         ::testing::Values(OverlapCase{"Larger", 5, 3, 9, 7, 0x5A},
                                           OverlapCase{"Smaller", 8, 6, 3, 2, 0x11}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Grayscale, DoesNothingWithoutPixels) {
    cDIBSection target;
    ASSERT_TRUE(createFilled(target, 4, 4, 0x33));
    const std::vector<std::uint8_t> before = bytesOf(target);

    cDIBSection zeroWide;
    EXPECT_FALSE(zeroWide.Create(0, 4));
    mDIBSectEffects::Grayscale(zeroWide, target);
    cDIBSection zeroTall;
    EXPECT_FALSE(zeroTall.Create(4, 0));
    mDIBSectEffects::Grayscale(zeroTall, target);
    cDIBSection never;
    mDIBSectEffects::Grayscale(never, target);
    EXPECT_EQ(bytesOf(target), before);

    // A target without pixel memory: nothing is written anywhere.
    cDIBSection source;
    ASSERT_TRUE(createPainted(source, 4, 4));
    cDIBSection cleared;
    ASSERT_TRUE(cleared.Create(4, 4));
    cleared.ClearUp();
    mDIBSectEffects::Grayscale(source, cleared);
    EXPECT_EQ(cleared.DIBSectionBitsPtr(), nullptr);
}

// Fills every byte of a surface's memory, padding included, with a pattern
// that gives each pixel of each row its own colour.
void fillPattern(cDIBSection& s, unsigned seed) {
    std::uint8_t* bits = s.DIBSectionBitsPtr();
    const std::size_t bytes =
        static_cast<std::size_t>(s.BytesPerScanLine()) * static_cast<std::size_t>(s.Height());
    std::uint32_t state = seed * 2654435761U + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245U + 12345U;
        bits[i] = static_cast<std::uint8_t>(state >> 16);
    }
}

struct SurfacePair {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// Whole surfaces through Grayscale (in place, the source's size alone). Widths divisible by 4 leave
// no row padding, so the whole picture goes to the kernels as one run whose wide steps cross the
// row ends; the others pad every row, which must stay untouched. Targets of other sizes bound the
// run to the rows both surfaces have and turn the single run off when the target's rows are longer
// or shorter.
class GrayscaleSurfaces : public ::testing::TestWithParam<SurfacePair> {};

TEST_P(GrayscaleSurfaces, MatchesTheDefinitionIntoASeparateTarget) {
    const SurfacePair p = GetParam();
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(source.Create(p.sourceWidth, p.sourceHeight));
    ASSERT_TRUE(target.Create(p.targetWidth, p.targetHeight));
    fillPattern(source, 1);
    fillPattern(target, 2);
    const std::vector<std::uint8_t> sourceBefore = bytesOf(source);
    const std::vector<std::uint8_t> expected = expectedGrey(source, target);

    mDIBSectEffects::Grayscale(source, target);

    EXPECT_TRUE(bytesOf(target) == expected);
    EXPECT_TRUE(bytesOf(source) == sourceBefore) << "the source changed";
}

TEST_P(GrayscaleSurfaces, MatchesTheDefinitionInPlace) {
    const SurfacePair p = GetParam();
    cDIBSection surface;
    ASSERT_TRUE(surface.Create(p.sourceWidth, p.sourceHeight));
    fillPattern(surface, 3);
    const std::vector<std::uint8_t> expected = expectedGrey(surface, surface);

    mDIBSectEffects::Grayscale(surface, surface);

    EXPECT_TRUE(bytesOf(surface) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GrayscaleSurfaces,
    ::testing::Values(
        // No padding: runs of 4..64-pixel rows, long and short, in wide steps.
        SurfacePair{4, 9, 4, 9}, SurfacePair{8, 33, 8, 33}, SurfacePair{12, 11, 12, 11},
        SurfacePair{44, 7, 44, 7}, SurfacePair{64, 5, 64, 5}, SurfacePair{160, 3, 160, 3},
        // Padded rows: each row on its own.
        SurfacePair{5, 9, 5, 9}, SurfacePair{33, 4, 33, 4}, SurfacePair{63, 6, 63, 6},
        // Same width, other heights: the run stops at the shorter surface.
        SurfacePair{16, 5, 16, 9}, SurfacePair{16, 9, 16, 4},
        // Wider or narrower targets: rows of different lengths.
        SurfacePair{32, 6, 40, 8}, SurfacePair{40, 8, 32, 6}, SurfacePair{36, 5, 37, 5}),
    [](const ::testing::TestParamInfo<SurfacePair>& sizes) {
        const SurfacePair& p = sizes.param;
        return std::to_string(p.sourceWidth) + "x" + std::to_string(p.sourceHeight) + "_into_" +
               std::to_string(p.targetWidth) + "x" + std::to_string(p.targetHeight);
    });

// The AVX2 kernel computes with floats that must round to nearest; under
// another rounding mode the dispatch must still give the exact greys (it
// hands the row to the integer kernels).
TEST(Grayscale, ExactUnderAnotherFloatRoundingMode) {
    constexpr std::size_t kColours = std::size_t{1} << 24;
    std::vector<std::uint8_t> source(3 * kColours);
    for (std::uint32_t c = 0; c < kColours; ++c) {
        std::uint8_t* p = &source[3 * std::size_t{c}];
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
    }
    std::vector<std::uint8_t> target(source.size());
    const int mode = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    mDIBSectEffects::detail::grayscaleRow(source.data(), target.data(), kColours);
    std::fesetround(mode);

    std::uint32_t wrong = 0;
    for (std::uint32_t c = 0; c < kColours; ++c) {
        const std::uint8_t* s = &source[3 * std::size_t{c}];
        const std::uint8_t grey = fixtures::greyOf(s[2], s[1], s[0]);
        const std::uint8_t* t = &target[3 * std::size_t{c}];
        if (t[0] != grey || t[1] != grey || t[2] != grey) {
            if (++wrong < 5) ADD_FAILURE() << "colour 0x" << std::hex << c;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
