// DrawDib over the transfer engine: a caller's packed DIB is described as
// source pixels and stretched onto the context's bitmap.
#include <hueframe/winapi/vfw.h>

#include <cstdint>
#include <new>

#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/posix/blit.h>
#include <hueframe/winapi/posix/handle_table.h>

namespace hueframe::winapi {

namespace {

// Held as a DWORD so that the comparison with biSize is between unsigned values.
constexpr DWORD kMinInfoHeaderSize = kBitmapInfoHeaderSize;

// The packed DIB as rows from its top; false for what this layer does not draw.
bool describeDib(const BITMAPINFOHEADER& header, const void* bits, posix::SourcePixels& pixels) {
    // Longer headers pass, since the later versions begin with these same fields. Every refusal
    // comes before the first write to `pixels`, so a false return leaves it untouched.
    if (header.biSize < kMinInfoHeaderSize || header.biCompression != kBiRgb) return false;
    if (header.biBitCount != 24 && header.biBitCount != 32) return false;
    // A negative height means top-down rows. INT32_MIN is refused because its magnitude would not
    // fit the int height stored below.
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight < -INT32_MAX) return false;
    const std::int64_t height =
        header.biHeight > 0 ? header.biHeight : -std::int64_t{header.biHeight};
    const std::uint64_t stride = posix::alignedStride(header.biWidth, header.biBitCount);
    // Larger than any bitmap could be: the caller's description is wrong.
    if (stride * static_cast<std::uint64_t>(height) > posix::kMaxBitmapBytes) return false;

    const auto rowBytes = static_cast<std::ptrdiff_t>(stride);
    const auto* first = static_cast<const std::uint8_t*>(bits);
    pixels.width = header.biWidth;
    pixels.height = static_cast<int>(height);
    pixels.bitsPerPixel = header.biBitCount;
    // Bottom-up rows are walked backwards from the last one in memory: with 3 rows of 16 bytes,
    // top is first + 32 and the stride -16, so row 2 lands on first.
    if (header.biHeight > 0) {
        pixels.top = first + rowBytes * (height - 1);
        pixels.stride = -rowBytes;
    } else {
        pixels.top = first;
        pixels.stride = rowBytes;
    }
    return true;
}

}  // namespace

HDRAWDIB DrawDibOpen() {
    try {
        return posix::toHandle<HDRAWDIB>(posix::handleTable().addDrawDib());
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return nullptr;
    }
}

BOOL DrawDibClose(HDRAWDIB hdd) {
    posix::HandleTable& table = posix::handleTable();
    const posix::HandleValue handle = posix::handleValue(hdd);
    // The table also holds device contexts, so the kind is checked before anything is removed.
    if (!table.isDrawDib(handle)) return 0;
    table.remove(handle);
    return 1;
}

BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                 BITMAPINFOHEADER* lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc,
                 UINT /*wFlags*/) {
    // The handle is only checked; no drawing state is read from it.
    if (!posix::handleTable().isDrawDib(posix::handleValue(hdd))) return 0;
    const posix::Bitmap* target = posix::selectedBitmap(posix::handleValue(hdc));
    if (!target || !lpbi || !lpBits) return 0;
    posix::SourcePixels source;
    if (!describeDib(*lpbi, lpBits, source)) return 0;

    // The source sizes are settled first because the destination falls back on them: for a DIB 640
    // wide, dxSrc = -1 and dxDst = -1 both become 640. Zero is passed on as it is.
    if (dxSrc < 0) dxSrc = source.width;
    if (dySrc < 0) dySrc = source.height;
    if (dxDst < 0) dxDst = dxSrc;
    if (dyDst < 0) dyDst = dySrc;
    return posix::stretchBlock(target->view, xDst, yDst, dxDst, dyDst, source, xSrc, ySrc, dxSrc,
                               dySrc)
               ? 1
               : 0;
}

}  // namespace hueframe::winapi
