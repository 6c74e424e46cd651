// DrawDibDraw: straight and nearest-neighbour copies of a caller's packed DIB,
// checked pixel by pixel against a model that samples in floating point.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/vfw.h>
#include "tests/winapi/gdi_test_util.h"

namespace winapi = hueframe::winapi;

namespace {

using namespace fixtures;
using winapi::BITMAPINFOHEADER;

// A packed DIB as a caller hands it over: header plus rows, padding filled
// with a marker so that reading it would show.
struct PackedDib {
    BITMAPINFOHEADER header{};
    std::vector<std::uint8_t> bits;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool topDown = false;

    // Rows are padded to four bytes: 7 pixels of 24 bits take 21 bytes and occupy 24.
    std::size_t stride() const { return dibStride(width, bitsPerPixel); }
    // (x, y) from the picture's top-left corner.
    const std::uint8_t* at(int x, int y) const {
        // A bottom-up picture stores its last row first: with height 5, y = 0 is memory row 4 and
        // y = 4 is row 0.
        const int memoryRow = topDown ? y : height - 1 - y;
        return bits.data() + stride() * memoryRow +
               static_cast<std::size_t>(x) * (bitsPerPixel / 8);
    }
    std::uint32_t pixel(int x, int y) const {
        const std::uint8_t* p = at(x, y);
        std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Only 32-bit pixels own a fourth byte; at 24 bits p[3] belongs to the next pixel or the
        // padding, or lies past the end of the buffer.
        if (bitsPerPixel == 32) v |= static_cast<std::uint32_t>(p[3]) << 24;
        return v;
    }
};

// Builds the same picture for the same arguments and seed. The size fields are set before the
// buffer is allocated because stride() and at() compute from them.
PackedDib makePackedDib(int width, int height, int bitsPerPixel, bool topDown, unsigned seed) {
    PackedDib dib;
    dib.width = width;
    dib.height = height;
    dib.bitsPerPixel = bitsPerPixel;
    dib.topDown = topDown;
    // The sign of the height tells the callee the row order, so it must agree with topDown, which
    // at() uses to place the pixels.
    dib.header = dibInfo(width, topDown ? -height : height, bitsPerPixel).bmiHeader;
    dib.bits.assign(dib.stride() * height, 0xEE);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = const_cast<std::uint8_t*>(dib.at(x, y));
            const bool white = rng() % 4 == 0;
            for (int i = 0; i < bitsPerPixel / 8; ++i) {
                // White covers just the three colour bytes; a fourth byte stays random, so a
                // conversion that wrongly looked at it would show up.
                p[i] = static_cast<std::uint8_t>(white && i < 3 ? 0xFF : rng());
            }
        }
    }
    return dib;
}

// Destination pixel (i, j) of the block shows the source pixel under its
// centre: xSrc + floor((i + 1/2) * dxSrc / dxDst), and the same for rows.
Model expectedDraw(const Model& dst, const PackedDib& dib, int xDst, int yDst, int dxDst, int dyDst,
                   int xSrc, int ySrc, int dxSrc, int dySrc) {
    // Source extents are settled first because a negative destination extent takes over the
    // settled value. With all four at -1 and a 5 x 4 DIB, the source becomes 5 x 4 and then the
    // destination does too.
    if (dxSrc < 0) dxSrc = dib.width;
    if (dySrc < 0) dySrc = dib.height;
    if (dxDst < 0) dxDst = dxSrc;
    if (dyDst < 0) dyDst = dySrc;
    Model out = dst;
    // An empty extent draws nothing, and leaving here also keeps the divisions below from dividing
    // by zero.
    if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return out;
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            const int i = x - xDst;
            const int j = y - yDst;
            if (i < 0 || j < 0 || i >= dxDst || j >= dyDst) continue;
            // Enlarging 3 columns to 7, i = 1 gives floor(1.5 * 3 / 7) = 0, i = 2 gives floor(2.5
            // * 3 / 7) = 1 and i = 5 gives floor(5.5 * 3 / 7) = 2.
            const auto sx = xSrc + static_cast<long>(std::floor((i + 0.5) * dxSrc / dxDst));
            const auto sy = ySrc + static_cast<long>(std::floor((j + 0.5) * dySrc / dyDst));
            // Samples that fall off the DIB leave the destination pixel as it was; they are not
            // clamped to the edge. With xSrc = -2 at 1:1, i = 0 and 1 are skipped and i = 2 shows
            // source column 0.
            if (sx < 0 || sy < 0 || sx >= dib.width || sy >= dib.height) continue;
            out.at(x, y) = convertPixel(dib.pixel(static_cast<int>(sx), static_cast<int>(sy)),
                                        dib.bitsPerPixel, dst.bitsPerPixel);
        }
    }
    return out;
}

