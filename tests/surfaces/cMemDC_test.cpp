// The memory drawing surface: its life cycle, the size rule of its two
// transfers, and pixels carried through it in the formats it can take.
#include <hueframe/surfaces/cMemDC.h>

#include <gtest/gtest.h>

#include <vector>

#include <hueframe/surfaces/cDIBSection.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/user.h>
#include "tests/support/leak_check.h"
#include "tests/support/surface_pixels.h"

namespace winapi = hueframe::winapi;
using hueframe::surfaces::cDIBSection;
using hueframe::surfaces::cMemDC;

namespace {

using winapi::posix::liveObjectCount;

using namespace fixtures;

class MemDC : public LeakCheckedTest {};

TEST_F(MemDC, ANewSurfaceIsZeroAndDestroyDoesNothing) {
    cMemDC m;
    EXPECT_EQ(m.Width(), 0);
    EXPECT_EQ(m.Height(), 0);
    // A Destroy before any Create must leave the count as it is.
    const std::size_t live = liveObjectCount();
    m.Destroy();
    EXPECT_EQ(liveObjectCount(), live);
}

TEST_F(MemDC, CarriesPixelsBetweenSurfacesExactly) {
    // With a 24-bit surface's context, and with the screen's 32-bit one.
    cDIBSection source;
    ASSERT_TRUE(createPainted(source, 7, 5));
    // The desktop's context is borrowed with GetDC, so it is given back with ReleaseDC at the end
    // and not deleted.
    const winapi::HWND desktop = winapi::GetDesktopWindow();
    const winapi::HDC screen = winapi::GetDC(desktop);
    ASSERT_NE(screen, nullptr);
    // The reference context decides the format of the bitmap inside m. The source and target stay
    // 24-bit in both rounds, so the second one converts to 32 bits and back.
    for (const winapi::HDC reference : {source.hdc(), screen}) {
        cMemDC m;
        ASSERT_TRUE(m.Create(reference, 7, 5));
        EXPECT_EQ(m.Width(), 7);
        EXPECT_EQ(m.Height(), 5);
        m.LoadPictureBlt(source.hdc());
        cDIBSection target;
        ASSERT_TRUE(target.Create(7, 5));
        // The stored pixels are checked by way of another surface, so a loss in either transfer
        // shows in the comparison.
        m.PaintPicture(target.hdc());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(pixel(target, x, y), pixel(source, x, y));
    }
    winapi::ReleaseDC(desktop, screen);
}

TEST_F(MemDC, AFreshMemoryContextGivesAMonochromeSurface) {
    // A new memory context holds the stock 1 x 1 monochrome bitmap, so a
    // surface compatible with it is monochrome: white stays white, every
    // other colour turns black.
    const winapi::HDC fresh = winapi::CreateCompatibleDC(nullptr);
    cDIBSection source;
    ASSERT_TRUE(source.Create(3, 1));
    // Bytes are blue, green, red. The middle colour misses white by one step of blue, which shows
    // that only exact white counts and no brightness threshold is applied.
    const std::uint8_t colours[3][3] = {{255, 255, 255}, {254, 255, 255}, {0, 0, 0}};
    for (int x = 0; x < 3; ++x) std::copy(colours[x], colours[x] + 3, pixelAt(source, x, 0));
    {
        cMemDC m;
        ASSERT_TRUE(m.Create(fresh, 3, 1));
        m.LoadPictureBlt(source.hdc());
        cDIBSection target;
        ASSERT_TRUE(target.Create(3, 1));
        m.PaintPicture(target.hdc());
        EXPECT_EQ(pixel(target, 0, 0), std::vector<std::uint8_t>(3, 255));
        EXPECT_EQ(pixel(target, 1, 0), std::vector<std::uint8_t>(3, 0));
        EXPECT_EQ(pixel(target, 2, 0), std::vector<std::uint8_t>(3, 0));
    }
    // A context from CreateCompatibleDC is owned by its maker and ends with DeleteDC. The block
    // above has already ended m, which was made from it.
    winapi::DeleteDC(fresh);
}

TEST_F(MemDC, CreateAgainFreesTheOldSurfaceFirst) {
    cDIBSection reference;
    ASSERT_TRUE(reference.Create(1, 1));
    cMemDC m;
    ASSERT_TRUE(m.Create(reference.hdc(), 4, 4));
    // Counted with one 4 x 4 surface in place. Replacing it must leave the total unchanged, as one
    // context and one bitmap go and one of each come.
    const std::size_t live = liveObjectCount();
    ASSERT_TRUE(m.Create(reference.hdc(), 9, 2));
    EXPECT_EQ(liveObjectCount(), live);
    EXPECT_EQ(m.Width(), 9);
    EXPECT_EQ(m.Height(), 2);
}

TEST_F(MemDC, ABitmapThatCannotBeMadeLeavesTheRequestedSizeAndNoContext) {
    cDIBSection reference;
    ASSERT_TRUE(reference.Create(1, 1));
    cMemDC m;
    const std::size_t live = liveObjectCount();
    // Even at three bytes a pixel this asks for 7.5 thousand million bytes. The context is made
    // before the bitmap fails, so the equal count below shows that it was freed again.
    EXPECT_FALSE(m.Create(reference.hdc(), 50000, 50000));
    EXPECT_EQ(liveObjectCount(), live);
    EXPECT_EQ(m.Width(), 50000);
    EXPECT_EQ(m.Height(), 50000);
    // A negative width is refused as well, and is stored as given, neither clamped to 0 nor made
    // positive.
    EXPECT_FALSE(m.Create(reference.hdc(), -3, 4));
    EXPECT_EQ(m.Width(), -3);
}

TEST_F(MemDC, AContextThatCannotBeMadeKeepsTheFormerSize) {
    cDIBSection reference;
    ASSERT_TRUE(reference.Create(1, 1));
    cMemDC m;
    ASSERT_TRUE(m.Create(reference.hdc(), 6, 3));
    // A deleted context is used because null would not fail: CreateCompatibleDC accepts null, as
    // this very call shows.
    const winapi::HDC stale = winapi::CreateCompatibleDC(nullptr);
    winapi::DeleteDC(stale);
    // Taken after the stale context is gone, so the drop of two below is exactly the old surface's
    // context and bitmap.
    const std::size_t live = liveObjectCount();
    EXPECT_FALSE(m.Create(stale, 10, 10));
    EXPECT_EQ(liveObjectCount(), live - 2) << "the old surface is freed all the same";
    // The size is replaced only once a context exists. Here 6 x 3 survives although its bitmap is
    // gone, whereas a failing bitmap leaves the requested size instead.
    EXPECT_EQ(m.Width(), 6);
    EXPECT_EQ(m.Height(), 3);
}

TEST_F(MemDC, DestroyTwiceAndThenTheEndOfTheObjectFreeOnce) {
    cDIBSection reference;
    ASSERT_TRUE(reference.Create(1, 1));
    // Counted before m exists. Two calls of Destroy and then the destructor must bring the count
    // back to this value and no lower.
    const std::size_t live = liveObjectCount();
    {
        cMemDC m;
        ASSERT_TRUE(m.Create(reference.hdc(), 5, 5));
        m.Destroy();
        EXPECT_EQ(liveObjectCount(), live);
        m.Destroy();
        EXPECT_EQ(m.Width(), 5) << "Destroy keeps the size";
    }
    EXPECT_EQ(liveObjectCount(), live);
}

struct TransferCase {
    int width, height, srcLeft, srcTop;
    // The part of the 6 x 4 surface that the load replaces, from its top left corner. If either
    // side is 0 nothing lands, so those cases have 0 for both.
    int expectWidth, expectHeight;
};

class MemDCTransfers : public MemDC, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(MemDCTransfers, BothTransfersFollowTheSizeRule) {
    const TransferCase& c = GetParam();
    cDIBSection source;
    ASSERT_TRUE(createPainted(source, 10, 8));
    cMemDC m;
    ASSERT_TRUE(m.Create(source.hdc(), 6, 4));
    // Fill the surface with a known colour first, from a flat source.
    cDIBSection flat;
    // The gradient has no pixel with a blue of 0x44, so a pixel the load left alone cannot be
    // mistaken for a loaded one.
    ASSERT_TRUE(createFilled(flat, 6, 4, 0x44));
    m.LoadPictureBlt(flat.hdc());

