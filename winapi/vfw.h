// The DrawDib drawing service.
#pragma once

#include <hueframe/winapi/types.h>

namespace hueframe::winapi {
#ifdef _WIN32
using ::DrawDibClose;
using ::DrawDibDraw;
HDRAWDIB DrawDibOpen();  // through the layer, as gdi.h says
#else
HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB hdd);
// Draws the block (xSrc, ySrc, dxSrc, dySrc) of a packed DIB onto hdc at
// (xDst, yDst, dxDst, dyDst), stretching with nearest neighbour when the two
// sizes differ. Source coordinates count from the picture's top-left corner.
// A negative dxSrc / dySrc means the whole DIB width / height, a negative
// dxDst / dyDst the source's.
BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                 BITMAPINFOHEADER* lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc,
                 UINT wFlags);
#endif
}  // namespace hueframe::winapi
