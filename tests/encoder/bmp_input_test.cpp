// Which BMP files the encoder takes, and how it refuses the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/encoder/encoder_fixtures.h"

namespace {

using fixtures::BmpLayout;
using fixtures::Bytes;
using fixtures::Picture;
namespace bmp = fixtures::bmp;

// Builds BMP files in memory, runs them through the encoder and checks the return code together
// with what ends up on disk. Well-formed files come from a table of layouts and go through
// encodeBytes, which hands back the JPEG so that layouts can be compared with one another. Refused
// files are mostly made by patching or shortening a valid 3 x 2 BMP and go through
// encodeOverEarlier, which also checks that a failed call leaves the folder and the earlier output
// as they were. Between these two tables, two tests probe exact limits: the fewest pixel bytes a
// file may hold and the longest side. The tests share no state, so they can run in any order.
struct NamedLayout {
    const char* name;
    BmpLayout layout;
};

std::vector<NamedLayout> acceptedLayouts() {
    std::vector<NamedLayout> layouts;
    // Each change starts from a default BmpLayout (24-bit, bottom-up, 40-byte header, no gap), so
    // an entry states just its differences. The parameter is auto because every lambda has its own
    // type.
    auto add = [&](const char* name, auto change) {
        BmpLayout layout;
        change(layout);
        layouts.push_back({name, layout});
    };
    // The numbers in the names are pixel offsets: 14 bytes of file header plus 40 of info header
    // give 54. Being first, this plain layout supplies the reference JPEG for the others.
    add("24-bit bottom-up at 54", [](BmpLayout&) {});
    add("24-bit top-down at 54", [](BmpLayout& l) { l.topDown = true; });
    // makeBmp declares a gap of 4 as one colour table entry and fills it with junk, so a reader
    // has to follow bfOffBits to 58 instead of assuming 54.
    add("24-bit bottom-up at 58", [](BmpLayout& l) { l.gap = 4; });
    add("24-bit top-down at 58", [](BmpLayout& l) { l.topDown = true, l.gap = 4; });
    add("24-bit, last row unpadded", [](BmpLayout& l) { l.omitLastRowPadding = true; });
    // From 52 bytes on the header has room for channel masks, and makeBmp fills them in even
    // though the compression here is BI_RGB.
    add("24-bit, 52-byte header", [](BmpLayout& l) { l.infoHeaderSize = 52; });
    add("24-bit, 56-byte header", [](BmpLayout& l) { l.infoHeaderSize = 56; });
    add("24-bit, 108-byte header", [](BmpLayout& l) { l.infoHeaderSize = 108; });
    add("24-bit, 124-byte header, top-down",
        [](BmpLayout& l) { l.infoHeaderSize = 124, l.topDown = true; });
    // Pixels start at 61, which is not a multiple of 4. Since 7 is not a whole number of colour
    // entries, biClrUsed stays 0 and bfOffBits alone reveals the gap.
    add("24-bit, odd gap of 7", [](BmpLayout& l) { l.gap = 7; });
    add("32-bit bottom-up at 54", [](BmpLayout& l) { l.bitsPerPixel = 32; });
    add("32-bit top-down at 54", [](BmpLayout& l) { l.bitsPerPixel = 32, l.topDown = true; });
    add("32-bit bottom-up at 58", [](BmpLayout& l) { l.bitsPerPixel = 32, l.gap = 4; });
    add("32-bit, junk in the 4th byte",
        [](BmpLayout& l) { l.bitsPerPixel = 32, l.junkInUnusedByte = true; });
    // The three masks take the 12 bytes after the header, so the pixels move to 14 + 40 + 12 = 66.
    add("32-bit bitfields, masks after a 40-byte header",
        [](BmpLayout& l) { l.bitsPerPixel = 32, l.bitfields = true, l.junkInUnusedByte = true; });
    // The masks now lie inside the header, alpha mask included, and the pixels start at 70. The
    // 4th byte of each pixel is 0, so an encoder that applied it as alpha would give a different
    // JPEG.
    add("32-bit bitfields, 56-byte header, top-down", [](BmpLayout& l) {
        l.bitsPerPixel = 32, l.bitfields = true, l.infoHeaderSize = 56, l.topDown = true;
    });
    add("32-bit bitfields, 108-byte header",
        [](BmpLayout& l) { l.bitsPerPixel = 32, l.bitfields = true, l.infoHeaderSize = 108; });
    add("32-bit bitfields, 124-byte header at +4", [](BmpLayout& l) {
        l.bitsPerPixel = 32, l.bitfields = true, l.infoHeaderSize = 124, l.gap = 4;
    });
    return layouts;
}

// Every layout of one picture carries the same pixels, so the JPEG must be
// the same file whatever the layout; the first one is also decoded and
// compared with the picture itself.
TEST(BmpInput, EveryAcceptedLayoutGivesTheSameJpegOfThePicture) {
    const int sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {5, 4}, {7, 3}, {67, 45}};
    for (const auto& size : sizes) {
        const Picture picture = fixtures::colourPicture(size[0], size[1]);
        Bytes reference;
        for (const NamedLayout& entry : acceptedLayouts()) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + ", " +
                         entry.name);
            const fixtures::Encoded encoded =
                fixtures::encodeBytes(fixtures::makeBmp(picture, entry.layout));
            ASSERT_EQ(encoded.code, fixtures::kOk);
            if (reference.empty()) {
                reference = encoded.jpeg;
                const fixtures::JpegContents decoded = fixtures::readJpeg(reference);
                EXPECT_EQ(decoded.width, picture.width);
                EXPECT_EQ(decoded.height, picture.height);
                EXPECT_LE(fixtures::maxColourDifference(decoded, picture),
                          fixtures::kColourTolerance);
            } else {
                EXPECT_EQ(encoded.jpeg, reference);
            }
        }
    }
}

