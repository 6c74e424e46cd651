// The 24-bit surface: its description, its life cycle and handles, and the
// two block transfers with their size rule.
#include <hueframe/surfaces/cDIBSection.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/leak_check.h"
#include "tests/support/surface_pixels.h"

namespace runtime = hueframe::runtime;
namespace winapi = hueframe::winapi;
using hueframe::surfaces::cDIBSection;

namespace {

using winapi::posix::liveObjectCount;

using namespace fixtures;

class Surface : public LeakCheckedTest {};

// GetObjectA returns 0 for a handle that names no live object, so a handle copied before a release
// can still be asked about afterwards. The answer is about the handle's value: if a freed value
// were handed out again, the old handle would count as live.
bool isLiveBitmap(winapi::HBITMAP h) {
    winapi::BITMAP bm{};
    return winapi::GetObjectA(h, sizeof bm, &bm) != 0;
}

TEST_F(Surface, ANewSurfaceIsEmptyAndZero) {
    cDIBSection s;
    EXPECT_EQ(s.Width(), 0);
    EXPECT_EQ(s.Height(), 0);
    EXPECT_EQ(s.BytesPerScanLine(), 0);
    EXPECT_EQ(s.hdc(), nullptr);
    EXPECT_EQ(s.hDib(), nullptr);
    EXPECT_EQ(s.DIBSectionBitsPtr(), nullptr);
    EXPECT_FALSE(s.UseDrawDib());
    // ClearUp on a surface that was never created has nothing to free, so the count must stand
    // still across it.
    const std::size_t live = liveObjectCount();
    s.ClearUp();
    EXPECT_EQ(liveObjectCount(), live);
    const winapi::BITMAPINFO zero{};
    // Comparing the whole structure also covers the fields without a getter. Even biSize is still
    // 0 here, and only becomes 40 with Create.
    EXPECT_EQ(std::memcmp(&s.BitmapInfo(), &zero, sizeof zero), 0);
}

TEST_F(Surface, CreateFillsInTheDescription) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(3, 2));
    EXPECT_EQ(s.Width(), 3);
    EXPECT_EQ(s.Height(), 2);
    // Three pixels take 9 bytes, rounded up to 12. Two such rows make the 24 bytes expected in
    // biSizeImage below.
    EXPECT_EQ(s.BytesPerScanLine(), 12);
    EXPECT_NE(s.hdc(), nullptr);
    EXPECT_NE(s.hDib(), nullptr);
    EXPECT_NE(s.DIBSectionBitsPtr(), nullptr);
    const auto& h = s.BitmapInfo().bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 24u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(s.BitmapInfo().bmiColors[0].rgbBlue, 0);
    // The platform describes the same memory.
    winapi::BITMAP bm{};
    // The bitmap behind hDib() must report the very address that DIBSectionBitsPtr() gives. Bytes
    // written through the pointer are then what a blit from hdc() reads, with no copy in between.
    ASSERT_NE(winapi::GetObjectA(s.hDib(), sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBits, s.DIBSectionBitsPtr());
}

TEST_F(Surface, BytesPerScanLineRoundsThreeBytesAPixelUpToFour) {
    // The formula is (3 * width + 3) rounded down to a multiple of 4. Width 5 gives 15 and so 16,
    // while widths 4 and 8 give 12 and 24 and need no padding.
    const int expected[] = {4, 8, 12, 12, 16, 20, 24, 24};
    for (int width = 1; width <= 8; ++width) {
        cDIBSection s;
        ASSERT_TRUE(s.Create(width, 1));
        EXPECT_EQ(s.BytesPerScanLine(), expected[width - 1]) << "width " << width;
    }
}

TEST_F(Surface, CreateAgainFreesTheOldObjectsFirst) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(4, 4));
    // The handle has to be copied now, as hDib() names the new bitmap after the second Create.
    const winapi::HBITMAP first = s.hDib();
    // Taken while one full surface exists. The second Create must end at the same count: a higher
    // one would mean that the old context or bitmap was left behind.
    const std::size_t live = liveObjectCount();
    ASSERT_TRUE(s.Create(8, 2));
    EXPECT_FALSE(isLiveBitmap(first)) << "the old bitmap is still alive";
    EXPECT_EQ(liveObjectCount(), live);
    EXPECT_EQ(s.Width(), 8);
}

