// Test pictures for the Windows build, made in code: BMP files by the tests'
// own writer (tests/support/bmp_forms.h), and JPEG files written and read with
// the platform's imaging component (WIC), which the converter itself does not
// use to read its input.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tests/support/files.h"
#include "tests/support/images.h"

namespace winefix {

using fixtures::Bytes;
using fixtures::Rgb;

// A deterministic picture in which every channel takes many values and
// neighbouring pixels differ.
Rgb gradient(int width, int height);

// An uncompressed 24-bit BMP, bottom-up unless topDown.
Bytes encodeBmp(const Rgb& picture, bool topDown = false);

// A baseline colour JPEG at the given quality, through WIC.
Bytes encodeJpeg(const Rgb& picture, int quality = 95);

// Decodes any picture WIC reads into RGB; throws std::runtime_error on failure.
Rgb decodePicture(const Bytes& bytes);

// The header of a 32-bit top-down DIB of the sides, one 0x00RRGGBB word a
// pixel: what GetDIBits and CreateDIBSection are given to read or draw pixels
// row by row from the top.
BITMAPINFO topDown32(LONG width, LONG height);

// The largest difference of any channel of any pixel; the sizes must agree.
int maxDifference(const Rgb& a, const Rgb& b);

}  // namespace winefix
