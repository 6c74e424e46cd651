// The graphics calls of the surfaces and the canvas, under their Win32 names,
// argument orders and failure returns (0 / FALSE / NULL).
#pragma once

#include <hueframe/winapi/types.h>

namespace hueframe::winapi {
#ifdef _WIN32
// The calls that allocate go through the layer (win32/memory_calls.cpp), which
// records a failure the system puts down to memory: memoryRanShort().
HDC CreateCompatibleDC(HDC hdc);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
using ::DeleteDC;
using ::DeleteObject;
using ::GdiFlush;
using ::GetObjectA;
using ::SelectObject;
#else
// A new memory device context compatible with hdc (0: the screen). It starts
// with the stock 1 x 1 monochrome bitmap selected, as on Windows. 0 on failure.
HDC CreateCompatibleDC(HDC hdc);

// A bitmap in the format of what hdc holds: the screen's 32-bit format for the
// screen or 0, the selected bitmap's format for a memory context. 0 on failure.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

// A DIB section laid out as pbmi says (24 or 32 bits, uncompressed), whose
// pixel memory this layer allocates; *ppvBits receives its address (the first
// row in memory). hSection must be 0 and offset 0. 0 on failure, with
// *ppvBits set to null.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset);

// Selects a bitmap into a memory device context and returns the one it held;
// 0 when either handle is stale or the bitmap is selected elsewhere.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);

// Frees a bitmap; one still selected is freed once its context lets go of it.
// FALSE for a stale handle; stock objects are never freed and report TRUE.
BOOL DeleteObject(HGDIOBJ h);

// Frees a memory device context (the bitmap it holds is not freed).
BOOL DeleteDC(HDC hdc);

// Fills a BITMAP record (c must be at least sizeof(BITMAP)); returns the bytes
// written, 0 on failure.
int GetObjectA(HANDLE h, int c, LPVOID pv);

// Block transfer through the ROP3 truth table of rop, converting between the
// formats of the two contexts, clipped against both bitmaps.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// Windows may batch drawing calls; memory of a DIB section read or written
// directly after drawing needs them done first. Ours draw at once.
inline BOOL GdiFlush() { return 1; }
#endif
}  // namespace hueframe::winapi
