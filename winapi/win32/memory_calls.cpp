// The allocating Win32 calls of the classes, passed through: a failure that
// the system puts down to memory is recorded for memoryRanShort(). The last
// error is cleared first, so that a code left by an earlier call is not
// taken for this one's.
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/kernel.h>
#include <hueframe/winapi/user.h>
#include <hueframe/winapi/vfw.h>

namespace hueframe::winapi {

namespace {

bool forWantOfMemory(DWORD code) {
    return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
           code == ERROR_NOT_ENOUGH_QUOTA || code == ERROR_COMMITMENT_LIMIT ||
           code == ERROR_NO_SYSTEM_RESOURCES;
}

template <typename Result>
Result noted(Result result) {
    if (!result && forWantOfMemory(::GetLastError())) noteMemoryShortage();
    return result;
}

}  // namespace

HDC CreateCompatibleDC(HDC hdc) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::CreateCompatibleDC(hdc));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::CreateCompatibleBitmap(hdc, cx, cy));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::CreateDIBSection(hdc, pbmi, usage, ppvBits, hSection, offset));
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::BitBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, rop));
}

HDC GetDC(HWND hWnd) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::GetDC(hWnd));
}

HDRAWDIB DrawDibOpen() {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::DrawDibOpen());
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    ::SetLastError(ERROR_SUCCESS);
    return noted(::GlobalAlloc(uFlags, dwBytes));
}

}  // namespace hueframe::winapi
