// The differential test's table: block transfers, DrawDib calls, format
// conversions and picture loads, run through whichever platform layer this is
// built against (ours on Linux, gdi32, msvfw32 and the picture loader under
// Wine). Both sides print the same lines; the Windows test compares them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <hueframe/winapi/types.h>

namespace gdidiff {

// kLoadPicture loads `picture()` as a file through runtime::loadPicture
// and copies it into the destination, which has its size.
enum class Operation { kBitBlt, kSelfBlt, kDrawDib, kLoadPicture };

struct SurfaceLayout {
    int width;
    int height;
    int bitsPerPixel;  // 24 or 32
    bool topDown;
};

struct GdiCase {
    const char* name;
    Operation operation;
    SurfaceLayout destination;
    SurfaceLayout source;  // unused by kSelfBlt, which copies within the destination
    // BitBlt: x, y, cx, cy, x1, y1. DrawDibDraw: xDst, yDst, dxDst, dyDst,
    // xSrc, ySrc, with dxSrc, dySrc below.
    int x, y, cx, cy, x1, y1;
    int dxSrc, dySrc;
    hueframe::winapi::DWORD rop;
    // Why the two platforms may answer differently; null where they must agree.
    const char* knownDifference;
    std::vector<std::uint8_t> (*picture)();  // kLoadPicture: the file's bytes
};

const std::vector<GdiCase>& cases();

// Runs one case: its destination's pixels afterwards, top row first, row
// padding left out, every byte of a 32-bit pixel kept.
struct Outcome {
    bool succeeded = false;  // the call's return value
    std::vector<std::uint8_t> pixels;
};
Outcome run(const GdiCase& c);

// Test names print as the case's name.
void PrintTo(const GdiCase& c, std::ostream* os);

// One line per case: "name result hex-pixels".
std::string line(const GdiCase& c, const Outcome& outcome);

}  // namespace gdidiff
