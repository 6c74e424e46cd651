/*
 * Keeps an off-screen bitmap selected into its own memory context and copies blocks into and out
 * of it. Create must succeed before either transfer has a surface to work on, and Destroy undoes
 * it, also serving Create and the destructor.
 */
#include "surfaces/cMemDC.h"

#include "winapi/gdi.h"

cMemDC::~cMemDC() { Destroy(); }

bool cMemDC::Create(HDC lHDC, LONG lWidth, LONG lHeight) {
    Destroy();
    m_hDC = platform::CreateCompatibleDC(lHDC);
    if (!m_hDC) return false;
    m_lWidth = lWidth;
    m_lHeight = lHeight;
    // Compatible with the caller's context, not with the new memory context,
    // which holds only the stock monochrome bitmap.
    m_hBmp = platform::CreateCompatibleBitmap(lHDC, lWidth, lHeight);
    if (!m_hBmp) {
        platform::DeleteDC(m_hDC);
        m_hDC = nullptr;
        return false;
    }
    // The context's original bitmap is kept because Destroy must select it again before deleting
    // ours.
    m_hBmpOld = platform::SelectObject(m_hDC, m_hBmp);
    return true;
}

void cMemDC::PaintPicture(HDC lHDC, LONG lDestLeft, LONG lDestTop, LONG lDestWidth,
                          LONG lDestHeight, LONG lSrcLeft, LONG lSrcTop, platform::DWORD eRop) {
    // Zero is a real size and paints nothing; only negative values mean the stored one.
    const LONG width = lDestWidth >= 0 ? lDestWidth : m_lWidth;
    const LONG height = lDestHeight >= 0 ? lDestHeight : m_lHeight;
    platform::BitBlt(lHDC, lDestLeft, lDestTop, width, height, m_hDC, lSrcLeft, lSrcTop, eRop);
}

void cMemDC::LoadPictureBlt(HDC lHDC, LONG lSrcLeft, LONG lSrcTop, LONG lSrcWidth, LONG lSrcHeight,
                            platform::DWORD eRop) {
    const LONG width = lSrcWidth >= 0 ? lSrcWidth : m_lWidth;
    const LONG height = lSrcHeight >= 0 ? lSrcHeight : m_lHeight;
    platform::BitBlt(m_hDC, 0, 0, width, height, lHDC, lSrcLeft, lSrcTop, eRop);
}

void cMemDC::Destroy() {
    // A null context means nothing is held, since Create releases the context when the bitmap
    // fails.
    if (!m_hDC) return;
    if (m_hBmp) {
        platform::SelectObject(m_hDC, m_hBmpOld);
        platform::DeleteObject(m_hBmp);
        m_hBmp = nullptr;
    }
    platform::DeleteDC(m_hDC);
    m_hDC = nullptr;
}