TEST_F(Surface, ACreateThatFailsLeavesNothingButTheRequestedSize) {
    cDIBSection s;
    // 40000 x 40000 at 3 bytes a pixel is beyond the platform's bitmap limit.
    for (const auto& [w, h] : {std::pair{40000, 40000}, std::pair{0, 5}, std::pair{5, 0}}) {
        // The same surface goes through all three cases, so the second and third Create also start
        // from a failed one. In the first case 40000 * 3 * 40000 is 4.8 thousand million bytes,
        // more than 32 bits can count.
        const std::size_t live = liveObjectCount();
        EXPECT_FALSE(s.Create(w, h));
        EXPECT_EQ(liveObjectCount(), live) << "a device context stayed behind";
        EXPECT_EQ(s.hdc(), nullptr);
        EXPECT_EQ(s.hDib(), nullptr);
        EXPECT_EQ(s.DIBSectionBitsPtr(), nullptr);
        // Width and Height report what was asked for even though there is no memory. A caller has
        // to go by Create's result or the bits pointer, not by a size above zero.
        EXPECT_EQ(s.Width(), w);
        EXPECT_EQ(s.Height(), h);
    }
}

TEST_F(Surface, DrawDibSwitchFollowsCreateAndClearUp) {
    cDIBSection s;
    // The switch can be set before there is a bitmap, and the Create that follows must not lose
    // it.
    s.UseDrawDib(true);
    EXPECT_TRUE(s.UseDrawDib());
    ASSERT_TRUE(s.Create(2, 2));
    EXPECT_TRUE(s.UseDrawDib()) << "a successful Create keeps DrawDib on";
    s.ClearUp();
    EXPECT_FALSE(s.UseDrawDib());

    s.UseDrawDib(true);
    EXPECT_FALSE(s.Create(0, 0));
    EXPECT_FALSE(s.UseDrawDib()) << "a failed Create leaves DrawDib off";

    s.UseDrawDib(true);
    s.UseDrawDib(false);
    EXPECT_FALSE(s.UseDrawDib());
    // Counted with the switch already off and no bitmap made, so ClearUp must find nothing more to
    // free.
    const std::size_t live = liveObjectCount();
    s.ClearUp();
    EXPECT_EQ(liveObjectCount(), live);
}

TEST_F(Surface, ClearUpKeepsTheSizeAndIsSafeTwice) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(5, 3));
    // Kept for the check after ClearUp, when hDib() is null.
    const winapi::HBITMAP bitmap = s.hDib();
    s.ClearUp();
    EXPECT_FALSE(isLiveBitmap(bitmap));
    EXPECT_EQ(s.hdc(), nullptr);
    EXPECT_EQ(s.hDib(), nullptr);
    EXPECT_EQ(s.DIBSectionBitsPtr(), nullptr);
    EXPECT_EQ(s.Width(), 5);
    EXPECT_EQ(s.Height(), 3);
    // The row length still follows from the kept width: 5 * 3 = 15, rounded up to 16. Code that
    // multiplies it by Height() gets 48 although no memory is there, so the pointer must be tested
    // first.
    EXPECT_EQ(s.BytesPerScanLine(), 16);
    // This second call runs with the handles already null and must not try to free them again.
    s.ClearUp();
}

TEST_F(Surface, DestroyingAReadySurfaceFreesEverything) {
    const std::size_t before = liveObjectCount();
    // Declared outside the block so that the handle's value outlives the surface and can be
    // checked after the destructor has run.
    winapi::HBITMAP bitmap = nullptr;
    {
        cDIBSection s;
        s.UseDrawDib(true);
        ASSERT_TRUE(s.Create(6, 6));
        bitmap = s.hDib();
        // Without this rise the equal count after the block would prove nothing.
        EXPECT_GT(liveObjectCount(), before);
    }
    EXPECT_EQ(liveObjectCount(), before);
    EXPECT_FALSE(isLiveBitmap(bitmap));
}

// The size rule of both transfers: a negative size is the whole surface, 0 is
// nothing, and the offsets are not taken off a substituted size.
struct PaintCase {
    int destLeft, destTop, destWidth, destHeight, srcLeft, srcTop;
    // The size after the rule but before clipping. The case with source offset (2, 1) has 6 x 4
    // here, and the test's own checks against the source's sides cut that to 4 x 3.
    int expectWidth, expectHeight;  // the block that lands
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that Surface already has.
class SurfacePaint : public Surface, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(SurfacePaint, CopiesTheBlockTheSizeRuleGives) {
    const PaintCase& c = GetParam();
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(createPainted(source, 6, 4, 1));
    // No source pixel can pass for this background: a blue of 0xCD would need x * 37 + y + 1 =
    // 205, and the highest in a 6 x 4 source is 5 * 37 + 3 + 1 = 189.
    ASSERT_TRUE(createFilled(target, 12, 10, 0xCD));

