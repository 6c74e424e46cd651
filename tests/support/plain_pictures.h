// PNG and GIF files written by hand from the formats' published layouts, with
// no compression worth the name (stored deflate blocks, LZW of literals), and
// an EXIF orientation put into any JPEG. No library is needed, so that the
// Windows tests write the same files as the Linux ones.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/files.h"

namespace fixtures {

// An 8-bit PNG of colour type 6 (RGBA, `samples` 4 a pixel) or 3 (palette,
// one index a pixel, with `palette` 0xRRGGBB and its tRNS `paletteAlpha`).
struct PlainPng {
    int width = 0;
    int height = 0;
    int colourType = 6;
    std::vector<std::uint8_t> samples;  // rows top-down
    std::vector<std::uint32_t> palette;
    std::vector<std::uint8_t> paletteAlpha;
};
Bytes plainPng(const PlainPng& png);

// A GIF89a of one image covering its screen, with a global colour table of
// up to 256 colours (0xRRGGBB) and, when transparentIndex >= 0, a graphics
// control extension naming it.
struct PlainGif {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> indices;  // rows top-down
    int transparentIndex = -1;
};
Bytes plainGif(const PlainGif& gif);

// The JPEG with an APP1 EXIF segment right after its SOI that holds only an
// orientation tag (1 to 8; 6 says: turn the picture a quarter clockwise).
Bytes withExifOrientation(const Bytes& jpeg, int orientation);

}  // namespace fixtures