    m.LoadPictureBlt(source.hdc(), c.srcLeft, c.srcTop, c.width, c.height);
    cDIBSection target;
    // A third colour: if the final PaintPicture missed a part of the target, 0x99 would remain
    // there and match neither expected value.
    ASSERT_TRUE(createFilled(target, 6, 4, 0x99));
    m.PaintPicture(target.hdc());  // the whole stored 6 x 4

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // The landing place does not depend on the source offset. In the case of 2 x 2 from
            // (5, 1), pixel (1, 1) takes source (6, 2), while (2, 0) keeps 0x44.
            const bool loaded = x < c.expectWidth && y < c.expectHeight;
            const auto expected = loaded ? pixel(source, x + c.srcLeft, y + c.srcTop)
                                         : std::vector<std::uint8_t>(3, 0x44);
            ASSERT_EQ(pixel(target, x, y), expected) << "at (" << x << ", " << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(
    SizeRule, MemDCTransfers,
    ::testing::Values(TransferCase{-1, -1, 0, 0, 6, 4}, TransferCase{-5, -5, 0, 0, 6, 4},
                      TransferCase{0, -1, 0, 0, 0, 0}, TransferCase{-1, 0, 0, 0, 0, 0},
                      TransferCase{3, 2, 0, 0, 3, 2},
                      // Offsets move the source, never the landing place,
                      // and are not taken off the whole size.
                      TransferCase{-1, -1, 4, 3, 6, 4}, TransferCase{2, 2, 5, 1, 2, 2}));

TEST_F(MemDC, PaintPictureLandsAtTheDestinationWithTheWholeSize) {
    cDIBSection source;
    ASSERT_TRUE(createPainted(source, 4, 3));
    cMemDC m;
    ASSERT_TRUE(m.Create(source.hdc(), 4, 3));
    m.LoadPictureBlt(source.hdc());
    cDIBSection target;
    ASSERT_TRUE(createFilled(target, 8, 8, 0));
    m.PaintPicture(target.hdc(), 2, 3, -7, -7, 1, 0);  // 4 x 3 from (1, 0): the last column is off
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Both sizes of -7 mean the stored 4 x 3. Starting at source column 1 leaves three
            // columns, so the block covers x from 2 to 4 and y from 3 to 5; x = 4 takes source
            // column 3, the last, and x = 5 keeps the background.
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
            const auto expected =
                inside ? pixel(source, x - 2 + 1, y - 3) : std::vector<std::uint8_t>(3, 0);
            ASSERT_EQ(pixel(target, x, y), expected) << "at (" << x << ", " << y << ")";
        }
}

}  // namespace
