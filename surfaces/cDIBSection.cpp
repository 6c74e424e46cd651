#include <hueframe/surfaces/cDIBSection.h>

#include <algorithm>
#include <vector>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/user.h>
#include <hueframe/winapi/vfw.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::surfaces {

namespace {
constexpr winapi::WORD kPlanes = 1;
constexpr winapi::WORD kBitsPerPixel = 24;
// Rows padded to whole 32-bit words as in bmp::rowBytes, but signed: the
// width a refused Create keeps may be negative, and BytesPerScanLine follows it.
constexpr std::int64_t kBytesPerPixel = 3;
constexpr std::int64_t kRowAlignMask = ~std::int64_t{3};

// Wider than 32 bits inside, then cut to 32 as the fields are: an absurd width
// wraps instead of overflowing, and the platform refuses the bitmap anyway.
constexpr std::int32_t to32(std::int64_t v) { return static_cast<std::int32_t>(v); }

// The file: the BMP file header, then the description as held (the 40-byte
// header and its one colour entry), then the pixel rows.
constexpr auto kBmpFileHeaderSize = static_cast<winapi::DWORD>(bmp::kFileHeaderSize);
constexpr winapi::DWORD kBmpPixelOffset = kBmpFileHeaderSize + sizeof(winapi::BITMAPINFO);
static_assert(kBmpPixelOffset == 58);

constexpr std::int32_t kErrFileCannotBeCreated = 17;
constexpr const char* kErrorSourceTag = ".cDIBSection";
constexpr winapi::DWORD kMessageBufferSize = 256;
constexpr winapi::DWORD kMessageFlags =
    winapi::kFormatMessageFromSystem | winapi::kFormatMessageIgnoreInserts;
}  // namespace

cDIBSection::~cDIBSection() { ClearUp(); }

bool cDIBSection::UseDrawDib() const { return m_hDrawDib != nullptr; }

void cDIBSection::UseDrawDib(bool bState) {
    if (bState) {
        if (!m_hDrawDib) m_hDrawDib = winapi::DrawDibOpen();
    } else if (m_hDrawDib) {
        winapi::DrawDibClose(m_hDrawDib);
        m_hDrawDib = nullptr;
    }
}

bool cDIBSection::CreateDIB(HDC lHDC, LONG lWidth, LONG lHeight, HBITMAP& hDib) {
    winapi::BITMAPINFOHEADER& header = m_tBitmapInfo.bmiHeader;
    header.biWidth = lWidth;
    header.biSize = winapi::kBitmapInfoHeaderSize;
    header.biHeight = lHeight;
    header.biPlanes = kPlanes;
    header.biBitCount = kBitsPerPixel;
    header.biCompression = winapi::kBiRgb;
    header.biSizeImage =
        static_cast<winapi::DWORD>(std::int64_t{header.biHeight} * BytesPerScanLine());

    void* bits = nullptr;
    hDib = winapi::CreateDIBSection(lHDC, &m_tBitmapInfo, winapi::kDibRgbColors, &bits, nullptr, 0);
    m_lBits = hDib ? static_cast<std::uint8_t*>(bits) : nullptr;
    return hDib != nullptr;
}

bool cDIBSection::Create(LONG lWidth, LONG lHeight) {
    const bool drawDib = UseDrawDib();
    ClearUp();
    m_hMemDC = winapi::CreateCompatibleDC(nullptr);
    if (!m_hMemDC) return false;
    if (CreateDIB(m_hMemDC, lWidth, lHeight, m_hSection)) {
        m_hPrevBmp = winapi::SelectObject(m_hMemDC, m_hSection);
        UseDrawDib(drawDib);
        return true;
    }
    winapi::DeleteDC(m_hMemDC);
    m_hMemDC = nullptr;
    return false;
}

void cDIBSection::CreateFromPicture(const runtime::StdPicture& picThis) {
    winapi::BITMAP bm{};
    winapi::GetObjectA(picThis.Handle(), sizeof bm, &bm);
    if (!Create(bm.bmWidth, bm.bmHeight)) return;

    const winapi::HWND desktop = winapi::GetDesktopWindow();
    const HDC screen = winapi::GetDC(desktop);
    if (!screen) return;
    const HDC temp = winapi::CreateCompatibleDC(screen);
    winapi::ReleaseDC(desktop, screen);
    if (!temp) return;

    const winapi::HGDIOBJ previous = winapi::SelectObject(temp, picThis.Handle());
    LoadPictureBlt(temp, 0, 0, -1, -1, winapi::rop::kSrcCopy);
    winapi::SelectObject(temp, previous);
    winapi::DeleteDC(temp);
    // The pixels are read directly next: the transfer must have landed.
    winapi::GdiFlush();
}

bool cDIBSection::SavePicture(const std::string& sFileName) {
    return WriteBitmapFile(m_lBits, sFileName);
}

