/*
 * Keeps one bitmap selected into a memory device context from a successful Create until Destroy,
 * and moves pixels between it and a caller's context with BitBlt.
 */
#include <hueframe/surfaces/cMemDC.h>

#include <hueframe/winapi/gdi.h>

namespace hueframe::surfaces {

cMemDC::~cMemDC() { Destroy(); }

bool cMemDC::Create(HDC lHDC, LONG lWidth, LONG lHeight) {
    Destroy();
    m_hDC = winapi::CreateCompatibleDC(lHDC);
    if (!m_hDC) return false;
    m_lWidth = lWidth;
    m_lHeight = lHeight;
    // Compatible with the caller's context, not with the new memory context,
    // which holds only the stock monochrome bitmap.
    m_hBmp = winapi::CreateCompatibleBitmap(lHDC, lWidth, lHeight);
    if (!m_hBmp) {
        // Giving up the context too means a non-null m_hDC after Create implies a selected bitmap.
        winapi::DeleteDC(m_hDC);
        m_hDC = nullptr;
        return false;
    }
    m_hBmpOld = winapi::SelectObject(m_hDC, m_hBmp);
    return true;
}

void cMemDC::PaintPicture(HDC lHDC, LONG lDestLeft, LONG lDestTop, LONG lDestWidth,
                          LONG lDestHeight, LONG lSrcLeft, LONG lSrcTop, winapi::DWORD eRop) {
    // Only negatives are replaced: on a 640-wide surface -1 gives 640, while 0 stays 0 and paints
    // nothing.
    const LONG width = lDestWidth >= 0 ? lDestWidth : m_lWidth;
    const LONG height = lDestHeight >= 0 ? lDestHeight : m_lHeight;
    winapi::BitBlt(lHDC, lDestLeft, lDestTop, width, height, m_hDC, lSrcLeft, lSrcTop, eRop);
}

void cMemDC::LoadPictureBlt(HDC lHDC, LONG lSrcLeft, LONG lSrcTop, LONG lSrcWidth, LONG lSrcHeight,
                            winapi::DWORD eRop) {
    const LONG width = lSrcWidth >= 0 ? lSrcWidth : m_lWidth;
    const LONG height = lSrcHeight >= 0 ? lSrcHeight : m_lHeight;
    // Source column lSrcLeft lands in column 0, whatever its value.
    winapi::BitBlt(m_hDC, 0, 0, width, height, lHDC, lSrcLeft, lSrcTop, eRop);
}

void cMemDC::Destroy() {
    if (!m_hDC) return;
    if (m_hBmp) {
        // GDI will not delete a bitmap still selected into a context, so the earlier one goes back
        // first.
        winapi::SelectObject(m_hDC, m_hBmpOld);
        winapi::DeleteObject(m_hBmp);
        m_hBmp = nullptr;
    }
    winapi::DeleteDC(m_hDC);
    m_hDC = nullptr;
}

}  // namespace hueframe::surfaces
