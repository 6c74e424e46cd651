// A cDIBSection's pixels as the surface and effects tests read and write
// them: 24-bit rows, the bottom row first in memory, each padded to four
// bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <hueframe/surfaces/cDIBSection.h>

namespace fixtures {

// The first byte (blue) of the pixel at x, counted from the left, and
// yFromTop, from the top row.
inline std::uint8_t* pixelAt(const hueframe::surfaces::cDIBSection& s, int x, int yFromTop) {
    return s.DIBSectionBitsPtr() +
           static_cast<std::ptrdiff_t>(s.Height() - 1 - yFromTop) * s.BytesPerScanLine() + 3 * x;
}

// That pixel's three bytes.
inline std::vector<std::uint8_t> pixel(const hueframe::surfaces::cDIBSection& s, int x,
                                       int yFromTop) {
    const std::uint8_t* p = pixelAt(s, x, yFromTop);
    return {p, p + 3};
}

// The surface's memory, the rows' padding included.
inline std::size_t memorySize(const hueframe::surfaces::cDIBSection& s) {
    return static_cast<std::size_t>(s.BytesPerScanLine()) * static_cast<std::size_t>(s.Height());
}
inline std::vector<std::uint8_t> bytesOf(const hueframe::surfaces::cDIBSection& s) {
    const std::uint8_t* p = s.DIBSectionBitsPtr();
    return {p, p + memorySize(s)};
}
inline void fillBytes(hueframe::surfaces::cDIBSection& s, std::uint8_t value) {
    std::fill_n(s.DIBSectionBitsPtr(), memorySize(s), value);
}

// Every pixel its own colour, nearly, and another `salt` another picture;
// the padding is left as it is.
inline void paintGradient(hueframe::surfaces::cDIBSection& s, std::uint8_t salt = 0) {
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            std::uint8_t* p = pixelAt(s, x, y);
            p[0] = static_cast<std::uint8_t>(x * 37 + y + salt);
            p[1] = static_cast<std::uint8_t>(y * 53 + 11 + salt);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 29 + salt);
        }
}

// The surface made at those sides, painted or every byte of its memory
// `value`; false when it could not be made.
inline bool createPainted(hueframe::surfaces::cDIBSection& s, int width, int height,
                          std::uint8_t salt = 0) {
    if (!s.Create(width, height)) return false;
    paintGradient(s, salt);
    return true;
}
inline bool createFilled(hueframe::surfaces::cDIBSection& s, int width, int height,
                         std::uint8_t value) {
    if (!s.Create(width, height)) return false;
    fillBytes(s, value);
    return true;
}

}  // namespace fixtures