TEST(BmpInput, PixelDataMustCoverTheRows) {
    const Picture picture = fixtures::colourPicture(5, 3);
    BmpLayout unpadded;
    unpadded.omitLastRowPadding = true;
    Bytes exact = fixtures::makeBmp(picture, unpadded);

    Bytes withTrailer = exact;
    withTrailer.insert(withTrailer.end(), 100, 0x5A);
    EXPECT_EQ(fixtures::encodeOverEarlier(withTrailer), fixtures::kOk);

    Bytes oneShort = exact;
    oneShort.pop_back();
    EXPECT_EQ(fixtures::encodeOverEarlier(oneShort), fixtures::kUnsupportedBmp);
}

TEST(BmpInput, LongestSideAJpegCanHold) {
    struct Case {
        int width;
        int height;
        int32_t code;
    };
    const Case cases[] = {{65500, 1, fixtures::kOk},
                          {1, 65500, fixtures::kOk},
                          {65501, 1, fixtures::kTooLarge},
                          {1, 65501, fixtures::kTooLarge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Picture picture = fixtures::colourPicture(c.width, c.height);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.path() / "in.bmp", fixtures::makeBmp(picture));
        ASSERT_EQ(fixtures::encode(dir.path() / "in.bmp", dir.path() / "out.jpg"), c.code);
        if (c.code != fixtures::kOk) continue;
        const fixtures::JpegContents decoded =
            fixtures::readJpeg(fixtures::readFile(dir.path() / "out.jpg"));
        EXPECT_LE(fixtures::maxColourDifference(decoded, picture), fixtures::kColourTolerance);
    }
}

