// The Win32 types and records that the surfaces and the run speak in.
//
// On Windows they are the real ones; elsewhere they are ours, written from the
// published layouts so that the same code reads the same fields at the same
// offsets on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// vfw.h needs what windows.h declares first.
#include <vfw.h>

namespace hueframe::winapi {
using ::BITMAP;
using ::BITMAPINFO;
using ::BITMAPINFOHEADER;
using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::HBITMAP;
using ::HDC;
using ::HDRAWDIB;
using ::HGDIOBJ;
using ::HGLOBAL;
using ::HWND;
using ::LONG;
using ::LPVOID;
using ::RGBQUAD;
using ::UINT;
using ::WORD;
}  // namespace hueframe::winapi

#else

namespace hueframe::winapi {
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;  // 32 bits, as on Windows, whatever the host's long is
using UINT = std::uint32_t;
using LPVOID = void*;

// Handles are opaque: the value is a key into the platform layer's handle table
// and is never dereferenced. Distinct pointer types keep a device context from
// being passed where a bitmap belongs, as the Windows headers do.
struct HDC__;
struct HBITMAP__;
struct HWND__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HWND = HWND__*;
using HGDIOBJ = void*;
using HANDLE = void*;
using HDRAWDIB = HANDLE;
using HGLOBAL = HANDLE;

// BITMAPINFOHEADER, 40 bytes, little-endian.
struct BITMAPINFOHEADER {
    DWORD biSize;          // 0
    LONG biWidth;          // 4
    LONG biHeight;         // 8: positive means bottom-up rows
    WORD biPlanes;         // 12
    WORD biBitCount;       // 14
    DWORD biCompression;   // 16
    DWORD biSizeImage;     // 20
    LONG biXPelsPerMeter;  // 24
    LONG biYPelsPerMeter;  // 28
    DWORD biClrUsed;       // 32
    DWORD biClrImportant;  // 36
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// BITMAPINFO with room for one colour entry: 44 bytes.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;  // 0
    RGBQUAD bmiColors[1];        // 40
};
static_assert(sizeof(BITMAPINFO) == 44);

// BITMAP as GetObjectA fills it: 24 bytes on a 32-bit build, 32 with the
// pointer padding of a 64-bit one, exactly as on Windows.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
}  // namespace hueframe::winapi

#endif

namespace hueframe::winapi {
// Raster operations: the ROP3 codes of the block transfer. Ours, so that they
// can be named the same way on both platforms (the Windows headers make the
// usual names macros).
namespace rop {
inline constexpr DWORD kSrcCopy = 0x00CC0020;
inline constexpr DWORD kSrcPaint = 0x00EE0086;
inline constexpr DWORD kSrcAnd = 0x008800C6;
inline constexpr DWORD kSrcInvert = 0x00660046;
inline constexpr DWORD kSrcErase = 0x00440328;
inline constexpr DWORD kNotSrcCopy = 0x00330008;
inline constexpr DWORD kNotSrcErase = 0x001100A6;
inline constexpr DWORD kMergeCopy = 0x00C000CA;
inline constexpr DWORD kMergePaint = 0x00BB0226;
inline constexpr DWORD kPatCopy = 0x00F00021;
inline constexpr DWORD kPatPaint = 0x00FB0A09;
inline constexpr DWORD kPatInvert = 0x005A0049;
inline constexpr DWORD kDstInvert = 0x00550009;
inline constexpr DWORD kBlackness = 0x00000042;
inline constexpr DWORD kWhiteness = 0x00FF0062;
}  // namespace rop

inline constexpr DWORD kBiRgb = 0;        // uncompressed DIB
inline constexpr UINT kDibRgbColors = 0;  // colour table holds colours
inline constexpr LONG kBitmapInfoHeaderSize = 40;
}  // namespace hueframe::winapi
