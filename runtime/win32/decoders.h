// The platform's two picture loaders, each giving a top-down 32-bit DIB
// section of the picture.
#pragma once

#include "base/win32/windows_api.h"

#include <objidl.h>

namespace hueframe::runtime::win32 {

// kTransparent: the OLE loader read the picture but marks it transparent; its
// bitmap says nothing reliable of which pixels are (Wine's holds alpha in the
// fourth byte, Windows' keeps a mask of its own), so WIC reads it instead.
enum class Decoded { kOk, kNotAPicture, kTooLarge, kTransparent };

// A top-down 32-bit DIB section of the picture's size: every loaded picture
// ends in the same format, whatever the decoder handed back.
Decoded makePictureBitmap(LONG width, LONG height, HBITMAP& bitmap, void*& bits);

// The OLE picture loader: BMP, JPEG, GIF (and icons and metafiles, which are
// no pictures for us). Its bitmap is copied into one of ours, so the picture
// object is released before we return.
Decoded decodeWithOle(IStream* stream, HBITMAP& result);

// WIC for the formats the OLE loader does not read (PNG above all) and for
// transparent pictures: their alpha, or a GIF's transparent colour as alpha
// 0, is composed over white, the one rule of both builds.
Decoded decodeWithWic(IStream* stream, HBITMAP& result);

}  // namespace hueframe::runtime::win32
