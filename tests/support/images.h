// Test pictures made in code, and writers / readers for them that use the
// format libraries directly, independently of the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fixtures {

// An RGB picture, rows top-down, 3 bytes per pixel: red, green, blue.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Rgb() = default;
    Rgb(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {}
    std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
    const std::uint8_t* at(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

// A deterministic, photo-like picture: smooth gradients with some texture, so
// that every channel takes many values and neighbouring pixels differ.
Rgb gradient(int width, int height, unsigned seed = 1);

// One colour everywhere.
Rgb solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct JpegOptions {
    int quality = 95;
    bool progressive = false;
    bool arithmetic = false;
    int restartInterval = 0;  // in MCU rows; 0 for none
    bool grayscale = false;   // one channel, from the green... no: from luma
    bool subsample420 = false;
    enum class Cmyk { kNone, kCmyk, kYcck } cmyk = Cmyk::kNone;
    bool adobeMarker = true;  // with CMYK / YCCK: write the Adobe APP14 marker
};

// Encodes with libjpeg directly. For CMYK / YCCK the picture's RGB is turned
// into inverted-or-plain CMYK as Adobe writers do (see the .cpp).
Bytes encodeJpeg(const Rgb& picture, const JpegOptions& options = {});

// Decodes with libjpeg directly, into RGB (greyscale expanded to three equal
// channels). Throws std::runtime_error on any error or warning.
Rgb decodeJpeg(const Bytes& jpeg);

// Encodes with libpng directly: 8-bit RGB, or RGBA when alpha is given (one
// byte per pixel), optionally interlaced.
Bytes encodePng(const Rgb& picture, const std::vector<std::uint8_t>* alpha = nullptr,
                bool interlaced = false);

// Encodes a GIF with giflib directly: the picture must have at most 256
// colours; transparentIndex < 0 for none.
Bytes encodeGif(const Rgb& picture, int transparentIndex = -1, bool interlaced = false);

// Writes a BMP: 24 or 32 bits per pixel, bottom-up unless topDown; 1, 4, 8
// bits per pixel through a palette made from the picture's colours.
Bytes encodeBmp(const Rgb& picture, int bitsPerPixel = 24, bool topDown = false);

}  // namespace fixtures
