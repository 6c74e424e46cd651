// The screen: one 32-bit surface, made on first use and kept for the life of
// the process, that every screen device context draws on.
#include <hueframe/winapi/user.h>

#include <cstdint>
#include <new>

#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/posix/handle_table.h>

namespace hueframe::winapi {

namespace {

// Not a table handle: windows are not objects of this layer.
constexpr std::uintptr_t kDesktopWindow = 0x00010010;

bool isScreenWindow(HWND hWnd) { return !hWnd || hWnd == GetDesktopWindow(); }

}  // namespace

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktopWindow); }

HDC GetDC(HWND hWnd) {
    if (!isScreenWindow(hWnd)) return nullptr;
    posix::HandleTable& table = posix::handleTable();
    try {
        const posix::HandleValue surface = table.screenSurface();
        if (surface == 0) return nullptr;
        return posix::toHandle<HDC>(table.addDeviceContext(posix::DeviceContext{surface, true}));
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return nullptr;
    }
}

int ReleaseDC(HWND hWnd, HDC hDC) {
    posix::HandleTable& table = posix::handleTable();
    const posix::HandleValue handle = posix::handleValue(hDC);
    const posix::DeviceContext* dc = table.deviceContext(handle);
    if (!isScreenWindow(hWnd) || !dc || !dc->screen) return 0;
    table.remove(handle);
    return 1;
}

}  // namespace hueframe::winapi