// Ties a layout to each depth so that the cases between them draw onto a device bitmap, a
// bottom-up section and a top-down one.
Layout layoutFor(int bits) {
    return bits == 1 ? Layout::kDevice : bits == 24 ? Layout::kBottomUp : Layout::kTopDown;
}

// One draw call: the DIB's shape, the destination depth, then the two rectangles in DrawDibDraw's
// argument order. The letters and digits of the name become the test's name, so they must differ
// between cases.
struct DrawCase {
    const char* name;
    int dibWidth, dibHeight, dibBits;
    bool topDown;
    int dstBits;
    int xDst, yDst, dxDst, dyDst;
    int xSrc, ySrc, dxSrc, dySrc;
};

// The rectangles are chosen against the 20 x 14 canvas of the test below. For example, a block at
// (15, 10) of 10 x 8 would reach column 25 and row 18, so it is cut on both sides.
const DrawCase kDrawCases[] = {
    {"1:1 whole picture", 7, 5, 24, false, 24, 2, 3, 7, 5, 0, 0, 7, 5},
    {"1:1 part, top-down 32-bit source", 9, 8, 32, true, 24, 1, 1, 4, 3, 2, 3, 4, 3},
    {"1:1 into 32 bits", 6, 4, 24, true, 32, 5, 6, 6, 4, 0, 0, 6, 4},
    {"1:1 32 to 32 keeps every byte", 6, 4, 32, false, 32, 0, 0, 6, 4, 0, 0, 6, 4},
    {"enlarge", 3, 2, 24, false, 32, 1, 1, 7, 5, 0, 0, 3, 2},
    {"enlarge by an odd factor", 4, 3, 24, true, 24, 0, 0, 13, 11, 0, 0, 4, 3},
    {"enlarge one pixel to all", 1, 1, 32, false, 24, 0, 0, 20, 14, 0, 0, 1, 1},
    {"reduce", 9, 7, 24, false, 24, 2, 2, 4, 3, 0, 0, 9, 7},
    {"reduce a part", 17, 13, 32, false, 32, 0, 0, 5, 4, 3, 2, 11, 9},
    {"wider and shorter", 5, 9, 32, true, 24, 3, 1, 12, 4, 0, 0, 5, 9},
    {"destination origin outside", 6, 6, 24, false, 24, -3, -2, 12, 12, 0, 0, 6, 6},
    {"past the destination's right and bottom", 6, 6, 24, true, 32, 15, 10, 10, 8, 0, 0, 6, 6},
    {"1:1 source origin outside", 6, 5, 24, false, 24, 2, 2, 8, 7, -2, -1, 8, 7},
    {"stretched source origin outside", 6, 5, 32, false, 24, 0, 0, 16, 12, -3, -2, 10, 8},
    {"stretched past the source's corner", 6, 5, 24, true, 24, 1, 1, 9, 9, 3, 2, 6, 6},
    {"source entirely outside", 5, 4, 24, false, 24, 0, 0, 10, 8, 5, 0, 5, 4},
    {"negative source extents: the whole DIB", 5, 4, 24, false, 24, 1, 1, 10, 8, 0, 0, -1, -1},
    {"negative destination extents: the source's", 5, 4, 32, true, 32, 2, 3, -1, -1, 1, 1, 3, 2},
    {"all extents negative", 5, 4, 24, false, 24, 0, 0, -1, -1, 0, 0, -1, -1},
    {"zero destination width", 5, 4, 24, false, 24, 0, 0, 0, 5, 0, 0, 5, 4},
    {"zero source height", 5, 4, 24, false, 24, 0, 0, 5, 4, 0, 0, 5, 0},
    {"onto mono, 1:1", 11, 3, 24, false, 1, 3, 1, 11, 3, 0, 0, 11, 3},
    {"onto mono, stretched", 5, 3, 32, true, 1, 1, 0, 17, 7, 0, 0, 5, 3},
};

class DrawDibTest : public GdiTest, public ::testing::WithParamInterface<DrawCase> {};

