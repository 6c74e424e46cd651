// The GDI calls over the handle table: they resolve and check handles, keep
// the selection bookkeeping, and leave the pixels to the transfer engine.
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/kernel.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <hueframe/winapi/posix/blit.h>
#include <hueframe/winapi/posix/handle_table.h>

namespace hueframe::winapi {

using posix::Bitmap;
using posix::DeviceContext;
using posix::handleTable;
using posix::HandleValue;
using posix::handleValue;
using posix::toHandle;

namespace {

constexpr DWORD kMinInfoHeaderSize = kBitmapInfoHeaderSize;

// Takes a bitmap out of the context that held it; a deletion that waited for
// this happens now.
void releaseSelection(HandleValue hBitmap) {
    // The stock bitmap can sit in many contexts at once, so SelectObject records no holder for it
    // and there is nothing to undo here.
    posix::HandleTable& table = handleTable();
    if (hBitmap == table.stockBitmap()) return;
    Bitmap* bitmap = table.bitmap(hBitmap);
    if (!bitmap) return;
    // Zero means held by no context, which lets SelectObject put the bitmap into another one.
    bitmap->heldBy = 0;
    if (bitmap->deletePending) table.remove(hBitmap);
}

// The bits per pixel of what a DC holds (a screen DC holds the 32-bit screen
// surface); 0 for a stale handle.
int formatOfContext(HandleValue hdc) {
    const Bitmap* held = posix::selectedBitmap(hdc);
    return held ? held->view.bitsPerPixel : 0;
}

}  // namespace

HDC CreateCompatibleDC(HDC hdc) {
    posix::HandleTable& table = handleTable();
    // The handle is only checked: the new context is the same whichever live context is passed.
    if (hdc && !table.deviceContext(handleValue(hdc))) return nullptr;
    try {
        return toHandle<HDC>(table.addDeviceContext(DeviceContext{table.stockBitmap(), false}));
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return nullptr;
    }
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    const int bitsPerPixel = hdc ? formatOfContext(handleValue(hdc)) : 0;
    if (bitsPerPixel == 0) return nullptr;
    // An empty size gives the shared stock bitmap, which DeleteObject accepts without freeing. The
    // test comes before the one for negatives, so 0 x -5 also gets it.
    if (cx == 0 || cy == 0) return toHandle<HBITMAP>(handleTable().stockBitmap());
    if (cx < 0 || cy < 0) return nullptr;
    return posix::createBitmap(cx, cy, bitsPerPixel);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset) {
    // Cleared before the first check, so every failure return below leaves the caller a null
    // pointer.
    if (ppvBits) *ppvBits = nullptr;
    if (hdc && !handleTable().deviceContext(handleValue(hdc))) return nullptr;
    if (!pbmi || usage != kDibRgbColors || hSection || offset != 0) return nullptr;
    const BITMAPINFOHEADER& header = pbmi->bmiHeader;
    // A longer header is accepted, as only the leading fields are read.
    if (header.biSize < kMinInfoHeaderSize || header.biCompression != kBiRgb) return nullptr;
    // Monochrome DIB sections would need a colour table this layer does not keep.
    if (header.biBitCount != 24 && header.biBitCount != 32) return nullptr;
    if (header.biWidth <= 0 || header.biHeight == 0) return nullptr;

    // Widened to 64 bits so that the negation below cannot overflow. The sign gives the row order
    // and the magnitude the row count: -480 means 480 rows, top-down.
    const std::int64_t height = header.biHeight;
    if (height < -INT32_MAX) return nullptr;  // its magnitude would not fit
    const auto orientation =
        height > 0 ? posix::Orientation::kBottomUp : posix::Orientation::kTopDown;
    try {
        auto bitmap =
            posix::makeBitmap(header.biWidth, static_cast<int>(height > 0 ? height : -height),
                              header.biBitCount, orientation, true);
        if (!bitmap) return nullptr;
        // Read before the move, which leaves this pointer empty.
        void* bits = bitmap->firstRow;
        const HandleValue h = handleTable().addBitmap(std::move(bitmap));
        if (h == 0) return nullptr;
        if (ppvBits) *ppvBits = bits;
        return toHandle<HBITMAP>(h);
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return nullptr;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    posix::HandleTable& table = handleTable();
    const HandleValue dcHandle = handleValue(hdc);
    const HandleValue bitmapHandle = handleValue(h);
    DeviceContext* dc = table.deviceContext(dcHandle);
    Bitmap* bitmap = table.bitmap(bitmapHandle);
    // The screen's context draws on the screen, nothing else.
    if (!dc || dc->screen || !bitmap) return nullptr;
    const HandleValue previous = dc->bitmap;
    // Must come before the holder check, which would refuse a bitmap for being held by this very
    // context.
    if (previous == bitmapHandle) return h;
    const bool stock = bitmapHandle == table.stockBitmap();
    // The screen surface belongs to the screen's contexts alone.
    if (!stock && (bitmap->heldBy != 0 || table.isPermanent(bitmapHandle))) return nullptr;

    if (!stock) bitmap->heldBy = dcHandle;
    // The context must name its new bitmap before the old one is released, since the release may
    // free the old one.
    dc->bitmap = bitmapHandle;
    releaseSelection(previous);
    return toHandle<HGDIOBJ>(previous);
}

// A selected bitmap is only marked and stays usable through its context; releaseSelection removes
// it when SelectObject or DeleteDC lets go. Deleting it again before then also reports TRUE.
BOOL DeleteObject(HGDIOBJ h) {
    posix::HandleTable& table = handleTable();
    const HandleValue handle = handleValue(h);
    Bitmap* bitmap = table.bitmap(handle);
    if (!bitmap) return 0;
    if (table.isPermanent(handle)) return 1;
    if (bitmap->heldBy != 0) {
        bitmap->deletePending = true;
        return 1;
    }
    table.remove(handle);
    return 1;
}

BOOL DeleteDC(HDC hdc) {
    posix::HandleTable& table = handleTable();
    const HandleValue handle = handleValue(hdc);
    const DeviceContext* dc = table.deviceContext(handle);
    // A screen context goes back through ReleaseDC.
    if (!dc || dc->screen) return 0;
    // Copied out first, because the context's record goes with its handle.
    const HandleValue held = dc->bitmap;
    table.remove(handle);
    releaseSelection(held);
    return 1;
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
    const Bitmap* bitmap = handleTable().bitmap(handleValue(h));
    if (!bitmap) return 0;
    constexpr int kRecordSize = static_cast<int>(sizeof(BITMAP));
    // A null buffer asks for the size needed, whatever c says.
    if (!pv) return kRecordSize;
    if (c < kRecordSize) return 0;

    const posix::BitmapView& view = bitmap->view;
    BITMAP record{};
    record.bmType = 0;
    record.bmWidth = view.width;
    record.bmHeight = view.height;
    if (bitmap->dibSection) {
        // Bottom-up rows have a negative stride, but the record takes the magnitude.
        record.bmWidthBytes = static_cast<LONG>(view.stride < 0 ? -view.stride : view.stride);
        record.bmBits = bitmap->firstRow;
    } else {
        // Worked out from the width, not from the view's stride, whose padding can differ. The
        // bits are rounded up to whole alignment units: were the alignment 2 bytes, 3 pixels of 24
        // bits would make 72 bits, rounded up to 80, so 10 bytes. The 64-bit product keeps a wide
        // row's bit count from wrapping.
        constexpr std::uint64_t kAlignBits = posix::kDeviceWidthBytesAlignment * 8;
        const std::uint64_t bits = static_cast<std::uint64_t>(view.width) * view.bitsPerPixel;
        record.bmWidthBytes = static_cast<LONG>((bits + kAlignBits - 1) / kAlignBits *
                                                posix::kDeviceWidthBytesAlignment);
        record.bmBits = nullptr;
    }
    record.bmPlanes = 1;
    record.bmBitsPixel = static_cast<WORD>(view.bitsPerPixel);
    // Copies exactly one record even when c is larger, and needs no alignment of pv.
    std::memcpy(pv, &record, sizeof record);
    return kRecordSize;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    const Bitmap* target = posix::selectedBitmap(handleValue(hdc));
    if (!target) return 0;
    const std::uint8_t table = posix::truthTableOf(rop);
    posix::SourcePixels source;
    const posix::SourcePixels* sourcePtr = nullptr;
    // hdcSrc is looked at only when the table reads the source. A rop of 0x00CC0020 gives table
    // 0xCC, which does; 0x00000042 gives table 0x00, which does not, so there hdcSrc may be 0 or
    // stale.
    if (posix::tableUsesSource(table)) {
        const Bitmap* held = posix::selectedBitmap(handleValue(hdcSrc));
        if (!held) return 0;
        source = posix::sourceOf(held->view);
        sourcePtr = &source;
    }
    // A block clipped away entirely still counts as success. With the source settled above, 0 here
    // means that working memory could not be had.
    return posix::transferBlock(target->view, x, y, cx, cy, sourcePtr, x1, y1, table) ? 1 : 0;
}

}  // namespace hueframe::winapi
