// A 24-bit device-independent bitmap whose pixel memory the program reads and
// writes directly, selected into a memory device context of its own so that
// block transfers can fill it and paint it elsewhere.
//
// Rows are bottom-up, 3 bytes a pixel (blue, green, red), each row padded to
// BytesPerScanLine(), a multiple of 4.
#pragma once

#include <cstdint>
#include <string>

#include <hueframe/runtime/errors.h>
#include <hueframe/runtime/picture.h>
#include <hueframe/winapi/types.h>

namespace hueframe::surfaces {

class cDIBSection {
public:
    using LONG = winapi::LONG;
    using HDC = winapi::HDC;
    using HBITMAP = winapi::HBITMAP;

    cDIBSection() = default;
    ~cDIBSection();
    cDIBSection(const cDIBSection&) = delete;
    cDIBSection& operator=(const cDIBSection&) = delete;

    // Paint through the DrawDib service instead of a block transfer.
    bool UseDrawDib() const;
    void UseDrawDib(bool bState);

    // Fills in the image description for lWidth x lHeight and makes the DIB
    // section on lHDC; hDib receives the new bitmap (0 on failure). Selects
    // and frees nothing: Create() is the caller that does.
    bool CreateDIB(HDC lHDC, LONG lWidth, LONG lHeight, HBITMAP& hDib);

    // Takes the picture's size and pixels. Reports nothing: a failed step
    // leaves the surface as far as it got.
    void CreateFromPicture(const runtime::StdPicture& picThis);

    // Frees what the surface holds and makes a new lWidth x lHeight surface;
    // true when it is ready.
    bool Create(LONG lWidth, LONG lHeight);

    LONG BytesPerScanLine() const;
    LONG Width() const;
    LONG Height() const;

    // Stores the surface as an uncompressed 24-bit BMP file of its own layout:
    // the 14-byte file header, the 44-byte description as held, then the pixel
    // memory byte for byte (pixels at offset 58). True when the whole file was
    // written; a failed write stops there and keeps what was written. Raises
    // error 17 with the system's message when the file cannot be created.
    bool SavePicture(const std::string& sFileName);

    // Copies a block of lHDC to the surface's top-left corner. A negative
    // size stands for the surface's whole width or height.
    void LoadPictureBlt(HDC lHDC, LONG lSrcLeft = 0, LONG lSrcTop = 0, LONG lSrcWidth = -1,
                        LONG lSrcHeight = -1, winapi::DWORD eRop = winapi::rop::kSrcCopy);

    // Paints a block of the surface onto lHDC, never stretched. A negative
    // size stands for the surface's whole width or height.
    void PaintPicture(HDC lHDC, LONG lDestLeft = 0, LONG lDestTop = 0, LONG lDestWidth = -1,
                      LONG lDestHeight = -1, LONG lSrcLeft = 0, LONG lSrcTop = 0,
                      winapi::DWORD eRop = winapi::rop::kSrcCopy);

    // The handles and address stay the surface's; valid until the next
    // Create, ClearUp or the end of the object.
    HDC hdc() const { return m_hMemDC; }
    HBITMAP hDib() const { return m_hSection; }
    std::uint8_t* DIBSectionBitsPtr() const { return m_lBits; }

    // The image description as held (44 bytes: header and one colour entry).
    const winapi::BITMAPINFO& BitmapInfo() const { return m_tBitmapInfo; }

    // Frees the bitmap, the device context and the DrawDib context; keeps the
    // size. Safe to call twice.
    void ClearUp();

private:
    bool WriteBitmapFile(const std::uint8_t* lPtrBits, const std::string& sFileName);
    static std::string SystemErrorText(std::int32_t lErrorCode);
    static bool WriteFailed(std::int32_t lResult, std::int32_t lBytesToWrite,
                            std::int32_t lBytesWritten);

    HBITMAP m_hSection = nullptr;
    winapi::HGDIOBJ m_hPrevBmp = nullptr;
    HDC m_hMemDC = nullptr;
    winapi::HDRAWDIB m_hDrawDib = nullptr;
    std::uint8_t* m_lBits = nullptr;
    winapi::BITMAPINFO m_tBitmapInfo{};
};

}  // namespace hueframe::surfaces
