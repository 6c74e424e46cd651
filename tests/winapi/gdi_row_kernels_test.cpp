// The row conversions of SRCCOPY between formats: blocks of every width up to
// a few word-sized groups, at several origins inside wider bitmaps, so that
// the groups, the pixels left after them and the pixels beside the block all
// meet the per-pixel model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/winapi/gdi_test_util.h"

namespace winapi = hueframe::winapi;

namespace {

using namespace fixtures;

constexpr int kBitmapWidth = 47;  // 24-bit rows then end in padding
constexpr int kBitmapHeight = 2;
constexpr int kMaxBlockWidth = 40;

struct RowFormats {
    int srcBits;
    int dstBits;
};

class RowKernelTest : public GdiTest, public ::testing::WithParamInterface<RowFormats> {};

TEST_P(RowKernelTest, EveryWidthAndOriginMatchesTheModel) {
    const RowFormats f = GetParam();
    std::mt19937 rng(7);
    Canvas src(kBitmapWidth, kBitmapHeight, f.srcBits, Layout::kTopDown);
    Canvas dst(kBitmapWidth, kBitmapHeight, f.dstBits, Layout::kBottomUp);
    ASSERT_TRUE(src.valid() && dst.valid());
    for (int width = 0; width <= kMaxBlockWidth; ++width) {
        for (const auto& [x, x1] : {std::pair{0, 0}, std::pair{1, 3}, std::pair{5, 2}}) {
            src.fillRandom(rng);
            dst.fillRandom(rng);
            const Model before = dst.model();
            const Model source = src.model();
            const std::vector<std::uint8_t> memoryBefore = dst.memory();
            ASSERT_TRUE(winapi::BitBlt(dst.dc(), x, 0, width, kBitmapHeight, src.dc(), x1, 0,
                                       winapi::rop::kSrcCopy));
            const Model want = expectedBlit(before, x, 0, width, kBitmapHeight, &source, x1, 0,
                                            tableOf(winapi::rop::kSrcCopy));
            ASSERT_EQ(firstDifference(dst.model(), want), "")
                << "width " << width << " at " << x << " from " << x1;
            // Row padding is never written.
            const std::vector<std::uint8_t> memoryAfter = dst.memory();
            const std::size_t pixelBytes =
                static_cast<std::size_t>(kBitmapWidth) * static_cast<std::size_t>(f.dstBits / 8);
            for (int y = 0; y < kBitmapHeight; ++y)
                for (std::size_t b = pixelBytes; b < dst.rowBytes(); ++b)
                    ASSERT_EQ(memoryAfter[y * dst.rowBytes() + b],
                              memoryBefore[y * dst.rowBytes() + b]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RowKernelTest,
                         ::testing::Values(RowFormats{32, 24}, RowFormats{24, 32},
                                           RowFormats{24, 24}, RowFormats{32, 32}),
                         [](const auto& param) {
                             return std::to_string(param.param.srcBits) + "To" +
                                    std::to_string(param.param.dstBits);
                         });

}  // namespace
