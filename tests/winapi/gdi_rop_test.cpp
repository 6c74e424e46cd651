// BitBlt's raster operations against the per-bit evaluator of the truth table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include <hueframe/winapi/gdi.h>
#include "tests/winapi/gdi_test_util.h"

namespace winapi = hueframe::winapi;

namespace {

using namespace fixtures;
namespace rop = hueframe::winapi::rop;

struct Formats {
    int dstBits;
    Layout dstLayout;
    int srcBits;
    Layout srcLayout;
};

std::string formatName(const Formats& f) {
    auto layout = [](Layout l) {
        return l == Layout::kBottomUp ? "BottomUp" : l == Layout::kTopDown ? "TopDown" : "Device";
    };
    return "Dst" + std::to_string(f.dstBits) + layout(f.dstLayout) + "Src" +
           std::to_string(f.srcBits) + layout(f.srcLayout);
}

// The required pairs first, then monochrome on either side: its bit offsets and
// edge bytes are where a whole-byte kernel would go wrong.
const Formats kFormats[] = {
    {24, Layout::kBottomUp, 24, Layout::kBottomUp}, {24, Layout::kTopDown, 32, Layout::kBottomUp},
    {32, Layout::kBottomUp, 24, Layout::kTopDown},  {32, Layout::kTopDown, 32, Layout::kTopDown},
    {32, Layout::kDevice, 24, Layout::kBottomUp},   {24, Layout::kBottomUp, 32, Layout::kDevice},
    {1, Layout::kDevice, 24, Layout::kBottomUp},    {1, Layout::kDevice, 32, Layout::kTopDown},
    {1, Layout::kDevice, 1, Layout::kDevice},       {24, Layout::kTopDown, 1, Layout::kDevice},
    {32, Layout::kBottomUp, 1, Layout::kDevice},
};

const DWORD kNamedAndOddRops[] = {
    rop::kSrcCopy,    rop::kSrcPaint,    rop::kSrcAnd,    rop::kSrcInvert,  rop::kSrcErase,
    rop::kNotSrcCopy, rop::kNotSrcErase, rop::kMergeCopy, rop::kMergePaint, rop::kPatCopy,
    rop::kPatPaint,   rop::kPatInvert,   rop::kDstInvert, rop::kBlackness,  rop::kWhiteness,
    0x00E20746,       0x00B8074A,        0x00960169,      0x001D0F4A,       0x00A000C9,
    0x00FA0089,       0x000A0329,        0x00690145,      0x00AC0744,
};

class RopTest : public GdiTest, public ::testing::WithParamInterface<Formats> {
protected:
    // One transfer on fresh random pictures, compared with the model.
    void checkBlit(DWORD code, int dstW, int dstH, int srcW, int srcH, int x, int y, int cx, int cy,
                   int x1, int y1, unsigned seed) {
        const Formats& f = GetParam();
        Canvas dst(dstW, dstH, f.dstBits, f.dstLayout);
        Canvas src(srcW, srcH, f.srcBits, f.srcLayout);
        ASSERT_TRUE(dst.valid() && src.valid());
        std::mt19937 rng(seed);
        dst.fillRandom(rng);
        src.fillRandom(rng);
        const Model before = dst.model();
        const Model source = src.model();

        ASSERT_TRUE(winapi::BitBlt(dst.dc(), x, y, cx, cy, src.dc(), x1, y1, code));
        const Model want = expectedBlit(before, x, y, cx, cy, &source, x1, y1, tableOf(code));
        EXPECT_EQ(firstDifference(dst.model(), want), "")
            << "rop 0x" << std::hex << code << std::dec << " block " << x << "," << y << " " << cx
            << "x" << cy << " from " << x1 << "," << y1;
    }
};

TEST_P(RopTest, NamedAndArbitraryCodesMatchTheTruthTable) {
    unsigned seed = 1;
    for (DWORD code : kNamedAndOddRops) {
        // Odd sizes and offsets: 24-bit rows get padding, mono blocks start and
        // end inside bytes and span several of them.
        checkBlit(code, 29, 9, 23, 10, 3, 1, 19, 7, 2, 2, seed++);
        checkBlit(code, 29, 9, 23, 10, 0, 0, 29, 9, 0, 0, seed++);
        checkBlit(code, 29, 9, 23, 10, 13, 4, 2, 3, 17, 6, seed++);
    }
}

TEST_P(RopTest, EveryTruthTableOnASmallBlock) {
    for (unsigned table = 0; table < 256; ++table) {
        // The low word of a code does not choose the operation.
        const DWORD code = (table << 16) | (table * 0x0101u & 0xFFFFu);
        checkBlit(code, 11, 6, 9, 7, 2, 1, 7, 4, 1, 2, 1000 + table);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RopTest, ::testing::ValuesIn(kFormats),
                         [](const auto& testInfo) { return formatName(testInfo.param); });

// Operations that do not read the source take no source DC at all.
class RopWithoutSourceTest : public GdiTest {};

TEST_F(RopWithoutSourceTest, IgnoresTheSourceArguments) {
    const DWORD codes[] = {rop::kBlackness, rop::kWhiteness, rop::kDstInvert,
                           rop::kPatCopy,   rop::kPatInvert, 0x00A000C9};
    for (const int bits : {24, 32}) {
        for (DWORD code : codes) {
            Canvas dst(7, 5, bits);
            ASSERT_TRUE(dst.valid());
            std::mt19937 rng(code);
            dst.fillRandom(rng);
            const Model before = dst.model();
            // A garbage source handle and a source origin far away must not matter.
            ASSERT_TRUE(winapi::BitBlt(dst.dc(), 1, 1, 4, 3,
                                       reinterpret_cast<HDC>(std::uintptr_t{0x7777}), -1000, 5000,
                                       code));
            const Model want = expectedBlit(before, 1, 1, 4, 3, nullptr, 0, 0, tableOf(code));
            EXPECT_EQ(firstDifference(dst.model(), want), "") << std::hex << code;
        }
    }
}

TEST_F(RopWithoutSourceTest, SourceOperationsNeedALiveSourceDc) {
    Canvas dst(4, 4, 24);
    ASSERT_TRUE(dst.valid());
    const Model before = dst.model();
    HDC gone = winapi::CreateCompatibleDC(nullptr);
    ASSERT_TRUE(winapi::DeleteDC(gone));
    for (DWORD code : {rop::kSrcCopy, rop::kSrcInvert, rop::kMergePaint, DWORD{0x00E20746}}) {
        EXPECT_FALSE(winapi::BitBlt(dst.dc(), 0, 0, 4, 4, nullptr, 0, 0, code));
        EXPECT_FALSE(winapi::BitBlt(dst.dc(), 0, 0, 4, 4, gone, 0, 0, code));
    }
    EXPECT_EQ(firstDifference(dst.model(), before), "");
}

}  // namespace
