// No window system on Linux: windows are never made, and the run, which never
// shows its window, does not miss them.
#include "winapi/window.h"

#include <utility>

namespace platform {

Window::~Window() { destroy(); }

Window::Window(Window&& other) noexcept
    : m_hWnd(std::exchange(other.m_hWnd, nullptr)),
      m_hFont(std::exchange(other.m_hFont, nullptr)) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        destroy();
        m_hWnd = std::exchange(other.m_hWnd, nullptr);
        m_hFont = std::exchange(other.m_hFont, nullptr);
    }
    return *this;
}

void Window::destroy() noexcept {
    m_hWnd = nullptr;
    m_hFont = nullptr;
}

Window createMainWindow(const MainWindowSettings&) { return {}; }

Window createPictureControl(HWND, const PictureControlSettings&, HDC) { return {}; }

}  // namespace platform