// A BMP with a colour table, for the depths we do not take.
Bytes paletteBmp(int bitsPerPixel, uint32_t compression, const Bytes& pixels) {
    constexpr size_t kPaletteBytes = 2 * 4;
    constexpr size_t kPixelOffset = bmp::kFileHeaderSize + 40 + kPaletteBytes;
    Bytes file(kPixelOffset + pixels.size(), 0);
    std::copy(pixels.begin(), pixels.end(), file.begin() + kPixelOffset);
    file[0] = 'B';
    file[1] = 'M';
    fixtures::putLittle32(file, bmp::kFileSizeAt, static_cast<uint32_t>(file.size()));
    fixtures::putLittle32(file, bmp::kPixelOffsetAt, kPixelOffset);
    fixtures::putLittle32(file, bmp::kInfoSizeAt, 40);
    fixtures::putLittle32(file, bmp::kWidthAt, 3);
    fixtures::putLittle32(file, bmp::kHeightAt, 2);
    fixtures::putLittle16(file, bmp::kPlanesAt, 1);
    fixtures::putLittle16(file, bmp::kBitCountAt, static_cast<uint32_t>(bitsPerPixel));
    fixtures::putLittle32(file, bmp::kCompressionAt, compression);
    fixtures::putLittle32(file, bmp::kImageSizeAt, static_cast<uint32_t>(pixels.size()));
    fixtures::putLittle32(file, bmp::kColoursUsedAt, 2);
    fixtures::putLittle32(file, bmp::kFileHeaderSize + 40 + 4, 0x00FFFFFF);  // entry 1 white
    return file;
}

Bytes with32(Bytes bytes, size_t offset, uint32_t value) {
    fixtures::putLittle32(bytes, offset, value);
    return bytes;
}

Bytes with16(Bytes bytes, size_t offset, uint32_t value) {
    fixtures::putLittle16(bytes, offset, value);
    return bytes;
}

struct Malformed {
    std::string name;
    Bytes file;
    int32_t code;
};