bool cDIBSection::WriteBitmapFile(const std::uint8_t* lPtrBits, const std::string& sFileName) {
    const winapi::DWORD sizeImage = m_tBitmapInfo.bmiHeader.biSizeImage;
    const winapi::DWORD bfSize = sizeImage + kBmpPixelOffset;
    const winapi::DWORD bfOffBits = kBmpPixelOffset;

    const winapi::HANDLE file =
        winapi::CreateFileA(sFileName.c_str(), winapi::kGenericRead | winapi::kGenericWrite, 0,
                            nullptr, winapi::kCreateAlways, winapi::kFileAttributeNormal, nullptr);
    const winapi::DWORD lastError = winapi::GetLastError();
    if (file == winapi::kInvalidHandleValue)
        runtime::raiseError(kErrFileCannotBeCreated, runtime::exeName() + kErrorSourceTag,
                            SystemErrorText(static_cast<std::int32_t>(lastError)));

    winapi::DWORD written = 0;
    bool failed = true;
    const winapi::HGLOBAL block =
        winapi::GlobalAlloc(winapi::kGmemFixed | winapi::kGmemZeroInit, kBmpFileHeaderSize);
    if (auto* header = static_cast<std::uint8_t*>(winapi::GlobalLock(block))) {
        const winapi::DWORD reserved = 0;
        winapi::RtlMoveMemory(header + bmp::kFileTypeAt, &bmp::kFileType, sizeof bmp::kFileType);
        winapi::RtlMoveMemory(header + bmp::kFileSizeAt, &bfSize, sizeof bfSize);
        winapi::RtlMoveMemory(header + bmp::kReservedAt, &reserved, sizeof reserved);
        winapi::RtlMoveMemory(header + bmp::kPixelOffsetAt, &bfOffBits, sizeof bfOffBits);
        const winapi::BOOL result =
            winapi::WriteFile(file, header, kBmpFileHeaderSize, &written, nullptr);
        winapi::GlobalUnlock(block);
        failed = WriteFailed(result, kBmpFileHeaderSize, static_cast<std::int32_t>(written));
    }
    // Without the header block nothing is written: the file stays empty.
    if (block) winapi::GlobalFree(block);

    if (!failed) {
        const winapi::BOOL result =
            winapi::WriteFile(file, &m_tBitmapInfo, sizeof m_tBitmapInfo, &written, nullptr);
        failed = WriteFailed(result, sizeof m_tBitmapInfo, static_cast<std::int32_t>(written));
    }
    if (!failed) {
        const winapi::BOOL result = winapi::WriteFile(file, lPtrBits, sizeImage, &written, nullptr);
        failed = WriteFailed(result, static_cast<std::int32_t>(sizeImage),
                             static_cast<std::int32_t>(written));
    }
    winapi::CloseHandle(file);
    return !failed;
}

std::string cDIBSection::SystemErrorText(std::int32_t lErrorCode) {
    std::vector<char> buffer(kMessageBufferSize, '\0');
    // The system's lookup takes no source; a zero value stands in for one.
    const winapi::DWORD unusedSource = 0;
    const winapi::DWORD n =
        winapi::FormatMessageA(kMessageFlags, &unusedSource, static_cast<winapi::DWORD>(lErrorCode),
                               0, buffer.data(), kMessageBufferSize, nullptr);
    return n ? std::string(buffer.data(), std::min<winapi::DWORD>(n, kMessageBufferSize))
             : std::string();
}

// A write can report success yet store fewer bytes, so both are checked: 44 requested and 40
// written counts as failed.
bool cDIBSection::WriteFailed(std::int32_t lResult, std::int32_t lBytesToWrite,
                              std::int32_t lBytesWritten) {
    return lResult == 0 || lBytesToWrite != lBytesWritten;
}

cDIBSection::LONG cDIBSection::BytesPerScanLine() const {
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: width 5 gives 15, then
    // 18, then 16; width 4 stays at 12. A width of -5 gives -12.
    return to32((std::int64_t{m_tBitmapInfo.bmiHeader.biWidth} * kBytesPerPixel + 3) &
                kRowAlignMask);
}

cDIBSection::LONG cDIBSection::Width() const { return m_tBitmapInfo.bmiHeader.biWidth; }

cDIBSection::LONG cDIBSection::Height() const { return m_tBitmapInfo.bmiHeader.biHeight; }

void cDIBSection::LoadPictureBlt(HDC lHDC, LONG lSrcLeft, LONG lSrcTop, LONG lSrcWidth,
                                 LONG lSrcHeight, winapi::DWORD eRop) {
    const LONG width = lSrcWidth >= 0 ? lSrcWidth : Width();
    const LONG height = lSrcHeight >= 0 ? lSrcHeight : Height();
    winapi::BitBlt(m_hMemDC, 0, 0, width, height, lHDC, lSrcLeft, lSrcTop, eRop);
}

void cDIBSection::PaintPicture(HDC lHDC, LONG lDestLeft, LONG lDestTop, LONG lDestWidth,
                               LONG lDestHeight, LONG lSrcLeft, LONG lSrcTop, winapi::DWORD eRop) {
    const LONG width = lDestWidth >= 0 ? lDestWidth : Width();
    const LONG height = lDestHeight >= 0 ? lDestHeight : Height();
    if (m_hDrawDib) {
        winapi::DrawDibDraw(m_hDrawDib, lHDC, lDestLeft, lDestTop, width, height,
                            &m_tBitmapInfo.bmiHeader, m_lBits, lSrcLeft, lSrcTop, width, height, 0);
    } else {
        winapi::BitBlt(lHDC, lDestLeft, lDestTop, width, height, m_hMemDC, lSrcLeft, lSrcTop, eRop);
    }
}

void cDIBSection::ClearUp() {
    if (m_hMemDC) {
        if (m_hSection) {
            winapi::SelectObject(m_hMemDC, m_hPrevBmp);
            winapi::DeleteObject(m_hSection);
        }
        winapi::DeleteDC(m_hMemDC);
    }
    m_hMemDC = nullptr;
    m_hSection = nullptr;
    m_hPrevBmp = nullptr;
    m_lBits = nullptr;
    if (m_hDrawDib) {
        winapi::DrawDibClose(m_hDrawDib);
        m_hDrawDib = nullptr;
    }
}

}  // namespace hueframe::surfaces
