// No window system on Linux: windows are never made, and the run, which never
// shows its window, does not miss them.
#include <hueframe/winapi/window.h>

namespace hueframe::winapi {

void Window::destroy() noexcept {
    m_hWnd = nullptr;
    m_hFont = nullptr;
}

Window createMainWindow(const MainWindowSettings&) { return {}; }

Window createPictureControl(HWND, const PictureControlSettings&, HDC) { return {}; }

}  // namespace hueframe::winapi
