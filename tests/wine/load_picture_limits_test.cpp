// The Windows picture loader (runtime::loadPicture over the OLE loader and
// WIC) in this process: pictures too large for the memory there is are
// refused before a loader decodes them, and the EXIF orientation is ignored.
// (Transparent pictures are compared with the Linux build's in the
// differential test.)
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/runtime.h>
#include "tests/support/bytes.h"
#include "tests/support/format_surgery.h"
#include "tests/support/plain_pictures.h"
#include "tests/wine/pictures.h"

namespace runtime = hueframe::runtime;

namespace {

using fixtures::Bytes;
using fixtures::putBig32;
using fixtures::putLittle32;

// A real JPEG whose frame header claims other sides.
Bytes jpegClaiming(std::uint32_t width, std::uint32_t height) {
    return fixtures::withJpegSides(winefix::encodeJpeg(winefix::gradient(16, 16)), width, height);
}

// Headers alone: nothing past them is read before the refusal.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // 33 bytes are the 8-byte signature plus the IHDR chunk: length 4, name 4, data 13, checksum
    // 4. The checksum stays zero.
    png.resize(33, 0);
    putBig32(png, 16, width);
    putBig32(png, 20, height);
    png[24] = 8;  // bit depth
    png[25] = 2;  // RGB
    return png;
}

// The sides are 16-bit little-endian fields, so values above 65535 would lose their upper bits.
// The zero flags byte says that no global colour table follows.
Bytes gifClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0};
    gif[6] = static_cast<std::uint8_t>(width);
    gif[7] = static_cast<std::uint8_t>(width >> 8);
    gif[8] = static_cast<std::uint8_t>(height);
    gif[9] = static_cast<std::uint8_t>(height >> 8);
    return gif;
}

// A negative height marks rows stored top-down, and the cast keeps its two's complement bits:
// -23000 is written as 0xFFFFA628. The file still carries only the pixels of a 4 x 4 picture.
Bytes bmpClaiming(std::uint32_t width, std::int32_t height) {
    Bytes bmp = winefix::encodeBmp(winefix::gradient(4, 4));
    putLittle32(bmp, 18, width);
    putLittle32(bmp, 22, static_cast<std::uint32_t>(height));
    return bmp;
}

// The raised error's number and text, or 0 when the picture loaded.
struct Outcome {
    int number = 0;
    std::string description;
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top-down
};

std::vector<std::uint32_t> pixelsOf(HBITMAP bitmap, LONG width, LONG height) {
    BITMAPINFO info = winefix::topDown32(width, height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const HDC dc = CreateCompatibleDC(nullptr);
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// Loads the picture held to `memory` bytes, or to the process's figure.
Outcome load(const Bytes& bytes, std::uint64_t memory = runtime::kProcessMemory) {
    const fixtures::TempDir folder;
    const std::string path = (folder.path() / "Temp.jpg").string();
    fixtures::writeFile(path, bytes);
    Outcome outcome;
    try {
        const runtime::StdPicture picture = runtime::loadPictureWithin(path, {}, memory);
        outcome.width = picture.Width();
        outcome.height = picture.Height();
        outcome.pixels = pixelsOf(picture.Handle(), picture.Width(), picture.Height());
    } catch (const runtime::RaisedError& e) {
        outcome.number = e.number();
        outcome.description = e.description();
    }
    return outcome;
}

// The peak is a high-water mark for the whole process and never falls, so a later figure minus an
// earlier one cannot wrap below zero.
SIZE_T peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

}  // namespace

TEST(LoadPictureMemory, AHeaderClaimingMoreThanFitsIsRefusedBeforeAnyDecoding) {
    // 23000 x 23000: 2 GB of 32-bit picture and 3 GB of surfaces.
    constexpr std::uint64_t kMemory = std::uint64_t{2} << 30;
    const SIZE_T peakBefore = peakWorkingSet();
    ASSERT_GT(peakBefore, 0u) << "no working set figure";
    struct Claim {
        const char* format;
        Bytes bytes;
    };
    const Claim claims[] = {
        {"JPEG", jpegClaiming(23000, 23000)},         {"PNG", pngClaiming(23000, 23000)},
        {"GIF", gifClaiming(23000, 23000)},           {"BMP", bmpClaiming(23000, 23000)},
        {"top-down BMP", bmpClaiming(23000, -23000)},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.format);
        const Outcome outcome = load(c.bytes, kMemory);
        EXPECT_EQ(outcome.number, runtime::err::kOutOfMemory);
        EXPECT_EQ(outcome.description.rfind("Out of memory: not enough memory for the picture "
                                            "(23000 x 23000): 5045 MB needed with its copies, "
                                            "2048 MB available: ",
                                            0),
                  0u)
            << outcome.description;
    }
    constexpr SIZE_T kLargestGrowth = SIZE_T{200} << 20;
    EXPECT_LT(peakWorkingSet() - peakBefore, kLargestGrowth);
}

TEST(LoadPictureMemory, APictureIsLoadedOnlyWhenItAndItsTwoSurfacesFit) {
    // 401 x 300: its 32-bit bitmap, and 24-bit rows of 1203 bytes padded to 1204.
    constexpr std::uint64_t kNeeded = 401 * 4 * 300 + 2 * 1204 * 300;
    const Bytes bmp = winefix::encodeBmp(winefix::gradient(401, 300));
    const Outcome outcome = load(bmp, kNeeded);
    EXPECT_EQ(outcome.number, 0) << outcome.description;
    EXPECT_EQ(outcome.width, 401);
    EXPECT_EQ(load(bmp, kNeeded - 1).number, runtime::err::kOutOfMemory);
}

TEST(LoadPictureOrientation, TheExifOrientationIsIgnored) {
    // Wider than high, so that a turn would show in the size as well.
    const Bytes jpeg = winefix::encodeJpeg(winefix::gradient(40, 24));
    const Outcome stored = load(jpeg);
    ASSERT_EQ(stored.number, 0) << stored.description;
    for (const int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        // Orientations 6 and 8 are quarter turns and would give 24 x 40. Orientation 3 is a half
        // turn that keeps the size, so only the pixel comparison can show it.
        const Outcome turned = load(fixtures::withExifOrientation(jpeg, orientation));
        EXPECT_EQ(turned.number, 0) << turned.description;
        EXPECT_EQ(turned.width, 40);
        EXPECT_EQ(turned.height, 24);
        EXPECT_EQ(turned.pixels, stored.pixels);
    }
}