    source.PaintPicture(target.hdc(), c.destLeft, c.destTop, c.destWidth, c.destHeight, c.srcLeft,
                        c.srcTop);

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // Maps a target pixel back to its source pixel. With destination (1, 1) and source
            // offset (2, 1), target (4, 3) comes from source (5, 3), the last one; target x = 5
            // would need column 6 and so keeps the background.
            const int sx = x - c.destLeft + c.srcLeft;
            const int sy = y - c.destTop + c.srcTop;
            const bool inBlock = x >= c.destLeft && x < c.destLeft + c.expectWidth &&
                                 y >= c.destTop && y < c.destTop + c.expectHeight && sx < 6 &&
                                 sy < 4;
            // The source is read only inside the block. Outside it sx and sy can be negative, as
            // for x = 0 with destLeft 3, and pixel() does not check its range.
            const auto expected =
                inBlock ? pixel(source, sx, sy) : std::vector<std::uint8_t>(3, 0xCD);
            ASSERT_EQ(pixel(target, x, y), expected) << "at (" << x << ", " << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(
    SizeRule, SurfacePaint,
    ::testing::Values(PaintCase{0, 0, -1, -1, 0, 0, 6, 4},  // the defaults: the whole surface
                      PaintCase{0, 0, -5, -5, 0, 0, 6, 4},  // any negative size is the whole
                      PaintCase{0, 0, 0, -1, 0, 0, 0, 4},   // 0 paints nothing
                      PaintCase{3, 2, 2, 3, 0, 0, 2, 3},    // an explicit block
                      PaintCase{1, 1, -1, -1, 2, 1, 6,
                                4},  // offsets: the block runs off the source
                      PaintCase{9, 8, -1, -1, 0, 0, 6, 4}));  // clipped by the target

TEST_F(Surface, PaintPictureWithDrawDibIgnoresTheRasterOperation) {
    cDIBSection source;
    cDIBSection viaBlt;
    cDIBSection viaDrawDib;
    ASSERT_TRUE(createPainted(source, 5, 3, 7));
    ASSERT_TRUE(viaBlt.Create(5, 3));
    ASSERT_TRUE(viaDrawDib.Create(5, 3));

    // Both calls pass the same arguments, so the switch on the source is the only difference.
    // Blackness ignores the source's pixels, which is why a target that shows the picture proves
    // that the operation was not used.
    source.PaintPicture(viaBlt.hdc(), 0, 0, -1, -1, 0, 0, winapi::rop::kBlackness);
    source.UseDrawDib(true);
    source.PaintPicture(viaDrawDib.hdc(), 0, 0, -1, -1, 0, 0, winapi::rop::kBlackness);

    // The source's own pixel here is not black: its blue is 2 * 37 + 1 + 7 = 82.
    EXPECT_EQ(pixel(viaBlt, 2, 1), std::vector<std::uint8_t>(3, 0));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(pixel(viaDrawDib, x, y), pixel(source, x, y));
}

TEST_F(Surface, LoadPictureBltAlwaysLandsAtTheTopLeftCorner) {
    cDIBSection source;
    cDIBSection target;
    ASSERT_TRUE(createPainted(source, 8, 8, 3));
    ASSERT_TRUE(target.Create(4, 4));

    // The two numbers are an offset in the source. Target (0, 0) takes source (3, 2) and target
    // (3, 3) takes (6, 5), all inside the 8 x 8 source, so no clipping is involved.
    target.LoadPictureBlt(source.hdc(), 3, 2);  // default size: the target's whole 4 x 4

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(target, x, y), pixel(source, x + 3, y + 2));
}

TEST_F(Surface, CreateFromPictureTakesThePicturesSizeAndPixels) {
    fixtures::TempDir dir;
    const fixtures::Rgb picture = fixtures::gradient(640, 480);
    fixtures::writeFile(dir.path() / "p.bmp", fixtures::encodeBmp(picture, 24));
    {
        const runtime::StdPicture loaded = runtime::loadPicture((dir.path() / "p.bmp").string());
        cDIBSection s;
        s.CreateFromPicture(loaded);
        // This must be an ASSERT, because pixel() below would otherwise read through a null
        // pointer.
        ASSERT_NE(s.DIBSectionBitsPtr(), nullptr);
        EXPECT_EQ(s.Width(), 640);
        EXPECT_EQ(s.Height(), 480);
        EXPECT_EQ(s.BytesPerScanLine(), 1920);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const std::uint8_t* rgb = picture.at(x, y);
                // The reference picture holds red, green, blue and the surface blue, green, red,
                // hence the reversed order.
                ASSERT_EQ(pixel(s, x, y), (std::vector<std::uint8_t>{rgb[2], rgb[1], rgb[0]}))
                    << "at (" << x << ", " << y << ")";
            }
        // The bottom row of the picture is the first row in memory.
        EXPECT_EQ(s.DIBSectionBitsPtr()[0], picture.at(0, 479)[2]);
    }
}

TEST_F(Surface, CreateFromAnEmptyPictureAsksForNothing) {
    cDIBSection s;
    s.CreateFromPicture(runtime::StdPicture());
    EXPECT_EQ(s.DIBSectionBitsPtr(), nullptr);
    EXPECT_EQ(s.Width(), 0);
    EXPECT_EQ(s.Height(), 0);
}

}  // namespace