// Draws one case on a random canvas and compares the whole canvas with the model, so pixels
// outside the block are checked as well as those inside.
TEST_P(DrawDibTest, MatchesNearestNeighbourSampling) {
    const DrawCase& c = GetParam();
    Canvas dst(20, 14, c.dstBits, layoutFor(c.dstBits));
    ASSERT_TRUE(dst.valid());
    std::mt19937 rng(99);
    dst.fillRandom(rng);
    const Model before = dst.model();
    PackedDib dib = makePackedDib(c.dibWidth, c.dibHeight, c.dibBits, c.topDown, 5);
    // Taken before the call and including the padding, so that a write anywhere in the caller's
    // buffer is noticed.
    const std::vector<std::uint8_t> dibBefore = dib.bits;
    winapi::HDRAWDIB dd = winapi::DrawDibOpen();
    ASSERT_TRUE(dd);

    // Flags do not change anything here.
    EXPECT_TRUE(winapi::DrawDibDraw(dd, dst.dc(), c.xDst, c.yDst, c.dxDst, c.dyDst, &dib.header,
                                    dib.bits.data(), c.xSrc, c.ySrc, c.dxSrc, c.dySrc, 0x0004));
    const Model want = expectedDraw(before, dib, c.xDst, c.yDst, c.dxDst, c.dyDst, c.xSrc, c.ySrc,
                                    c.dxSrc, c.dySrc);
    EXPECT_EQ(firstDifference(dst.model(), want), "");
    EXPECT_EQ(dib.bits, dibBefore) << "the caller's DIB is only read";
    EXPECT_TRUE(winapi::DrawDibClose(dd));
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawDibTest, ::testing::ValuesIn(kDrawCases),
                         [](const auto& testInfo) {
                             // GoogleTest allows no spaces or punctuation in parameter names: "1:1
                             // whole picture" becomes "11wholepicture". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name;
                             for (const char* p = testInfo.param.name; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

class DrawDibRefusalTest : public GdiTest {};

TEST_F(DrawDibRefusalTest, RefusesBadHandlesAndDescriptions) {
    Canvas dst(6, 6, 24);
    ASSERT_TRUE(dst.valid());
    const Model before = dst.model();
    PackedDib dib = makePackedDib(4, 4, 24, false, 3);
    winapi::HDRAWDIB dd = winapi::DrawDibOpen();
    winapi::HDRAWDIB closed = winapi::DrawDibOpen();
    ASSERT_TRUE(dd && closed);
    // The two handles must differ, or closing the second would also invalidate dd and the refusals
    // below would no longer be due to the argument under test.
    EXPECT_NE(dd, closed);
    EXPECT_TRUE(winapi::DrawDibClose(closed));
    EXPECT_FALSE(winapi::DrawDibClose(closed));

    // Fixes a plain 4 x 4 copy at the origin, so each call below differs from a drawable one in a
    // single argument.
    auto draw = [&](winapi::HDRAWDIB hdd, HDC hdc, BITMAPINFOHEADER* header, void* bits) {
        return winapi::DrawDibDraw(hdd, hdc, 0, 0, 4, 4, header, bits, 0, 0, 4, 4, 0);
    };
    EXPECT_FALSE(draw(closed, dst.dc(), &dib.header, dib.bits.data()));
    EXPECT_FALSE(draw(nullptr, dst.dc(), &dib.header, dib.bits.data()));
    EXPECT_FALSE(draw(dd, nullptr, &dib.header, dib.bits.data()));
    EXPECT_FALSE(draw(dd, dst.dc(), nullptr, dib.bits.data()));
    EXPECT_FALSE(draw(dd, dst.dc(), &dib.header, nullptr));

    struct Bad {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    };
    // Each entry spoils one aspect of a valid 4 x 4, 24-bit header. One bit per pixel is refused
    // as a source although a mono destination is accepted. At 40000 x 40000 the rows would need
    // 4,800,000,000 bytes, more than 32 bits can count.
    const Bad bad[] = {
        {"1 bit", [](BITMAPINFOHEADER& h) { h.biBitCount = 1; }},
        {"8 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 8; }},
        {"16 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
        {"run lengths", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
        {"bit fields", [](BITMAPINFOHEADER& h) { h.biCompression = 3; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"larger than any bitmap", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 40000; }},
    };
    for (const Bad& b : bad) {
        // A fresh copy each round keeps one entry's damage from causing the next entry's refusal.
        BITMAPINFOHEADER header = dib.header;
        b.spoil(header);
        EXPECT_FALSE(draw(dd, dst.dc(), &header, dib.bits.data())) << b.name;
    }
    // One comparison covers all the refused calls above: none may have drawn even part of the
    // block.
    EXPECT_EQ(firstDifference(dst.model(), before), "");
    // The handle still closes normally, so the refusals did not use it up.
    EXPECT_TRUE(winapi::DrawDibClose(dd));
}

}  // namespace
