// Windows of the real window manager. They are made hidden and never shown:
// the run ends inside its load step, before any message loop would start.
#include <hueframe/winapi/window.h>

namespace hueframe::winapi {

namespace {

constexpr const char* kMainClassName = "HueframeMainWindow";
constexpr const char* kPictureClassName = "HueframePicture";

// Window extra bytes: the font the window was given, and for a picture
// control the device context it paints from.
constexpr int kFontSlot = 0;
constexpr int kImageSlot = static_cast<int>(sizeof(LONG_PTR));
constexpr int kExtraBytes = 2 * static_cast<int>(sizeof(LONG_PTR));

constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kMainExStyle = 0;
constexpr DWORD kPictureStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr DWORD kPictureExStyle = WS_EX_CLIENTEDGE;  // the two-pixel sunken border
constexpr int kPictureControlId = 1;

constexpr int kHundredthsPerPoint = 100;
constexpr int kPointsPerInch = 72;
constexpr int kSmallIconSize = 16;

void printFromImage(HWND hWnd, HDC target) {
    const auto image = reinterpret_cast<HDC>(GetWindowLongPtrA(hWnd, kImageSlot));
    RECT client{};
    if (target && image && GetClientRect(hWnd, &client))
        ::BitBlt(target, 0, 0, client.right, client.bottom, image, 0, 0, SRCCOPY);
}

void paintFromImage(HWND hWnd) {
    PAINTSTRUCT ps;
    const HDC target = BeginPaint(hWnd, &ps);
    const auto image = reinterpret_cast<HDC>(GetWindowLongPtrA(hWnd, kImageSlot));
    if (target && image)
        ::BitBlt(target, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                 ps.rcPaint.bottom - ps.rcPaint.top, image, ps.rcPaint.left, ps.rcPaint.top,
                 SRCCOPY);
    EndPaint(hWnd, &ps);
}

LRESULT CALLBACK windowProcedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFONT:
            SetWindowLongPtrA(hWnd, kFontSlot, static_cast<LONG_PTR>(wParam));
            if (LOWORD(lParam)) InvalidateRect(hWnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return static_cast<LRESULT>(GetWindowLongPtrA(hWnd, kFontSlot));
        case WM_ERASEBKGND:
            // A picture control's image covers it whole.
            if (GetWindowLongPtrA(hWnd, kImageSlot)) return 1;
            break;
        case WM_PRINTCLIENT:
            if (GetWindowLongPtrA(hWnd, kImageSlot)) {
                printFromImage(hWnd, reinterpret_cast<HDC>(wParam));
                return 0;
            }
            break;
        case WM_PAINT:
            if (GetWindowLongPtrA(hWnd, kImageSlot)) {
                paintFromImage(hWnd);
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// Registers a class once per process; a class left by an earlier call is fine.
bool registerClass(const char* name, HINSTANCE instance, int iconResource) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProcedure;
    wc.cbWndExtra = kExtraBytes;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = name;
    if (iconResource) {
        wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(iconResource));
        wc.hIconSm =
            static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(iconResource), IMAGE_ICON,
                                          kSmallIconSize, kSmallIconSize, LR_DEFAULTCOLOR));
    }
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HFONT makeFont(const MainWindowSettings& settings) {
    const HDC screen = ::GetDC(nullptr);
    const int pixelsPerInch = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    LOGFONTA font{};
    // A negative height asks for the character height, which is what a size
    // in points measures.
    font.lfHeight = -MulDiv(settings.fontHundredthsOfPoint, pixelsPerInch,
                            kPointsPerInch * kHundredthsPerPoint);
    font.lfWeight = settings.fontWeight;
    font.lfCharSet = static_cast<BYTE>(settings.fontCharset);
    lstrcpynA(font.lfFaceName, settings.fontName, LF_FACESIZE);
    return CreateFontIndirectA(&font);
}

}  // namespace

void Window::destroy() noexcept {
    // A child is gone already when its parent went first.
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    if (m_hFont) ::DeleteObject(m_hFont);
    m_hWnd = nullptr;
    m_hFont = nullptr;
}

Window createMainWindow(const MainWindowSettings& settings) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registerClass(kMainClassName, instance, settings.iconResource)) return {};

    // The settings place the client area; the frame goes around it.
    RECT frame{settings.clientLeft, settings.clientTop, settings.clientLeft + settings.clientWidth,
               settings.clientTop + settings.clientHeight};
    if (!AdjustWindowRectEx(&frame, kMainStyle, FALSE, kMainExStyle)) return {};
    const HWND hWnd = CreateWindowExA(
        kMainExStyle, kMainClassName, settings.caption, kMainStyle, frame.left, frame.top,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!hWnd) return {};
    const HFONT font = makeFont(settings);
    if (font) SendMessageA(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return Window(hWnd, font);
}

Window createPictureControl(HWND parent, const PictureControlSettings& settings, HDC image) {
    if (!parent) return {};
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registerClass(kPictureClassName, instance, 0)) return {};
    const HWND hWnd = CreateWindowExA(
        kPictureExStyle, kPictureClassName, settings.name, kPictureStyle, settings.left,
        settings.top, settings.outerWidth, settings.outerHeight, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPictureControlId)), instance, nullptr);
    if (!hWnd) return {};
    SetWindowLongPtrA(hWnd, kImageSlot, reinterpret_cast<LONG_PTR>(image));
    // Controls take the form's font.
    SendMessageA(hWnd, WM_SETFONT, static_cast<WPARAM>(SendMessageA(parent, WM_GETFONT, 0, 0)),
                 FALSE);
    return Window(hWnd, nullptr);
}

}  // namespace hueframe::winapi