std::vector<Malformed> malformedFiles() {
    const Bytes base = fixtures::makeBmp(fixtures::colourPicture(3, 2));  // pixels at 54, 24 bytes
    BmpLayout bgrx;
    bgrx.bitsPerPixel = 32;
    const Bytes base32 = fixtures::makeBmp(fixtures::colourPicture(3, 2), bgrx);
    BmpLayout fields;
    fields.bitsPerPixel = 32;
    fields.bitfields = true;
    const Bytes bitfields40 = fixtures::makeBmp(fixtures::colourPicture(3, 2), fields);
    const auto size = static_cast<uint32_t>(base.size());
    const uint32_t kRowsNeed = 12 + 9;  // a padded row, then the last row's pixels
    const uint32_t kIntMin = 0x80000000;
    constexpr int32_t bad = fixtures::kUnsupportedBmp;
    constexpr int32_t large = fixtures::kTooLarge;

    return {
        {"empty file", {}, bad},
        {"signature only", {'B', 'M'}, bad},
        {"file header only", fixtures::truncated(base, bmp::kFileHeaderSize), bad},
        {"info header cut short", fixtures::truncated(base, 30), bad},
        {"wrong signature", with16(base, bmp::kFileTypeAt, 0x4142), bad},
        {"12-byte core header", with32(base, bmp::kInfoSizeAt, 12), bad},
        {"64-byte header", with32(base, bmp::kInfoSizeAt, 64), bad},
        {"header size 0", with32(base, bmp::kInfoSizeAt, 0), bad},
        {"header size 0xFFFFFFFF", with32(base, bmp::kInfoSizeAt, 0xFFFFFFFF), bad},
        {"124-byte header longer than the file", with32(base, bmp::kInfoSizeAt, 124), bad},
        {"0 planes", with16(base, bmp::kPlanesAt, 0), bad},
        {"2 planes", with16(base, bmp::kPlanesAt, 2), bad},
        {"1-bit", paletteBmp(1, bmp::kRgb, {0x40, 0, 0, 0, 0xA0, 0, 0, 0}), bad},
        {"4-bit", paletteBmp(4, bmp::kRgb, {0x01, 0x00, 0, 0, 0x10, 0x10, 0, 0}), bad},
        {"8-bit", paletteBmp(8, bmp::kRgb, {0, 1, 0, 0, 1, 0, 1, 0}), bad},
        {"RLE8", paletteBmp(8, bmp::kRle8, {3, 1, 0, 0, 3, 0, 0, 1}), bad},
        {"RLE4", paletteBmp(4, bmp::kRle4, {3, 0x10, 0, 0, 3, 0x01, 0, 1}), bad},
        {"16-bit", with16(base, bmp::kBitCountAt, 16), bad},
        {"0-bit", with16(base, bmp::kBitCountAt, 0), bad},
        {"24-bit bitfields", with32(base, bmp::kCompressionAt, bmp::kBitfields), bad},
        {"32-bit BI_JPEG", with32(base32, bmp::kCompressionAt, bmp::kJpeg), bad},
        {"32-bit BI_PNG", with32(base32, bmp::kCompressionAt, bmp::kPng), bad},
        {"32-bit alpha bitfields", with32(base32, bmp::kCompressionAt, bmp::kAlphaBitfields), bad},
        {"32-bit compression 0xFFFFFFFF", with32(base32, bmp::kCompressionAt, 0xFFFFFFFF), bad},
        {"bitfields with red and blue swapped",
         with32(with32(bitfields40, 54, bmp::kRgb888BlueMask), 62, bmp::kRgb888RedMask), bad},
        {"bitfields with 5-6-5 masks",
         with32(with32(with32(bitfields40, 54, 0xF800), 58, 0x07E0), 62, 0x001F), bad},
        {"bitfields with pixels over the masks", with32(bitfields40, bmp::kPixelOffsetAt, 54), bad},
        {"width 0", with32(base, bmp::kWidthAt, 0), bad},
        {"height 0", with32(base, bmp::kHeightAt, 0), bad},
        {"width -3", with32(base, bmp::kWidthAt, static_cast<uint32_t>(-3)), bad},
        {"width and height 0x7FFFFFFF",
         with32(with32(base, bmp::kWidthAt, 0x7FFFFFFF), bmp::kHeightAt, 0x7FFFFFFF), large},
        {"height INT32_MIN (no 32-bit magnitude)", with32(base, bmp::kHeightAt, kIntMin), large},
        {"width 65501 in a tiny file", with32(base, bmp::kWidthAt, 65501), large},
        // Row bytes that wrap to 0 and to 2 in 32-bit arithmetic.
        {"32-bit width 2^30", with32(with32(base32, bmp::kWidthAt, 0x40000000), bmp::kHeightAt, 1),
         large},
        {"24-bit width 0x55555556",
         with32(with32(base, bmp::kWidthAt, 0x55555556), bmp::kHeightAt, 1), large},
        {"32-bit 32768 x 32768: 2^32 bytes, 0 in 32-bit arithmetic",
         with32(with32(base32, bmp::kWidthAt, 32768), bmp::kHeightAt, 32768), large},
        // 65500 x 10928 24-bit rows need 2147352000 bytes, one row more is over 2^31 - 1.
        {"pixel memory over 2^31 - 1",
         with32(with32(base, bmp::kWidthAt, 65500), bmp::kHeightAt, 10929), large},
        {"pixel memory just under 2^31 - 1 in a tiny file",
         with32(with32(base, bmp::kWidthAt, 65500), bmp::kHeightAt, 10928), bad},
        {"30000 x 20000 (under the memory limit) in a tiny file",
         with32(with32(base, bmp::kWidthAt, 30000), bmp::kHeightAt, 20000), bad},
        {"pixel offset 0", with32(base, bmp::kPixelOffsetAt, 0), bad},
        {"pixel offset inside the info header", with32(base, bmp::kPixelOffsetAt, 53), bad},
        {"pixel offset at the end of the file", with32(base, bmp::kPixelOffsetAt, size), bad},
        {"pixel offset 1 byte too far", with32(base, bmp::kPixelOffsetAt, size - kRowsNeed + 1),
         bad},
        {"pixel offset 0xFFFFFFFF", with32(base, bmp::kPixelOffsetAt, 0xFFFFFFFF), bad},
        {"pixels cut by one byte", fixtures::truncated(base, 54 + kRowsNeed - 1), bad},
        {"half the rows", fixtures::truncated(base, 54 + 12), bad},
        {"no pixel bytes", fixtures::truncated(base, 54), bad},
    };
}

TEST(BmpInput, MalformedFilesFailWithTheirCodeAndTouchNothing) {
    for (const Malformed& entry : malformedFiles()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(fixtures::encodeOverEarlier(entry.file), entry.code);
    }
}

}  // namespace
