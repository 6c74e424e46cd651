// The window-manager calls that give a surface the screen's device context.
#pragma once

#include <hueframe/winapi/types.h>

namespace hueframe::winapi {
#ifdef _WIN32
HDC GetDC(HWND hWnd);  // through the layer, as gdi.h says
using ::GetDesktopWindow;
using ::ReleaseDC;
#else
HWND GetDesktopWindow();
// A device context drawing onto the screen's 32-bit surface; 0 on failure.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
#endif
}  // namespace hueframe::winapi
