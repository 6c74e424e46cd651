// BitBlt's clipping, overlapping copies within one bitmap, and format
// conversion down to the byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/user.h>
#include "tests/winapi/gdi_test_util.h"

namespace winapi = hueframe::winapi;

namespace {

using namespace fixtures;
namespace rop = hueframe::winapi::rop;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Clipping

struct ClipCase {
    const char* name;
    // Arguments in BitBlt's order: destination origin, extents, then source origin.
    int x, y, cx, cy, x1, y1;
};

// The names hold for the 10 x 8 destination and 7 x 6 source that the test makes; other sides
// would turn some cases into different ones. For example, 6 x 6 at (7, 5) leaves 3 x 3 inside the
// destination. The last three cases probe the arithmetic: 2 + INT_MAX does not fit an int, and
// neither does INT_MIN with its sign turned.
const ClipCase kClipCases[] = {
    {"inside", 2, 1, 5, 4, 1, 1},
    {"past the destination's right and bottom", 7, 5, 6, 6, 0, 0},
    {"negative destination origin", -3, -2, 6, 5, 0, 0},
    {"negative source origin", 1, 1, 6, 5, -2, -3},
    {"past the source's right and bottom", 0, 0, 9, 8, 3, 2},
    {"both negative extents", 8, 6, -5, -4, 6, 5},
    {"negative width only", 6, 1, -4, 3, 5, 0},
    {"negative extents reaching outside", 1, 1, -4, -4, 2, 2},
    {"zero width", 1, 1, 0, 4, 0, 0},
    {"zero height", 1, 1, 4, 0, 0, 0},
    {"just right of the destination", 10, 0, 3, 3, 0, 0},
    {"just right of the source", 0, 0, 3, 3, 7, 0},
    {"far outside", -100, -100, 50, 50, 0, 0},
    {"largest extents", 2, 3, INT_MAX, INT_MAX, 1, 1},
    {"smallest origin", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0},
    {"smallest extent", INT_MAX, 1, INT_MIN, 3, 0, 0},
};

struct ClipFormats {
    int dstBits;
    Layout dstLayout;
    int srcBits;
    Layout srcLayout;
};

class ClipTest : public GdiTest, public ::testing::WithParamInterface<ClipFormats> {};

TEST_P(ClipTest, OnlyTheBlockInsideBothBitmapsChanges) {
    const ClipFormats f = GetParam();
    // SRCCOPY takes the copy paths, the others the combining ones; DSTINVERT is
    // clipped against the destination only.
    for (DWORD code : {rop::kSrcCopy, rop::kSrcInvert, rop::kDstInvert, DWORD{0x00E20746}}) {
        // Both canvases are made anew for each case, so no case starts from the result of another.
        for (const ClipCase& c : kClipCases) {
            Canvas dst(10, 8, f.dstBits, f.dstLayout);
            Canvas src(7, 6, f.srcBits, f.srcLayout);
            ASSERT_TRUE(dst.valid() && src.valid());
            // Seeded by the operation alone: every case of one operation starts from the same
            // pixels, and a failure can be repeated.
            std::mt19937 rng(static_cast<unsigned>(code));
            dst.fillRandom(rng);
            src.fillRandom(rng);
            // The model must be taken before the blit, because the expected result is worked out
            // from the old destination, which the call overwrites.
            const Model before = dst.model();
            const Model source = src.model();
            const Bytes memoryBefore = dst.memory();

            // Success is expected in every case, also when the extents are zero or the block lies
            // wholly outside. Clipping everything away is no failure.
            EXPECT_TRUE(winapi::BitBlt(dst.dc(), c.x, c.y, c.cx, c.cy, src.dc(), c.x1, c.y1, code))
                << c.name;
            const Model want =
                expectedBlit(before, c.x, c.y, c.cx, c.cy, &source, c.x1, c.y1, tableOf(code));
            EXPECT_EQ(firstDifference(dst.model(), want), "")
                << c.name << ", rop 0x" << std::hex << code;
            // When the model foresees no change, the raw memory is compared too. That catches
            // writes to bytes that are no part of a pixel, such as row padding.
            if (want.pixels == before.pixels) {
                EXPECT_EQ(dst.memory(), memoryBefore) << c.name << ": nothing may change";
            }
        }
    }
}

// The first two pairs hold their rows in opposite orders, and three of the four also change the
// bit depth. Clipping is thus tested together with conversion and not only on plain copies.
INSTANTIATE_TEST_SUITE_P(Formats, ClipTest,
                         ::testing::Values(ClipFormats{24, Layout::kBottomUp, 24, Layout::kTopDown},
                                           ClipFormats{32, Layout::kTopDown, 24, Layout::kBottomUp},
                                           ClipFormats{1, Layout::kDevice, 32, Layout::kBottomUp},
                                           ClipFormats{24, Layout::kTopDown, 1, Layout::kDevice}));

// ---------------------------------------------------------------------------
// Source and destination the same bitmap

struct Shift {
    // How far the destination lies from the source block, in pixels; positive is right and down.
    int dx, dy;
};

// Each shift is smaller than the 21 x 9 block, so source and destination always overlap. The signs
// matter: a copy straight onto the same bitmap has to start from the bottom row when moving down,
// and from the right end when moving right within a row, or it reads pixels it has already
// written. Only the last shift leaves the bitmap: it starts at x = -2 and ends two rows below row
// 16, adding clipping to the overlap.
const Shift kShifts[] = {{0, -2}, {0, 3},  {-5, 0}, {6, 0},  {3, 2}, {-2, -3},
                         {4, -1}, {-3, 2}, {1, 1},  {-1, 0}, {0, 0}, {-11, 5}};

struct OverlapFormat {
    int bits;
    Layout layout;
};

class OverlapTest : public GdiTest, public ::testing::WithParamInterface<OverlapFormat> {};

TEST_P(OverlapTest, MatchesACopyFromASnapshot) {
    const OverlapFormat f = GetParam();
    for (DWORD code : {rop::kSrcCopy, rop::kSrcInvert, rop::kNotSrcCopy, DWORD{0x00B8074A}}) {
        for (const Shift& s : kShifts) {
            // 37 pixels: mono rows end inside a byte and blocks shift by odd bits.
            Canvas canvas(37, 17, f.bits, f.layout);
            ASSERT_TRUE(canvas.valid());
            // The shift is part of the seed, so each one gets its own pixels. A negative sum is
            // fine, as the conversion to unsigned wraps in a defined way.
            std::mt19937 rng(static_cast<unsigned>(code) + static_cast<unsigned>(s.dx * 31 + s.dy));
            canvas.fillRandom(rng);
            const Model snapshot = canvas.model();
            // The block covers pixels 9 to 29. In a mono row it starts at the second bit of byte 1
            // and ends at the sixth bit of byte 3, so both ends share a byte with pixels that must
            // not change.
            const int x1 = 9, y1 = 5, cx = 21, cy = 9;

            ASSERT_TRUE(winapi::BitBlt(canvas.dc(), x1 + s.dx, y1 + s.dy, cx, cy, canvas.dc(), x1,
                                       y1, code));
            // The snapshot serves as old destination and as source. The result must therefore look
            // as if the whole source had been read before the first write.
            const Model want = expectedBlit(snapshot, x1 + s.dx, y1 + s.dy, cx, cy, &snapshot, x1,
                                            y1, tableOf(code));
            EXPECT_EQ(firstDifference(canvas.model(), want), "")
                << "shift " << s.dx << "," << s.dy << " rop 0x" << std::hex << code;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OverlapTest,
                         ::testing::Values(OverlapFormat{24, Layout::kBottomUp},
                                           OverlapFormat{32, Layout::kTopDown},
                                           OverlapFormat{32, Layout::kDevice},
                                           OverlapFormat{1, Layout::kDevice}));

class ScreenOverlapTest : public GdiTest {};

// Two screen DCs draw on one surface: a copy between them overlaps too.
TEST_F(ScreenOverlapTest, TwoScreenContextsShareOneSurface) {
    // The screen is asked for in two ways, by the desktop window and by null. Both contexts have
    // to reach the same pixels for the steps below to work.
    HDC a = winapi::GetDC(winapi::GetDesktopWindow());
    HDC b = winapi::GetDC(nullptr);
    ASSERT_TRUE(a && b);
    Canvas picture(30, 20, 32, Layout::kTopDown);
    ASSERT_TRUE(picture.valid());
    std::mt19937 rng(7);
    picture.fillRandom(rng);
    const Model original = picture.model();

    ASSERT_TRUE(winapi::BitBlt(a, 100, 200, 30, 20, picture.dc(), 0, 0, rop::kSrcCopy));
    // Copies from one context to the other, 3 right and 2 down, so 17 x 13 pixels of source and
    // destination coincide. The handles differ, so comparing them would not reveal the overlap.
    ASSERT_TRUE(winapi::BitBlt(b, 103, 202, 20, 15, a, 100, 200, rop::kSrcCopy));
    // Read back through b. The pixels outside the moved block were written through a alone, so
    // finding them here shows that the surface is shared.
    ASSERT_TRUE(winapi::BitBlt(picture.dc(), 0, 0, 30, 20, b, 100, 200, rop::kSrcCopy));

    // The same move in the picture's own coordinates: (103, 202) less (100, 200) is (3, 2).
    const Model want =
        expectedBlit(original, 3, 2, 20, 15, &original, 0, 0, tableOf(rop::kSrcCopy));
    EXPECT_EQ(firstDifference(picture.model(), want), "");
    EXPECT_EQ(winapi::ReleaseDC(nullptr, a), 1);
    EXPECT_EQ(winapi::ReleaseDC(nullptr, b), 1);
}

// ---------------------------------------------------------------------------
// Format conversion, byte by byte

class ConversionTest : public GdiTest {
protected:
    // Sets every byte of the canvas, padding included, starting from the lowest address so that
    // the row order does not matter.
    static void fill(Canvas& canvas, std::uint8_t value) {
        std::memset(canvas.lowest(), value, canvas.rowBytes() * canvas.height());
    }
    // Copies as many bytes as it is given and checks nothing. The list may be shorter than the
    // row, leaving the rest as it was, but must not be longer than rowBytes().
    static void putRow(Canvas& canvas, int y, const Bytes& bytes) {
        std::memcpy(canvas.rowAt(y), bytes.data(), bytes.size());
    }
};

TEST_F(ConversionTest, ThirtyTwoToTwentyFourDropsTheFourthByteAndKeepsPadding) {
    Canvas src(3, 2, 32, Layout::kTopDown);
    Canvas dst(3, 2, 24, Layout::kBottomUp);
    ASSERT_TRUE(src.valid() && dst.valid());
    putRow(src, 0, {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04});
    putRow(src, 1, {0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x80, 0x81, 0x82});
    // A value that does not occur in the source rows, so padding that was written to can be told
    // from padding left alone. Each 24-bit row has 9 bytes of pixels and 3 of padding.
    fill(dst, 0xAB);

    ASSERT_TRUE(winapi::BitBlt(dst.dc(), 0, 0, 3, 2, src.dc(), 0, 0, rop::kSrcCopy));
    // Bottom-up: the picture's last row comes first in memory.
    const Bytes want = {0xA0, 0xB0, 0xC0, 0x00, 0x00, 0x00, 0x7F, 0x80, 0x81, 0xAB, 0xAB, 0xAB,
                        0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(dst.memory(), want);
}

TEST_F(ConversionTest, TwentyFourToThirtyTwoWritesAZeroFourthByte) {
    Canvas src(3, 1, 24, Layout::kTopDown);
    Canvas dst(4, 1, 32, Layout::kBottomUp);
    ASSERT_TRUE(src.valid() && dst.valid());
    putRow(src, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
    fill(dst, 0xAB);

    // Only the middle two of four pixels are copied. The outer ones must keep 0xAB in all four
    // bytes, while the copied ones get 0 in the fourth.
    ASSERT_TRUE(winapi::BitBlt(dst.dc(), 1, 0, 2, 1, src.dc(), 1, 0, rop::kSrcCopy));
    const Bytes want = {0xAB, 0xAB, 0xAB, 0xAB, 0x44, 0x55, 0x66, 0x00,
                        0x77, 0x88, 0x99, 0x00, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(dst.memory(), want);
}

TEST_F(ConversionTest, WholeRowOperationsLeavePaddingAlone) {
    for (DWORD code : {rop::kWhiteness, rop::kDstInvert, rop::kSrcPaint, rop::kSrcCopy,
                       rop::kPatCopy, DWORD{0x00E20746}}) {
        Canvas src(5, 3, 32, Layout::kBottomUp);
        Canvas dst(5, 3, 24, Layout::kTopDown);  // 15 bytes a row, 1 of padding
        ASSERT_TRUE(src.valid() && dst.valid());
        fill(src, 0x5A);
        // A stray write to the padding would show: from 0xC3, whiteness gives 0xFF, inversion
        // 0x3C, a copy of the source 0x5A, and the OR of kSrcPaint 0xDB.
        fill(dst, 0xC3);
        ASSERT_TRUE(winapi::BitBlt(dst.dc(), 0, 0, 5, 3, src.dc(), 0, 0, code));
        // Pixels fill bytes 0 to 14, so index 15 is the one padding byte of each row.
        for (int y = 0; y < 3; ++y) EXPECT_EQ(dst.rowAt(y)[15], 0xC3) << std::hex << code;
    }
}

TEST_F(ConversionTest, ColourToMonoTakesWhiteAsOneAndAllElseAsZero) {
    Canvas src24(10, 1, 24, Layout::kTopDown);
    Canvas src32(10, 1, 32, Layout::kBottomUp);
    Canvas dst(16, 1, 1, Layout::kDevice);
    ASSERT_TRUE(src24.valid() && src32.valid() && dst.valid());
    // white, black, near white, white, red, white, white, grey, white, near white
    const std::uint32_t colours[] = {0xFFFFFF, 0x000000, 0xFFFFFE, 0xFFFFFF, 0xFF0000,
                                     0xFFFFFF, 0xFFFFFF, 0x7F7F7F, 0xFFFFFF, 0xFEFFFF};
    for (int x = 0; x < 10; ++x) {
        src24.set(x, 0, colours[x]);
        // The fourth byte is no part of the colour.
        src32.set(x, 0, colours[x] | (x % 2 ? 0x80000000u : 0u));
    }
    for (Canvas* src : {&src24, &src32}) {
        // With all bits set beforehand, a colour other than white has to clear its bit, and the
        // bits outside the block show whether they were kept.
        fill(dst, 0xFF);
        ASSERT_TRUE(winapi::BitBlt(dst.dc(), 3, 0, 10, 1, src->dc(), 0, 0, rop::kSrcCopy));
        // Bits 3..12 become 1001011010; the others stay set.
        EXPECT_EQ(dst.rowAt(0)[0], 0xF2) << src->bitsPerPixel();
        // The first pixel is the highest bit. Byte 0 is the kept 111 followed by 10010, which is
        // 0xF2; byte 1 is the remaining 11010 followed by the kept 111, which is 0xD7.
        EXPECT_EQ(dst.rowAt(0)[1], 0xD7) << src->bitsPerPixel();
    }
}

TEST_F(ConversionTest, MonoToColourIsBlackForZeroAndWhiteForOne) {
    Canvas src(8, 1, 1, Layout::kDevice);
    Canvas dst24(8, 1, 24, Layout::kTopDown);
    Canvas dst32(8, 1, 32, Layout::kBottomUp);
    ASSERT_TRUE(src.valid() && dst24.valid() && dst32.valid());
    src.rowAt(0)[0] = 0xB2;  // 1 0 1 1 0 0 1 0, leftmost first
    // Neither 0x00 nor 0xFF, so each expected byte must really have been written, the zero fourth
    // byte of the 32-bit pixels among them.
    fill(dst24, 0x5A);
    fill(dst32, 0x5A);
    ASSERT_TRUE(winapi::BitBlt(dst24.dc(), 0, 0, 8, 1, src.dc(), 0, 0, rop::kSrcCopy));
    ASSERT_TRUE(winapi::BitBlt(dst32.dc(), 0, 0, 8, 1, src.dc(), 0, 0, rop::kSrcCopy));

    Bytes want24, want32;
    for (int bit : {1, 0, 1, 1, 0, 0, 1, 0}) {
        const std::uint8_t level = bit ? 0xFF : 0x00;
        want24.insert(want24.end(), {level, level, level});
        // The fourth byte is 0 for white as well: a set bit becomes FF FF FF 00 and not four bytes
        // of 0xFF.
        want32.insert(want32.end(), {level, level, level, 0x00});
    }
    // Eight pixels make 24 and 32 bytes a row, both multiples of four. There is no padding, and
    // the whole memory can be compared.
    EXPECT_EQ(dst24.memory(), want24);
    EXPECT_EQ(dst32.memory(), want32);
}

TEST_F(ConversionTest, MonoToMonoCopiesBitsAcrossByteBoundaries) {
    Canvas src(16, 1, 1, Layout::kDevice);
    Canvas dst(24, 1, 1, Layout::kDevice);
    ASSERT_TRUE(src.valid() && dst.valid());
    src.rowAt(0)[0] = 0xB2;  // 1011 0010
    src.rowAt(0)[1] = 0x5C;  // 0101 1100
    // Two backgrounds are needed: on zeros a bit wrongly cleared outside the block would go
    // unseen, and on ones a bit wrongly set.
    for (const std::uint8_t background : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        fill(dst, background);
        // Source bits 2..12 (11001001011) land on 5..15.
        ASSERT_TRUE(winapi::BitBlt(dst.dc(), 5, 0, 11, 1, src.dc(), 2, 0, rop::kSrcCopy));
        // Bits 0 to 4 are background and bits 5 to 7 take the source's 110, giving 0000 0110 or
        // 1111 1110.
        EXPECT_EQ(dst.rowAt(0)[0], background ? 0xFE : 0x06);
        // The remaining eight source bits, 01001011, fill this byte completely, so it is the same
        // on both backgrounds.
        EXPECT_EQ(dst.rowAt(0)[1], 0x4B);
        // The block ends at bit 15, exactly on a byte boundary, so the copy must not touch the
        // next byte.
        EXPECT_EQ(dst.rowAt(0)[2], background);
    }
}

}  // namespace
