// GDI objects owned for a scope: a memory device context and an object
// selected into one.
#pragma once

#include "base/win32/windows_api.h"

namespace hueframe::runtime::win32 {

class MemoryDC {
public:
    MemoryDC() : m_hdc(::CreateCompatibleDC(nullptr)) {}
    ~MemoryDC() {
        if (m_hdc) ::DeleteDC(m_hdc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC get() const { return m_hdc; }

private:
    HDC m_hdc;
};

// Puts the previous object back into a device context when the scope ends.
class Selection {
public:
    Selection(HDC hdc, HGDIOBJ object) : m_hdc(hdc), m_previous(::SelectObject(hdc, object)) {}
    ~Selection() {
        if (m_previous) ::SelectObject(m_hdc, m_previous);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    explicit operator bool() const { return m_previous != nullptr; }

private:
    HDC m_hdc;
    HGDIOBJ m_previous;
};

}  // namespace hueframe::runtime::win32
