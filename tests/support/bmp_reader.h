// A small BMP reader of the tests' own, written from the file format's
// published layout (base/bmp_layout.h, whose numbers the Windows build checks
// against the system's headers) and independent of the code under test: it
// reads the uncompressed 24- and 32-bit files the converter and the surfaces
// write.
#pragma once

#include <cstdint>
#include <optional>

#include "tests/support/images.h"

namespace fixtures {

struct BmpFile {
    std::uint32_t fileSize = 0;     // bfSize
    std::uint32_t pixelOffset = 0;  // bfOffBits
    std::uint32_t headerSize = 0;   // biSize
    std::int32_t width = 0;
    std::int32_t height = 0;  // as stored: positive means bottom-up rows
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;  // biSizeImage
    Rgb picture;                  // top-down, whatever the file's row order
};

// Reads a file; nullopt when it is not an uncompressed 24- or 32-bit BMP whose
// rows all lie inside it.
std::optional<BmpFile> readBmp(const Bytes& bytes);

// The grey value of one pixel, computed straight from its definition in
// floating point: (707 G + 222 R + 71 B) / 1000 rounded to nearest, ties to
// even.
std::uint8_t greyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// What the converter composes for a decoded input picture: a 629 x 561 canvas
// in the background colour (red 3, green 0, blue 99) with the grey copy of the
// input at its top-left corner.
Rgb expectedCanvas(const Rgb& input);

}  // namespace fixtures
