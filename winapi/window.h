// Top-level windows and child picture controls, for the few places that are
// windows on Windows. The Linux build has no window system: there the calls
// make nothing and the handles stay empty.
#pragma once

#include <utility>

#include <hueframe/winapi/types.h>

namespace hueframe::winapi {

// How a main window is made: its client area in screen pixels, its caption
// and the font of its controls.
struct MainWindowSettings {
    const char* caption = "";
    int clientLeft = 0;
    int clientTop = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    const char* fontName = "";
    int fontHundredthsOfPoint = 0;  // 825 for 8.25 points
    int fontWeight = 0;
    int fontCharset = 0;
    int iconResource = 0;  // the program's icon group; 0 for none
};

// A picture control: position and outer size in the parent's client area, in
// pixels, with a sunken border of the platform's standard two pixels each side.
struct PictureControlSettings {
    const char* name = "";
    int left = 0;
    int top = 0;
    int outerWidth = 0;
    int outerHeight = 0;
};

// Owns a window (and, for a main window, the font made for it); destroying
// the handle destroys the window. Empty when nothing was made.
class Window {
public:
    Window() = default;
    Window(HWND hWnd, HGDIOBJ hFont) noexcept : m_hWnd(hWnd), m_hFont(hFont) {}
    ~Window() { destroy(); }
    Window(Window&& other) noexcept
        : m_hWnd(std::exchange(other.m_hWnd, nullptr)),
          m_hFont(std::exchange(other.m_hFont, nullptr)) {}
    Window& operator=(Window&& other) noexcept {
        if (this != &other) {
            destroy();
            m_hWnd = std::exchange(other.m_hWnd, nullptr);
            m_hFont = std::exchange(other.m_hFont, nullptr);
        }
        return *this;
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND handle() const noexcept { return m_hWnd; }
    explicit operator bool() const noexcept { return m_hWnd != nullptr; }

private:
    // Each platform's own: frees what the handles own and empties them.
    void destroy() noexcept;

    HWND m_hWnd = nullptr;
    HGDIOBJ m_hFont = nullptr;
};

// A top-level window, created hidden (it is never shown by these calls). An
// empty handle when the platform has no windows or refuses one: nothing in
// the run depends on the window itself.
Window createMainWindow(const MainWindowSettings& settings);

// A child control of parent that paints itself from image, a memory device
// context whose origin is the control's client area; image must outlive the
// control. An empty handle without a parent.
Window createPictureControl(HWND parent, const PictureControlSettings& settings, HDC image);

}  // namespace hueframe::winapi
