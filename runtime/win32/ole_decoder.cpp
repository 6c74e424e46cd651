// The OLE picture loader, and the bitmap every loader fills.
#include <ocidl.h>
#include <olectl.h>

#include <cstdint>

#include <hueframe/runtime/picture_limits.h>
#include <hueframe/runtime/win32/decoders.h>
#include <hueframe/runtime/win32/gdi_objects.h>
#include "base/win32/com.h"

namespace hueframe::runtime::win32 {

namespace {

using base::win32::ComPtr;

constexpr WORD kPictureBitsPerPixel = 32;
// Four-byte pixels leave no row padding, so width x height x 4 is the exact size.
constexpr std::uint64_t kPictureBytesPerPixel = 4;

}  // namespace

// Gives the loaders one common format: a top-down 32-bit DIB section. On kOk the caller owns
// `bitmap`, and `bits` points into it, valid until the bitmap is deleted.
Decoded makePictureBitmap(LONG width, LONG height, HBITMAP& bitmap, void*& bits) {
    if (width <= 0 || height <= 0) return Decoded::kNotAPicture;
    // Widened before multiplying: 40000 x 40000 x 4 is 6,400,000,000, past 32 bits. Even two sides
    // of 2^31 - 1 stay below 2^64.
    const std::uint64_t bytes =
        std::uint64_t(width) * std::uint64_t(height) * kPictureBytesPerPixel;
    if (bytes > kMaxPictureBitmapBytes) return Decoded::kTooLarge;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = kPictureBitsPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    return bitmap ? Decoded::kOk : Decoded::kTooLarge;
}

// Loads through OLE, then copies the pixels, because the picture object owns its bitmap and
// releases it on return. `result` is set only on kOk. decodePictureBytes tries WIC after
// kNotAPicture or kTransparent, but gives up on kTooLarge.
Decoded decodeWithOle(IStream* stream, HBITMAP& result) {
    ComPtr<IPicture> picture;
    const HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, picture.putVoid());
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? Decoded::kTooLarge : Decoded::kNotAPicture;
    SHORT type = PICTYPE_NONE;
    OLE_HANDLE handle = 0;
    // Icons and metafiles load successfully too, so the type is checked before the handle is taken
    // as a bitmap.
    if (FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP ||
        FAILED(picture->get_Handle(&handle)) || !handle)
        return Decoded::kNotAPicture;
    DWORD attributes = 0;
    if (SUCCEEDED(picture->get_Attributes(&attributes)) && (attributes & PICTURE_TRANSPARENT))
        return Decoded::kTransparent;
    const auto source = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
    BITMAP bm{};
    if (!::GetObjectA(source, sizeof bm, &bm)) return Decoded::kNotAPicture;

    void* bits = nullptr;
    HBITMAP copy = nullptr;
    const Decoded made = makePictureBitmap(bm.bmWidth, bm.bmHeight, copy, bits);
    if (made != Decoded::kOk) return made;
    MemoryDC from;
    MemoryDC to;
    bool drawn = false;
    // Both selections end with this block, so neither bitmap is still selected here when GetDIBits
    // or DeleteObject runs.
    if (from.get() && to.get()) {
        // The picture may hold its bitmap selected in a context of its own;
        // then it cannot be selected here, and the bitmap is copied through
        // its bits instead.
        Selection sourceSelected(from.get(), source);
        Selection copySelected(to.get(), copy);
        if (sourceSelected && copySelected)
            drawn = ::BitBlt(to.get(), 0, 0, bm.bmWidth, bm.bmHeight, from.get(), 0, 0, SRCCOPY);
    }
    if (!drawn && to.get()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = bm.bmWidth;
        info.bmiHeader.biHeight = -bm.bmHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = kPictureBitsPerPixel;
        info.bmiHeader.biCompression = BI_RGB;
        // Writes straight into the copy's memory, so `info` must match the layout
        // makePictureBitmap chose. Fewer rows than asked counts as failure.
        drawn = ::GetDIBits(to.get(), source, 0, static_cast<UINT>(bm.bmHeight), bits, &info,
                            DIB_RGB_COLORS) == bm.bmHeight;
    }
    ::GdiFlush();
    // Nobody else has the copy yet, so it is deleted here.
    if (!drawn) {
        ::DeleteObject(copy);
        return Decoded::kNotAPicture;
    }
    result = copy;
    return Decoded::kOk;
}

}  // namespace hueframe::runtime::win32
