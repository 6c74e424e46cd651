// Handles and objects of the in-memory GDI: selection, deletion, stale and
// foreign handles, the stock bitmap, the screen, and the bitmap records.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/user.h>
#include <hueframe/winapi/vfw.h>
#include "tests/winapi/gdi_test_util.h"

namespace winapi = hueframe::winapi;

namespace {

using namespace fixtures;
namespace posix = hueframe::winapi::posix;
namespace rop = hueframe::winapi::rop;
using winapi::BITMAP;
using winapi::LONG;

// A negative height asks for a top-down DIB. CreateDIBSection gets somewhere to store the pixel
// address even when the caller passes no ppv, so a test that needs only the handle can leave it
// out. The caller owns the bitmap, and a null result is passed on unchecked.
HBITMAP makeDib(int width, int height, int bits, void** ppv = nullptr) {
    const BITMAPINFO info = dibInfo(width, height, bits);
    void* ignored = nullptr;
    return winapi::CreateDIBSection(nullptr, &info, 0, ppv ? ppv : &ignored, nullptr, 0);
}

// Reads the record through GetObjectA with the exact structure size. The 0xCD fill makes a field
// the call leaves unwritten show up as a wrong value instead of passing for zero. EXPECT is used
// because an ASSERT cannot appear in a function that returns a value.
BITMAP recordOf(winapi::HANDLE h) {
    BITMAP record;
    std::memset(&record, 0xCD, sizeof record);
    EXPECT_EQ(winapi::GetObjectA(h, sizeof record, &record), static_cast<int>(sizeof record));
    return record;
}

// Gets the stock handle as the object a new context gives up when a probe is selected. The stock
// goes back in before the probe is deleted, so the probe is freed at once. The live object count
// ends where it began, which lets a caller use this between two count checks.
HBITMAP stockBitmap() {
    HDC dc = winapi::CreateCompatibleDC(nullptr);
    HBITMAP probe = makeDib(1, 1, 24);
    auto stock = static_cast<HBITMAP>(winapi::SelectObject(dc, probe));
    winapi::SelectObject(dc, stock);
    winapi::DeleteObject(probe);
    winapi::DeleteDC(dc);
    return stock;
}

// Turns a plain number into a handle. Handle must be a pointer type for the cast to compile.
template <class Handle>
Handle bogus(std::uintptr_t value) {
    return reinterpret_cast<Handle>(value);
}

// ---------------------------------------------------------------------------

class SelectionTest : public GdiTest {};

// Two contexts each give up their initial bitmap for a DIB, and the two handles must be the same.
// The rest swaps bitmaps between them, using each return value as evidence of what the context
// held just before.
TEST_F(SelectionTest, NewMemoryDcsHoldTheStockMonoBitmap) {
    HDC a = winapi::CreateCompatibleDC(nullptr);
    HDC b = winapi::CreateCompatibleDC(nullptr);
    HBITMAP one = makeDib(4, 4, 24);
    HBITMAP two = makeDib(4, 4, 32);
    ASSERT_TRUE(a && b && one && two);

    HGDIOBJ stockA = winapi::SelectObject(a, one);
    HGDIOBJ stockB = winapi::SelectObject(b, two);
    ASSERT_NE(stockA, nullptr);
    EXPECT_EQ(stockA, stockB) << "one stock bitmap for every context";
    const BITMAP stock = recordOf(stockA);
    EXPECT_EQ(stock.bmWidth, 1);
    EXPECT_EQ(stock.bmHeight, 1);
    EXPECT_EQ(stock.bmBitsPixel, 1);
    // One pixel at 1 bit needs one byte, and the reported row is rounded up to two.
    EXPECT_EQ(stock.bmWidthBytes, 2);
    EXPECT_EQ(stock.bmBits, nullptr);

    // Back and forth: each selection hands back what was held.
    EXPECT_EQ(winapi::SelectObject(a, stockA), one);
    // A refused selection must leave a as it was. The proof comes two lines on, where selecting
    // two succeeds and hands back the stock bitmap.
    EXPECT_EQ(winapi::SelectObject(a, two), nullptr) << "two is held by b";
    EXPECT_EQ(winapi::SelectObject(b, stockB), two);
    EXPECT_EQ(winapi::SelectObject(a, two), stockA);
    EXPECT_EQ(winapi::SelectObject(a, two), two) << "selecting what it holds changes nothing";
    EXPECT_EQ(winapi::SelectObject(a, stockA), two);

    // The stock bitmap survives any deletion.
    EXPECT_TRUE(winapi::DeleteObject(stockA));
    // DeleteObject reports success for the stock bitmap yet has no effect: its record can still be
    // read, and b still hands it back below.
    EXPECT_EQ(recordOf(stockA).bmBitsPixel, 1);
    EXPECT_EQ(winapi::SelectObject(b, one), stockB);
    EXPECT_EQ(winapi::SelectObject(b, stockB), one);

    EXPECT_TRUE(winapi::DeleteObject(one));
    EXPECT_TRUE(winapi::DeleteObject(two));
    EXPECT_TRUE(winapi::DeleteDC(a));
    EXPECT_TRUE(winapi::DeleteDC(b));
}

// Selection is exclusive: while a holds the bitmap, b gets null. Deleting a ends the hold without
// deleting the bitmap, so the test must still delete it itself.
TEST_F(SelectionTest, ABitmapIsHeldByOneDcAtATime) {
    HDC a = winapi::CreateCompatibleDC(nullptr);
    HDC b = winapi::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = posix::createBitmap(8, 8, 32);
    ASSERT_TRUE(a && b && bitmap);
    HGDIOBJ stock = winapi::SelectObject(a, bitmap);
    ASSERT_TRUE(stock);
    EXPECT_EQ(winapi::SelectObject(b, bitmap), nullptr);
    // Freed by DeleteDC, the bitmap can go elsewhere; the bitmap itself lives on.
    EXPECT_TRUE(winapi::DeleteDC(a));
    EXPECT_EQ(winapi::SelectObject(b, bitmap), stock);
    EXPECT_EQ(recordOf(bitmap).bmWidth, 8);
    EXPECT_EQ(winapi::SelectObject(b, stock), bitmap);
    EXPECT_TRUE(winapi::DeleteObject(bitmap));
    EXPECT_TRUE(winapi::DeleteDC(b));
}

// DeleteObject on a selected bitmap succeeds at once but only marks it for freeing. The bitmap
// goes when its context lets go, and the two passes cover both ways: selecting something else, and
// deleting the context.
TEST_F(SelectionTest, DeletingASelectedBitmapWaitsForItsRelease) {
    const std::size_t start = posix::liveObjectCount();
    for (const bool releaseByDeleteDc : {false, true}) {
        HDC dc = winapi::CreateCompatibleDC(nullptr);
        HBITMAP bitmap = makeDib(3, 3, 24);
        ASSERT_TRUE(dc && bitmap);
        HGDIOBJ stock = winapi::SelectObject(dc, bitmap);
        ASSERT_TRUE(stock);

        EXPECT_TRUE(winapi::DeleteObject(bitmap));
        // The two objects are the context and the bitmap whose deletion is pending.
        EXPECT_EQ(posix::liveObjectCount(), start + 2) << "still drawn on, so still alive";
        EXPECT_EQ(recordOf(bitmap).bmWidth, 3);
        EXPECT_TRUE(winapi::BitBlt(dc, 0, 0, 3, 3, nullptr, 0, 0, rop::kWhiteness));
        // A pending deletion does not loosen the hold, so a second context is still refused. That
        // context is deleted straight away to keep it out of the count below.
        HDC other = winapi::CreateCompatibleDC(nullptr);
        EXPECT_EQ(winapi::SelectObject(other, bitmap), nullptr);
        EXPECT_TRUE(winapi::DeleteDC(other));

        if (releaseByDeleteDc) {
            EXPECT_TRUE(winapi::DeleteDC(dc));
        } else {
            EXPECT_EQ(winapi::SelectObject(dc, stock), bitmap);
        }
        // After DeleteDC both objects are gone, giving start + 0. After SelectObject only the
        // bitmap is gone and dc still counts, giving start + 1.
        EXPECT_EQ(posix::liveObjectCount(), start + (releaseByDeleteDc ? 0 : 1));
        // For a live bitmap a null buffer is a query that returns the record size, so 0 here means
        // the handle itself is no longer known.
        EXPECT_EQ(winapi::GetObjectA(bitmap, sizeof(BITMAP), nullptr), 0) << "freed";
        EXPECT_FALSE(winapi::DeleteObject(bitmap));
        if (!releaseByDeleteDc) {
            EXPECT_TRUE(winapi::DeleteDC(dc));
        }
    }
}

// Memory contexts, screen contexts, DIB sections, device bitmaps and DrawDib handles each add one
// to the count, and each has its own closing call that takes it off again. An object kind left out
// of the count would break the start + 5 check.
TEST_F(SelectionTest, LiveObjectCountFollowsEveryKind) {
    const std::size_t start = posix::liveObjectCount();
    HDC memory = winapi::CreateCompatibleDC(nullptr);
    HDC screen = winapi::GetDC(nullptr);
    HBITMAP dib = makeDib(2, 2, 32);
    HBITMAP device = posix::createBitmap(2, 2, 1);
    winapi::HDRAWDIB dd = winapi::DrawDibOpen();
    ASSERT_TRUE(memory && screen && dib && device && dd);
    EXPECT_EQ(posix::liveObjectCount(), start + 5);
    // The stock bitmap handed out for an empty size is not a new object.
    EXPECT_EQ(winapi::CreateCompatibleBitmap(memory, 0, 5), stockBitmap());
    EXPECT_EQ(posix::liveObjectCount(), start + 5);
    EXPECT_TRUE(winapi::DrawDibClose(dd));
    EXPECT_TRUE(winapi::DeleteObject(device));
    EXPECT_TRUE(winapi::DeleteObject(dib));
    EXPECT_EQ(winapi::ReleaseDC(nullptr, screen), 1);
    EXPECT_TRUE(winapi::DeleteDC(memory));
    EXPECT_EQ(posix::liveObjectCount(), start);
}

// ---------------------------------------------------------------------------

class StaleHandleTest : public GdiTest {};

// Makes one handle of each kind, ends its life, then passes it to the calls that take such a
// handle. The other arguments are kept usable where possible, so that the dead handle is the
// reason for the refusal.
TEST_F(StaleHandleTest, EveryCallRejectsDeletedHandles) {
    HDC deadDc = winapi::CreateCompatibleDC(nullptr);
    HBITMAP deadBitmap = makeDib(4, 4, 24);
    winapi::HDRAWDIB deadDd = winapi::DrawDibOpen();
    HDC deadScreen = winapi::GetDC(nullptr);
    ASSERT_TRUE(deadDc && deadBitmap && deadDd && deadScreen);
    ASSERT_TRUE(winapi::DeleteDC(deadDc));
    ASSERT_TRUE(winapi::DeleteObject(deadBitmap));
    ASSERT_TRUE(winapi::DrawDibClose(deadDd));
    ASSERT_EQ(winapi::ReleaseDC(nullptr, deadScreen), 1);
    // Churn the table so the freed slots come round again under new owners.
    for (int i = 0; i < 1000; ++i) {
        // Both objects die within the round, so the loop adds nothing to the table but reuse. A
        // dead handle checked by its slot alone could then match a newer object.
        HDC dc = winapi::CreateCompatibleDC(nullptr);
        HBITMAP bitmap = posix::createBitmap(1, 1, 32);
        winapi::DeleteObject(bitmap);
        winapi::DeleteDC(dc);
    }

    // Created after the churn, so its objects may sit in slots the dead handles once had. The
    // snapshot of its pixels is compared at the end to show that no refused call drew on it.
    Canvas live(4, 4, 24);
    ASSERT_TRUE(live.valid());
    const Model before = live.model();
    const BITMAPINFO info = dibInfo(2, 2, 24);
    // Pointing bits at itself gives it a non-null start value, so finding null after the failed
    // CreateDIBSection proves that the call cleared it.
    void* bits = &bits;
    BITMAP record{};
    posix::BitmapView view;
    BITMAPINFO packed = dibInfo(1, 1, 24);
    // One 24-bit pixel takes 3 bytes, padded to a 4-byte row, so this array is a complete picture
    // for the 1 x 1 header above.
    std::uint8_t pixel[4] = {};

    EXPECT_EQ(winapi::CreateCompatibleDC(deadDc), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleDC(deadScreen), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(deadDc, 2, 2), nullptr);
    EXPECT_EQ(winapi::CreateDIBSection(deadDc, &info, 0, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(winapi::SelectObject(deadDc, live.bitmap()), nullptr);
    EXPECT_EQ(winapi::SelectObject(live.dc(), deadBitmap), nullptr);
    EXPECT_FALSE(winapi::DeleteObject(deadBitmap));
    EXPECT_FALSE(winapi::DeleteDC(deadDc));
    EXPECT_EQ(winapi::GetObjectA(deadBitmap, sizeof record, &record), 0);
    // The size query is refused as well: a live bitmap would answer with the size of BITMAP.
    EXPECT_EQ(winapi::GetObjectA(deadBitmap, 0, nullptr), 0);
    EXPECT_FALSE(winapi::BitBlt(deadDc, 0, 0, 2, 2, live.dc(), 0, 0, rop::kSrcCopy));
    EXPECT_FALSE(winapi::BitBlt(deadDc, 0, 0, 2, 2, nullptr, 0, 0, rop::kWhiteness));
    EXPECT_FALSE(winapi::BitBlt(deadScreen, 0, 0, 2, 2, nullptr, 0, 0, rop::kWhiteness));
    EXPECT_FALSE(winapi::BitBlt(live.dc(), 0, 0, 2, 2, deadDc, 0, 0, rop::kSrcCopy));
    EXPECT_FALSE(winapi::BitBlt(live.dc(), 0, 0, 2, 2, deadScreen, 0, 0, rop::kSrcAnd));
    EXPECT_EQ(winapi::ReleaseDC(nullptr, deadScreen), 0);
    EXPECT_FALSE(winapi::DrawDibClose(deadDd));
    EXPECT_FALSE(winapi::DrawDibDraw(deadDd, live.dc(), 0, 0, 1, 1, &packed.bmiHeader, pixel, 0, 0,
                                     1, 1, 0));
    // With a fresh DrawDib handle, the dead context is the only stale argument left in the next
    // call.
    winapi::HDRAWDIB dd = winapi::DrawDibOpen();
    EXPECT_FALSE(
        winapi::DrawDibDraw(dd, deadDc, 0, 0, 1, 1, &packed.bmiHeader, pixel, 0, 0, 1, 1, 0));
    EXPECT_TRUE(winapi::DrawDibClose(dd));
    EXPECT_FALSE(posix::viewBitmap(deadBitmap, view));
    EXPECT_EQ(firstDifference(live.model(), before), "");
}

// Several of these handle types convert to one another without a cast, as the calls below show, so
// the compiler does not catch a mix-up. The kind has to be checked at run time, and a refused call
// must leave the object it was given alive.
TEST_F(StaleHandleTest, HandlesOfTheWrongKindOrMadeUpAreRefused) {
    Canvas live(4, 4, 32);
    ASSERT_TRUE(live.valid());
    HDC otherDc = winapi::CreateCompatibleDC(nullptr);
    winapi::HDRAWDIB dd = winapi::DrawDibOpen();
    ASSERT_TRUE(otherDc && dd);
    auto bitmapAsDc = reinterpret_cast<HDC>(live.bitmap());
    auto ddAsDc = static_cast<HDC>(dd);
    BITMAP record{};
    BITMAPINFO packed = dibInfo(1, 1, 24);
    std::uint8_t pixel[4] = {};

    // A context passed as a bitmap, a bitmap passed as a context, DrawDib as either.
    EXPECT_EQ(winapi::SelectObject(live.dc(), otherDc), nullptr);
    EXPECT_EQ(winapi::SelectObject(live.dc(), dd), nullptr);
    // Each closing call accepts its own kind only: DeleteObject refuses contexts and DrawDib
    // handles, DeleteDC refuses bitmaps and DrawDib handles, and DrawDibClose refuses contexts and
    // bitmaps.
    EXPECT_FALSE(winapi::DeleteObject(otherDc));
    EXPECT_FALSE(winapi::DeleteObject(dd));
    EXPECT_EQ(winapi::GetObjectA(otherDc, sizeof record, &record), 0);
    EXPECT_EQ(winapi::GetObjectA(dd, 0, nullptr), 0);
    EXPECT_FALSE(winapi::DeleteDC(bitmapAsDc));
    EXPECT_FALSE(winapi::DeleteDC(ddAsDc));
    EXPECT_EQ(winapi::CreateCompatibleDC(bitmapAsDc), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(ddAsDc, 2, 2), nullptr);
    EXPECT_EQ(winapi::SelectObject(bitmapAsDc, live.bitmap()), nullptr);
    EXPECT_FALSE(winapi::BitBlt(bitmapAsDc, 0, 0, 1, 1, nullptr, 0, 0, rop::kBlackness));
    EXPECT_FALSE(winapi::BitBlt(live.dc(), 0, 0, 1, 1, ddAsDc, 0, 0, rop::kSrcCopy));
    EXPECT_FALSE(winapi::DrawDibClose(otherDc));
    EXPECT_FALSE(winapi::DrawDibClose(live.bitmap()));
    EXPECT_FALSE(winapi::DrawDibDraw(otherDc, live.dc(), 0, 0, 1, 1, &packed.bmiHeader, pixel, 0, 0,
                                     1, 1, 0));
    EXPECT_FALSE(
        winapi::DrawDibDraw(dd, bitmapAsDc, 0, 0, 1, 1, &packed.bmiHeader, pixel, 0, 0, 1, 1, 0));
    // A memory DC is not the screen's to release; the screen's is not DeleteDC's.
    EXPECT_EQ(winapi::ReleaseDC(nullptr, otherDc), 0);

    // Values no call ever returned, including ones wider than 32 bits.
    for (std::uintptr_t value :
         {std::uintptr_t{1}, std::uintptr_t{0xFFFF}, std::uintptr_t{0x12345678},
          std::uintptr_t{0xFFFFFFFF}, ~std::uintptr_t{0}}) {
        // The list has small, 32-bit and full-width values. A handle cut down to 32 bits before
        // lookup would treat the last value like 0xFFFFFFFF, so the wide one is tried on its own.
        EXPECT_EQ(winapi::SelectObject(live.dc(), bogus<HGDIOBJ>(value)), nullptr);
        EXPECT_FALSE(winapi::DeleteObject(bogus<HGDIOBJ>(value)));
        EXPECT_FALSE(winapi::DeleteDC(bogus<HDC>(value)));
        EXPECT_EQ(winapi::GetObjectA(bogus<HGDIOBJ>(value), 0, nullptr), 0);
        EXPECT_FALSE(winapi::BitBlt(bogus<HDC>(value), 0, 0, 1, 1, nullptr, 0, 0, rop::kWhiteness));
        EXPECT_FALSE(winapi::DrawDibClose(bogus<winapi::HDRAWDIB>(value)));
    }
    EXPECT_FALSE(winapi::DeleteObject(nullptr));
    EXPECT_FALSE(winapi::DeleteDC(nullptr));
    EXPECT_EQ(winapi::GetObjectA(nullptr, 0, nullptr), 0);

    // Success here also shows that the wrong-kind closing calls above did not destroy these two
    // objects.
    EXPECT_TRUE(winapi::DrawDibClose(dd));
    EXPECT_TRUE(winapi::DeleteDC(otherDc));
}

// ---------------------------------------------------------------------------

class ScreenTest : public GdiTest {};

// Checks what a screen context refuses, which bitmap formats it leads to, and where its surface
// ends. The screen context stays in use after the refused DeleteDC and is given back with
// ReleaseDC at the end.
TEST_F(ScreenTest, ScreenContextsDrawOnOne32BitSurface) {
    winapi::HWND desktop = winapi::GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(winapi::GetDesktopWindow(), desktop);
    EXPECT_EQ(winapi::GetDC(bogus<winapi::HWND>(0x4242)), nullptr);

    HDC screen = winapi::GetDC(desktop);
    ASSERT_TRUE(screen);
    // The screen's context holds the screen, nothing else.
    HBITMAP bitmap = makeDib(2, 2, 24);
    EXPECT_EQ(winapi::SelectObject(screen, bitmap), nullptr);
    EXPECT_FALSE(winapi::DeleteDC(screen));

    HBITMAP compatible = winapi::CreateCompatibleBitmap(screen, 5, 3);
    ASSERT_TRUE(compatible);
    EXPECT_EQ(recordOf(compatible).bmBitsPixel, 32);
    // 32768 x 16384 pixels at 4 bytes each is 2^15 * 2^14 * 2^2 = 2^31 bytes, one more than the
    // largest signed 32-bit size.
    EXPECT_EQ(winapi::CreateCompatibleBitmap(screen, 32768, 16384), nullptr) << "2^31 bytes";
    // Being made from the screen does not give the context a 32-bit bitmap. It starts with the
    // 1-bit stock bitmap, and CreateCompatibleBitmap follows what is held.
    HDC memory = winapi::CreateCompatibleDC(screen);
    ASSERT_TRUE(memory);
    HBITMAP fromFreshMemory = winapi::CreateCompatibleBitmap(memory, 5, 3);
    ASSERT_TRUE(fromFreshMemory);
    EXPECT_EQ(recordOf(fromFreshMemory).bmBitsPixel, 1) << "the stock bitmap it holds is mono";

    // 640 x 480: a block over the bottom-right corner touches one pixel.
    Canvas probe(3, 3, 32, Layout::kTopDown);
    ASSERT_TRUE(probe.valid());
    // Blackens the last 4 x 4 pixels, x 636 to 639 and y 476 to 479, so that earlier drawing on
    // the screen cannot affect the result.
    ASSERT_TRUE(winapi::BitBlt(screen, 636, 476, 4, 4, nullptr, 0, 0, rop::kBlackness));
    ASSERT_TRUE(winapi::BitBlt(screen, 639, 479, 5, 5, nullptr, 0, 0, rop::kWhiteness));
    // The copy starts at (638, 478), so screen pixel (639, 479) lands on (1, 1) of the probe.
    // Column 2 and row 2 would come from x = 640 and y = 480, off the screen, and are expected to
    // stay 0.
    ASSERT_TRUE(winapi::BitBlt(probe.dc(), 0, 0, 3, 3, screen, 638, 478, rop::kSrcCopy));
    Model want{3, 3, 32, std::vector<std::uint32_t>(9, 0)};
    // Whiteness sets all 32 bits of the pixel, including the byte that holds no colour.
    want.at(1, 1) = 0xFFFFFFFF;
    EXPECT_EQ(firstDifference(probe.model(), want), "");

    EXPECT_TRUE(winapi::DeleteObject(fromFreshMemory));
    EXPECT_TRUE(winapi::DeleteDC(memory));
    EXPECT_TRUE(winapi::DeleteObject(compatible));
    EXPECT_TRUE(winapi::DeleteObject(bitmap));
    // Releasing with an unknown window fails and keeps the context alive, which is why the next
    // call can still return 1. The third call finds the handle already released.
    EXPECT_EQ(winapi::ReleaseDC(bogus<winapi::HWND>(0x4242), screen), 0);
    EXPECT_EQ(winapi::ReleaseDC(desktop, screen), 1);
    EXPECT_EQ(winapi::ReleaseDC(desktop, screen), 0);
}

TEST_F(ScreenTest, AFreshMemoryDcIsAOneByOneMonoTarget) {
    HDC fresh = winapi::CreateCompatibleDC(nullptr);
    ASSERT_TRUE(fresh);
    Canvas probe(3, 3, 24, Layout::kBottomUp);
    ASSERT_TRUE(probe.valid());
    // The block spans -2 to 7 in both directions, so clipping must cut it down to the single pixel
    // at (0, 0).
    ASSERT_TRUE(winapi::BitBlt(fresh, -2, -2, 10, 10, nullptr, 0, 0, rop::kWhiteness));
    // Only (0, 0) has a source pixel. The other eight lie outside the 1 x 1 source and must stay
    // 0, while the mono white becomes 0xFFFFFF at 24 bits.
    ASSERT_TRUE(winapi::BitBlt(probe.dc(), 0, 0, 3, 3, fresh, 0, 0, rop::kSrcCopy));
    Model want{3, 3, 24, std::vector<std::uint32_t>(9, 0)};
    want.at(0, 0) = 0xFFFFFF;
    EXPECT_EQ(firstDifference(probe.model(), want), "");

    // The stock bitmap is shared by every fresh DC: leave it black again.
    ASSERT_TRUE(winapi::BitBlt(fresh, 0, 0, 1, 1, nullptr, 0, 0, rop::kBlackness));
    ASSERT_TRUE(winapi::BitBlt(probe.dc(), 0, 0, 3, 3, fresh, 0, 0, rop::kSrcCopy));
    EXPECT_EQ(probe.get(0, 0), 0u);
    EXPECT_TRUE(winapi::DeleteDC(fresh));
}

// ---------------------------------------------------------------------------

class BitmapRecordTest : public GdiTest {};

// DIB rows are padded to four bytes: 5 pixels at 24 bits are 15 bytes, reported as 16, while 4
// pixels are exactly 12. A negative height only sets the row order, so the record shows it as
// positive.
TEST_F(BitmapRecordTest, DibSectionsReportTheirRealStrideAndBits) {
    struct Case {
        int width, height, bits;
        LONG widthBytes;
    };
    const Case cases[] = {{5, 3, 24, 16}, {5, -3, 24, 16}, {1, 1, 24, 4},
                          {4, 2, 24, 12}, {7, 2, 32, 28},  {3, -9, 32, 12}};
    for (const Case& c : cases) {
        BITMAPINFO info = dibInfo(c.width, c.height, c.bits);
        info.bmiHeader.biSizeImage = 3;  // wrong on purpose: it is computed
        void* bits = nullptr;
        HBITMAP h = winapi::CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
        ASSERT_TRUE(h && bits);
        EXPECT_EQ(winapi::GetObjectA(h, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
        // A buffer one byte short of the record is refused with 0.
        EXPECT_EQ(winapi::GetObjectA(h, sizeof(BITMAP) - 1, &info), 0);
        const BITMAP record = recordOf(h);
        EXPECT_EQ(record.bmType, 0);
        EXPECT_EQ(record.bmWidth, c.width);
        EXPECT_EQ(record.bmHeight, c.height < 0 ? -c.height : c.height);
        EXPECT_EQ(record.bmWidthBytes, c.widthBytes);
        EXPECT_EQ(record.bmPlanes, 1);
        EXPECT_EQ(record.bmBitsPixel, c.bits);
        EXPECT_EQ(record.bmBits, bits);
        const auto* bytes = static_cast<const std::uint8_t*>(bits);
        // Covers whole rows including padding, for example 16 * 3 = 48 bytes for the first case.
        // The bytes belong to the bitmap, so they must be read before it is deleted.
        const std::size_t size = static_cast<std::size_t>(c.widthBytes) * record.bmHeight;
        EXPECT_TRUE(std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(winapi::DeleteObject(h));
    }
}

// The reported row size is rounded to two bytes: 17 mono pixels need 3 bytes and report 4, and 3
// pixels at 24 bits need 9 and report 10. This is not the stride in memory, which is padded to
// four bytes. Code that walks the pixels must use the stride from viewBitmap.
TEST_F(BitmapRecordTest, DeviceBitmapsReportRowsRoundedToTwoBytes) {
    struct Case {
        int width, bits;
        LONG widthBytes;
    };
    const Case cases[] = {{1, 1, 2},   {16, 1, 2},  {17, 1, 4}, {33, 1, 6},
                          {3, 24, 10}, {4, 24, 12}, {5, 32, 20}};
    for (const Case& c : cases) {
        HBITMAP h = posix::createBitmap(c.width, 3, c.bits);
        ASSERT_TRUE(h);
        const BITMAP record = recordOf(h);
        EXPECT_EQ(record.bmWidth, c.width);
        EXPECT_EQ(record.bmHeight, 3);
        EXPECT_EQ(record.bmWidthBytes, c.widthBytes) << c.width << " at " << c.bits;
        EXPECT_EQ(record.bmBitsPixel, c.bits);
        EXPECT_EQ(record.bmPlanes, 1);
        EXPECT_EQ(record.bmBits, nullptr);
        EXPECT_TRUE(winapi::DeleteObject(h));
    }
}

// The new bitmap copies only the bit depth of the one held. A negative size or a null context
// gives null, whereas a zero width or height gives the shared stock bitmap, which is not a new
// object.
TEST_F(BitmapRecordTest, CompatibleBitmapsTakeTheFormatOfWhatTheDcHolds) {
    HDC dc = winapi::CreateCompatibleDC(nullptr);
    ASSERT_TRUE(dc);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(nullptr, 4, 4), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(dc, -1, 4), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(dc, 4, -1), nullptr);
    EXPECT_EQ(winapi::CreateCompatibleBitmap(dc, 0, 4), stockBitmap());
    EXPECT_EQ(winapi::CreateCompatibleBitmap(dc, 4, 0), stockBitmap());

    struct Holder {
        HBITMAP held;
        int expectedBits;
    };
    HBITMAP dib24 = makeDib(2, 2, 24);
    HBITMAP dib32 = makeDib(2, -2, 32);
    HBITMAP device32 = posix::createBitmap(2, 2, 32);
    // A null holder means nothing is selected, so the context still has its stock bitmap and the
    // result is 1 bit deep.
    const Holder holders[] = {{nullptr, 1}, {dib24, 24}, {dib32, 32}, {device32, 32}};
    for (const Holder& holder : holders) {
        HGDIOBJ previous = holder.held ? winapi::SelectObject(dc, holder.held) : nullptr;
        HBITMAP made = winapi::CreateCompatibleBitmap(dc, 9, 5);
        ASSERT_TRUE(made);
        const BITMAP record = recordOf(made);
        EXPECT_EQ(record.bmBitsPixel, holder.expectedBits);
        EXPECT_EQ(record.bmWidth, 9);
        EXPECT_EQ(record.bmHeight, 5);
        EXPECT_EQ(record.bmBits, nullptr) << "a device bitmap, not a DIB section";
        posix::BitmapView view;
        ASSERT_TRUE(posix::viewBitmap(made, view));
        for (int y = 0; y < view.height; ++y) {
            const std::uint8_t* row = view.top + view.stride * y;
            // Counts only bytes that hold pixels, rounded up: 9 pixels take 2 bytes at 1 bit, 27
            // at 24 bits and 36 at 32 bits. Row padding is left out of the check.
            const std::size_t used =
                (static_cast<std::size_t>(view.width) * view.bitsPerPixel + 7) / 8;
            EXPECT_TRUE(std::all_of(row, row + used, [](std::uint8_t b) { return b == 0; }));
        }
        EXPECT_TRUE(winapi::DeleteObject(made));
        // Puts the stock bitmap back, so each round starts from the same state and the holders are
        // free of the context when they are deleted below.
        if (previous) winapi::SelectObject(dc, previous);
    }
    EXPECT_TRUE(winapi::DeleteObject(dib24));
    EXPECT_TRUE(winapi::DeleteObject(dib32));
    EXPECT_TRUE(winapi::DeleteObject(device32));
    EXPECT_TRUE(winapi::DeleteDC(dc));
}

// ---------------------------------------------------------------------------

class DibSectionTest : public GdiTest {};

// Each refused request must return null and also clear the caller's pixel pointer, so that no old
// address is left to draw through. The case name is printed on failure.
TEST_F(DibSectionTest, RefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        int width, height, bits;
        winapi::DWORD compression;
        winapi::UINT usage;
        bool section;
        winapi::DWORD offset;
        winapi::DWORD headerSize;
    };
    const Case cases[] = {
        {"1 bit", 8, 8, 1, 0, 0, false, 0, 40},
        {"4 bits", 8, 8, 4, 0, 0, false, 0, 40},
        {"8 bits", 8, 8, 8, 0, 0, false, 0, 40},
        {"16 bits", 8, 8, 16, 0, 0, false, 0, 40},
        {"bit fields", 8, 8, 32, 3, 0, false, 0, 40},
        {"run lengths", 8, 8, 24, 1, 0, false, 0, 40},
        {"palette indices", 8, 8, 24, 0, 1, false, 0, 40},
        {"file mapping", 8, 8, 24, 0, 0, true, 0, 40},
        {"offset", 8, 8, 24, 0, 0, false, 4, 40},
        {"zero width", 0, 8, 24, 0, 0, false, 0, 40},
        {"negative width", -8, 8, 24, 0, 0, false, 0, 40},
        {"zero height", 8, 0, 24, 0, 0, false, 0, 40},
        {"short header", 8, 8, 24, 0, 0, false, 0, 12},
        // 98304-byte rows times 32768 rows: well past 2^31 - 1 bytes.
        {"32768 squared at 24 bits", 32768, 32768, 24, 0, 0, false, 0, 40},
        {"32768 squared top-down", 32768, -32768, 24, 0, 0, false, 0, 40},
        {"exactly 2^31 bytes", 16384, 32768, 32, 0, 0, false, 0, 40},
        {"widest", INT_MAX, 1, 32, 0, 0, false, 0, 40},
        {"tallest top-down", 1, INT_MIN, 24, 0, 0, false, 0, 40},
        {"tallest bottom-up", 4, INT_MAX, 32, 0, 0, false, 0, 40},
    };
    // Its address has two uses: a non-null file mapping argument, and a non-null start value for
    // bits that shows whether the call cleared it.
    std::uint8_t section = 0;
    for (const Case& c : cases) {
        BITMAPINFO info = dibInfo(c.width, c.height, c.bits);
        info.bmiHeader.biCompression = c.compression;
        info.bmiHeader.biSize = c.headerSize;
        void* bits = &section;
        EXPECT_EQ(winapi::CreateDIBSection(nullptr, &info, c.usage, &bits,
                                           c.section ? &section : nullptr, c.offset),
                  nullptr)
            << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
    }
    void* bits = &section;
    EXPECT_EQ(winapi::CreateDIBSection(nullptr, nullptr, 0, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);

    // The same limit for the layer's own bitmaps.
    EXPECT_EQ(posix::createBitmap(32768, 32768, 24), nullptr);
    EXPECT_EQ(posix::createBitmap(16384, 32768, 32), nullptr);
    // Even at 1 bit a row is about 2^28 bytes, and times INT_MAX rows that is far past 32 bits, so
    // the size has to be worked out in a wider type or checked before multiplying.
    EXPECT_EQ(posix::createBitmap(INT_MAX, INT_MAX, 1), nullptr);
    EXPECT_EQ(posix::createBitmap(0, 4, 32), nullptr);
    // Unlike CreateDIBSection, createBitmap gives a negative height no top-down meaning and
    // refuses it.
    EXPECT_EQ(posix::createBitmap(4, -4, 32), nullptr);
    EXPECT_EQ(posix::createBitmap(4, 4, 8), nullptr);
}

TEST_F(DibSectionTest, AcceptsAContextOrNone) {
    HDC dc = winapi::CreateCompatibleDC(nullptr);
    HDC screen = winapi::GetDC(nullptr);
    ASSERT_TRUE(dc && screen);
    const BITMAPINFO info = dibInfo(3, 3, 32);
    // The cast gives the list a single element type, HDC. A bare nullptr beside the two contexts
    // would not compile.
    for (HDC context : {static_cast<HDC>(nullptr), dc, screen}) {
        void* bits = nullptr;
        HBITMAP h = winapi::CreateDIBSection(context, &info, 0, &bits, nullptr, 0);
        EXPECT_TRUE(h && bits);
        EXPECT_TRUE(winapi::DeleteObject(h));
    }
    EXPECT_EQ(winapi::ReleaseDC(nullptr, screen), 1);
    EXPECT_TRUE(winapi::DeleteDC(dc));
}

// Pixel (0, 0) of the DC is the picture's top-left corner: for a bottom-up DIB
// that is the first pixel of the last row in memory.
TEST_F(DibSectionTest, RowsAreAddressedFromThePicturesTop) {
    // Whitens one pixel through the context, then looks at the raw memory and at the view to see
    // where it landed, for both depths and both row orders.
    for (const int bits : {24, 32}) {
        for (const bool bottomUp : {true, false}) {
            const int width = 3, height = 4;
            const std::size_t stride = dibStride(width, bits);
            void* memory = nullptr;
            HBITMAP h = makeDib(width, bottomUp ? height : -height, bits, &memory);
            HDC dc = winapi::CreateCompatibleDC(nullptr);
            ASSERT_TRUE(h && dc && memory);
            HGDIOBJ stock = winapi::SelectObject(dc, h);
            ASSERT_TRUE(winapi::BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, rop::kWhiteness));

            const auto* bytes = static_cast<const std::uint8_t*>(memory);
            // Three pixels take a 12-byte row at either depth, 9 padded to 12 or exactly 12. With
            // four rows the bottom-up corner starts at 12 * 3 = 36, and the top-down corner at 0.
            const std::size_t corner = bottomUp ? stride * (height - 1) : 0;
            // Checks every byte, so a write that spills into the next pixel, the row padding or
            // another row is caught too.
            for (std::size_t i = 0; i < stride * height; ++i) {
                const bool inCorner = i >= corner && i < corner + bits / 8;
                EXPECT_EQ(bytes[i], inCorner ? 0xFF : 0x00)
                    << "byte " << i << (bottomUp ? " bottom-up " : " top-down ") << bits;
            }
            posix::BitmapView view;
            ASSERT_TRUE(posix::viewBitmap(h, view));
            EXPECT_EQ(view.top, bytes + corner);
            // The negative stride lets the same step, top + stride * y, walk down the picture in
            // either order. The cast comes before the minus because negating an unsigned size
            // would wrap to a huge value.
            EXPECT_EQ(view.stride, bottomUp ? -static_cast<std::ptrdiff_t>(stride)
                                            : static_cast<std::ptrdiff_t>(stride));
            EXPECT_EQ(view.bitsPerPixel, bits);

            winapi::SelectObject(dc, stock);
            EXPECT_TRUE(winapi::DeleteDC(dc));
            EXPECT_TRUE(winapi::DeleteObject(h));
        }
    }
}

TEST_F(DibSectionTest, DeviceBitmapsAreTopDownWithRowsPaddedToFourBytes) {
    struct Case {
        int width, bits;
        std::ptrdiff_t stride;
    };
    // 3 pixels at 24 bits are 9 bytes, padded to 12, and 33 mono pixels are 5 bytes, padded to 8.
    for (const Case& c : {Case{3, 24, 12}, Case{5, 32, 20}, Case{33, 1, 8}, Case{1, 1, 4}}) {
        HBITMAP h = posix::createBitmap(c.width, 2, c.bits);
        ASSERT_TRUE(h);
        posix::BitmapView view;
        ASSERT_TRUE(posix::viewBitmap(h, view));
        EXPECT_EQ(view.width, c.width);
        EXPECT_EQ(view.height, 2);
        EXPECT_EQ(view.bitsPerPixel, c.bits);
        EXPECT_EQ(view.stride, c.stride);
        ASSERT_NE(view.top, nullptr);
        // Adding two strides to top reaches the end of the memory only because the stride is
        // positive here. With a bottom-up DIB the same range would run backwards.
        EXPECT_TRUE(
            std::all_of(view.top, view.top + 2 * c.stride, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(winapi::DeleteObject(h));
    }
}

}  // namespace
