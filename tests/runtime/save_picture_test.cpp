// The BMP file savePicture writes: an uncompressed 24-bit file with the
// 40-byte header, rows bottom-up and padded, whatever the bitmap's own depth
// and row order; every header field as the format has it, written out here
// rather than taken from base/bmp_layout.h, which the saver uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include "tests/support/bmp_reader.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"

namespace runtime = hueframe::runtime;
namespace winapi = hueframe::winapi;

namespace {

using fixtures::Bytes;
using fixtures::Rgb;

struct SavedCase {
    const char* name;
    int bitsPerPixel;  // of the bitmap saved
    int width;
    int height;
    bool topDown;  // the bitmap's rows in memory
};

void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }

// A bitmap of the case's format whose every pixel differs, and, in pixels, the
// picture it holds.
runtime::StdPicture makePicture(const SavedCase& c, Rgb& pixels) {
    winapi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.topDown ? -c.height : c.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<winapi::WORD>(c.bitsPerPixel);
    void* bits = nullptr;
    const winapi::HBITMAP bitmap =
        winapi::CreateDIBSection(nullptr, &info, winapi::kDibRgbColors, &bits, nullptr, 0);
    if (!bitmap) return {};
    const std::size_t bytesPerPixel = static_cast<std::size_t>(c.bitsPerPixel) / 8;
    const std::size_t stride = (static_cast<std::size_t>(c.width) * bytesPerPixel + 3) / 4 * 4;
    pixels = Rgb(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
        const int memoryRow = c.topDown ? y : c.height - 1 - y;
        auto* row = static_cast<std::uint8_t*>(bits) + stride * static_cast<std::size_t>(memoryRow);
        for (int x = 0; x < c.width; ++x) {
            std::uint8_t* px = pixels.at(x, y);
            px[0] = static_cast<std::uint8_t>(10 + 40 * x);  // red
            px[1] = static_cast<std::uint8_t>(20 + 50 * y);  // green
            px[2] = static_cast<std::uint8_t>(x * 7 + y * 13);
            std::uint8_t* out = row + bytesPerPixel * static_cast<std::size_t>(x);
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
            if (bytesPerPixel == 4) out[3] = 0xEE;  // never saved
        }
    }
    return runtime::StdPicture::adopt(bitmap);
}

class SavePicture : public ::testing::TestWithParam<SavedCase> {};

TEST_P(SavePicture, WritesAPlain24BitBottomUpBmp) {
    const SavedCase& c = GetParam();
    Rgb expected;
    const runtime::StdPicture picture = makePicture(c, expected);
    ASSERT_TRUE(picture);
    const fixtures::TempDir dir;
    const auto path = dir.path() / "Temp.bmp";

    runtime::savePicture(picture, path.string());

    const Bytes file = fixtures::readFile(path);
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(c.width) * 3 + 3) / 4 * 4;
    const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(c.height);
    ASSERT_EQ(file.size(), 54 + imageBytes);
    const auto bmp = fixtures::readBmp(file);
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->fileSize, file.size());
    EXPECT_EQ(fixtures::little32(file, 6), 0u);  // both reserved fields
    EXPECT_EQ(bmp->pixelOffset, 54u);
    EXPECT_EQ(bmp->headerSize, 40u);
    EXPECT_EQ(bmp->width, c.width);
    EXPECT_EQ(bmp->height, c.height);  // positive: bottom-up
    EXPECT_EQ(fixtures::little16(file, 26), 1u);
    EXPECT_EQ(bmp->bitsPerPixel, 24);
    EXPECT_EQ(bmp->compression, 0u);
    EXPECT_EQ(bmp->imageSize, imageBytes);
    // Resolution and palette fields, 38 to 53, say nothing.
    EXPECT_EQ(Bytes(file.begin() + 38, file.begin() + 54), Bytes(16, 0));
    EXPECT_EQ(bmp->picture.pixels, expected.pixels);
    // Row padding is zero.
    for (int y = 0; y < c.height; ++y)
        for (std::uint64_t i = static_cast<std::uint64_t>(c.width) * 3; i < rowBytes; ++i)
            EXPECT_EQ(file[54 + rowBytes * static_cast<std::uint64_t>(y) + i], 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, SavePicture,
                         ::testing::Values(SavedCase{"Rows24TopDownPadded", 24, 3, 2, true},
                                           SavedCase{"Rows24BottomUpUnpadded", 24, 4, 3, false},
                                           SavedCase{"Rows32BottomUpPadded", 32, 5, 3, false},
                                           SavedCase{"Rows32TopDownOnePixel", 32, 1, 1, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
