// An off-screen drawing surface in a device's own pixel format: a memory
// device context holding a bitmap compatible with a reference context. Pixels
// enter and leave it only by block transfers.
#pragma once

#include <hueframe/winapi/types.h>

namespace hueframe::surfaces {

class cMemDC {
public:
    using LONG = winapi::LONG;
    using HDC = winapi::HDC;

    cMemDC() = default;
    ~cMemDC();
    cMemDC(const cMemDC&) = delete;
    cMemDC& operator=(const cMemDC&) = delete;

    // Frees what the surface holds and makes a new lWidth x lHeight surface
    // in the format of lHDC; true when it is ready. The size is stored once
    // the device context is made, whether or not the bitmap can be.
    bool Create(HDC lHDC, LONG lWidth, LONG lHeight);

    LONG Width() const { return m_lWidth; }
    LONG Height() const { return m_lHeight; }

    // Paints a block of the surface onto lHDC; a negative size stands for the
    // whole stored width or height.
    void PaintPicture(HDC lHDC, LONG lDestLeft = 0, LONG lDestTop = 0, LONG lDestWidth = -1,
                      LONG lDestHeight = -1, LONG lSrcLeft = 0, LONG lSrcTop = 0,
                      winapi::DWORD eRop = winapi::rop::kSrcCopy);

    // Copies a block of lHDC to the surface's top-left corner; a negative size
    // stands for the whole stored width or height.
    void LoadPictureBlt(HDC lHDC, LONG lSrcLeft = 0, LONG lSrcTop = 0, LONG lSrcWidth = -1,
                        LONG lSrcHeight = -1, winapi::DWORD eRop = winapi::rop::kSrcCopy);

    // Frees the bitmap and the device context; keeps the size. Safe twice.
    void Destroy();

private:
    HDC m_hDC = nullptr;
    winapi::HBITMAP m_hBmp = nullptr;
    winapi::HGDIOBJ m_hBmpOld = nullptr;
    LONG m_lWidth = 0;
    LONG m_lHeight = 0;
};

}  // namespace hueframe::surfaces
