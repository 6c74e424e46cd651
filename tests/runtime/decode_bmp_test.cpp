// BMP decoding: every depth and header size round trips exactly; RLE streams
// and bit fields give GDI's pixels; malformed headers are refused before
// anything is allocated, malformed streams as they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "base/bmp_layout.h"
#include "tests/support/bmp_forms.h"
#include "tests/support/bytes.h"
#include "tests/support/decoding.h"
#include "tests/support/images.h"

namespace bmp = hueframe::base::bmp;
namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using runtime::posix::DecodeStatus;

// The bytes come in by value, so the caller's file stays whole and calls can be nested to change
// two fields, as the width and height cases below do. Nothing else is adjusted: sizes and offsets
// in the headers keep their old values.
Bytes patched32(Bytes b, std::size_t at, std::uint32_t v) {
    fixtures::putLittle32(b, at, v);
    return b;
}

// A picture for the depth: any colours for 24 / 32 bits, a palette's worth
// otherwise.
Rgb pictureFor(int bitsPerPixel, int width, int height, unsigned seed) {
    if (bitsPerPixel > 8) return fixtures::gradient(width, height, seed);
    // An index of n bits can name 2^n colours, so the picture is held to 2, 16 or 256 of them.
    // With more, no palette could hold every colour and the exact comparison after decoding could
    // not succeed.
    const int colours = bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : 256;
    return fixtures::fewColours(width, height, colours, seed);
}

struct Size {
    int width;
    int height;
};
// Widths that leave every possible amount of row padding at each depth.
constexpr Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {2, 3}, {3, 2}, {33, 4}, {34, 3}};

TEST(DecodeBmp, EveryDepthAndHeaderRoundTripsExactly) {
    // Flipped before each decode. The eight sizes are an even number, so a size meets the same
    // value in every round: 1 x 1 gets true, 1 x 9 false, and so on. Each mix of depth, header and
    // row order is still decoded with both values.
    bool bottomUpTarget = false;
    for (int bpp : {1, 4, 8, 24, 32}) {
        for (int header : {12, 40, 52, 56, 108, 124}) {
            for (bool topDown : {false, true}) {
                // A 12-byte header keeps its height in an unsigned 16-bit field, so it has no
                // negative height to mark rows stored top first.
                if (header == 12 && (topDown || bpp == 32)) continue;  // not in core files
                for (const Size& s : kSizes) {
                    SCOPED_TRACE(std::to_string(bpp) + " bpp, header " + std::to_string(header) +
                                 (topDown ? ", top-down, " : ", bottom-up, ") +
                                 std::to_string(s.width) + " x " + std::to_string(s.height));
                    const Rgb source = pictureFor(bpp, s.width, s.height, 11);
                    BmpOptions o;
                    o.bitsPerPixel = bpp;
                    o.headerSize = header;
                    o.topDown = topDown;
                    bottomUpTarget = !bottomUpTarget;
                    const Rgb actual = decodeOk(fixtures::encodeBmp(source, o), bottomUpTarget);
                    EXPECT_EQ(fixtures::firstDifference(source, actual), "");
                }
            }
        }
    }
}

TEST(DecodeBmp, PaletteSizesAndBitfieldsAreHonoured) {
    struct Case {
        const char* name;
        int bpp;
        int header;
        bool bitfields;
        // 0 goes with the rows whose biClrUsed is 0, which stands for the full 2^bpp entries; 200
        // declares more than the five colours asked for. The 32-bit rows, which need no palette,
        // leave it at -1, as does the short palette.
        int paletteEntries;
        // Written as the fourth byte of 32-bit pixels. The non-zero values matter: a decoder that
        // blended or copied this byte as alpha would give colours other than the source's, while 0
        // in the other rows asks nothing of it.
        std::uint8_t unusedByte;
    };
    const Case cases[] = {
        {"8 bpp, biClrUsed 0 means 256", 8, 40, false, 0, 0},
        {"4 bpp, a short palette", 4, 40, false, -1, 0},
        {"1 bpp, biClrUsed 0 means 2", 1, 40, false, 0, 0},
        {"8 bpp, a palette larger than the colours used", 8, 124, false, 200, 0},
        {"32 bpp, bit fields after a 40-byte header", 32, 40, true, -1, 0},
        {"32 bpp, bit fields inside a 124-byte header", 32, 124, true, -1, 0},
        {"32 bpp, the 4th byte is no alpha", 32, 40, false, -1, 0x80},
        {"32 bpp bit fields, the 4th byte is no alpha", 32, 56, true, -1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fewer colours than the depth allows, so short palettes are short.
        const Rgb source = c.bpp > 8 ? fixtures::gradient(13, 7, 2)
                                     : fixtures::fewColours(13, 7, c.bpp == 1 ? 2 : 5, 3);
        BmpOptions o;
        o.bitsPerPixel = c.bpp;
        o.headerSize = c.header;
        o.bitfields = c.bitfields;
        o.paletteEntries = c.paletteEntries;
        o.unusedByte = c.unusedByte;
        EXPECT_EQ(fixtures::firstDifference(source, decodeOk(fixtures::encodeBmp(source, o))), "");
    }
}

TEST(DecodeBmp, TrailingBytesAfterThePixelsAreIgnored) {
    const Rgb source = fixtures::gradient(5, 3, 4);
    Bytes bmp = fixtures::encodeBmp(source);
    // The headers are not touched, so they still describe the shorter file. A decoder that worked
    // out the row size or the first row from the file's length, instead of from the headers, would
    // go wrong here.
    bmp.insert(bmp.end(), 100, 0xEE);
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(bmp)), "");
}

// ---------------------------------------------------------------------------
// RLE streams

const std::vector<std::uint32_t> kRlePalette = {0x112233, 0x445566, 0x778899, 0xAABBCC,
                                                0xDDEEFF, 0x102030, 0x405060, 0x708090};
// Kept apart from the palette's indices 0 to 7. No entry of kRlePalette is black, so a pixel the
// stream skipped cannot pass for one drawn with index 0, which is 0x112233.
constexpr int kBlack = -1;

// Indices top row first; kBlack for a pixel left black.
Rgb fromIndices(int width, int height, const std::vector<int>& indices) {
    Rgb picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both lookups use at(), so a list shorter than width * height, or an index the
            // palette lacks, throws instead of comparing against stray memory. Colours are
            // 0xRRGGBB and are split high byte first: index 1, 0x445566, becomes the bytes 44, 55,
            // 66.
            const int index = indices.at(static_cast<std::size_t>(y) * width + x);
            const std::uint32_t c = index == kBlack ? 0 : kRlePalette.at(index);
            std::uint8_t* p = picture.at(x, y);
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
        }
    return picture;
}

// The compression follows from the depth: 8 gives RLE8, anything else RLE4. The stream is stored
// as it is, without a check, which is what lets the refusal tests pass in damaged ones. The
// palette has eight entries, so index 8 is the first one out of range; a caller that needs more
// colours replaces form.palette afterwards.
BmpForm rleForm(int bitsPerPixel, int width, int height, const Bytes& stream, int headerSize = 40) {
    BmpForm form;
    form.width = width;
    form.height = height;
    form.bitsPerPixel = bitsPerPixel;
    form.compression = bitsPerPixel == 8 ? fixtures::kBmpRle8 : fixtures::kBmpRle4;
    form.headerSize = headerSize;
    form.palette = kRlePalette;
    form.pixelData = stream;
    return form;
}

struct RleCase {
    const char* name;
    int bitsPerPixel;
    int width;
    int height;
    Bytes stream;               // its first row is the bottom one
    std::vector<int> expected;  // top row first
    // The default lets a row of the table leave the header size out; it has to stay the last
    // member for that.
    int headerSize = 40;
};

// These cases serve two tests: the drawing test below and EveryTruncationFails, which cuts each
// file at every length and expects a refusal. So a stream must end with its end-of-bitmap marker:
// with spare bytes after the marker, a cut one could still decode.
std::vector<RleCase> rleCases() {
    const int B = kBlack;
    using S = RleStream;
    // The streams run from the bottom row up while the expected lists run from the top down. In
    // the first delta case, run(4, 1) fills the bottom row, the end of line moves to column 0 of
    // the middle row, and delta(1, 1) goes on to column 1 of the top row. There run(2, 2) draws
    // columns 1 and 2, so the list starts B, 2, 2, B and the middle row stays black.
    return {
        {"encoded runs",
         8,
         4,
         3,
         S(8).run(4, 1)
             .endOfLine()
             .run(3, 2)
             .run(1, 3)
             .endOfLine()
             .run(2, 4)
             .run(2, 5)
             .endOfBitmap()
             .data(),
         {4, 4, 5, 5, 2, 2, 2, 3, 1, 1, 1, 1}},
        {"absolute runs, odd ones padded",
         8,
         4,
         3,
         S(8).absolute({0, 1, 2})
             .run(1, 3)
             .endOfLine()
             .absolute({4, 5, 6, 7})
             .endOfLine()
             .absolute({7, 6, 5})
             .run(1, 4)
             .endOfBitmap()
             .data(),
         {7, 6, 5, 4, 4, 5, 6, 7, 0, 1, 2, 3}},
        {"a delta skips pixels, which stay black",
         8,
         4,
         3,
         S(8).run(4, 1).endOfLine().delta(1, 1).run(2, 2).endOfBitmap().data(),
         {B, 2, 2, B, B, B, B, B, 1, 1, 1, 1}},
        {"an end of line leaves the rest of its row black",
         8,
         4,
         3,
         S(8).run(2, 1).endOfLine().run(1, 2).endOfLine().run(4, 3).endOfBitmap().data(),
         {3, 3, 3, 3, 2, B, B, B, 1, 1, B, B}},
        {"an early end of the bitmap leaves the rest black",
         8,
         4,
         3,
         S(8).run(4, 1).endOfLine().run(2, 3).endOfBitmap().data(),
         {B, B, B, B, 3, 3, B, B, 1, 1, 1, 1}},
        {"a delta to the end of a row, then an end of line",
         8,
         4,
         3,
         S(8).delta(4, 0).endOfLine().run(4, 2).endOfBitmap().data(),
         {B, B, B, B, 2, 2, 2, 2, B, B, B, B}},
        {"an end of line after the top row",
         8,
         2,
         2,
         S(8).run(2, 1).endOfLine().run(2, 6).endOfLine().endOfBitmap().data(),
         {6, 6, 1, 1}},
        {"RLE4 runs alternate their two indices",
         4,
         5,
         2,
         S(4).run(5, 1, 2).endOfLine().absolute({3, 4, 5}).run(2, 6, 7).endOfBitmap().data(),
         {3, 4, 5, 6, 7, 1, 2, 1, 2, 1}},
        {"RLE4 absolute runs of an odd length, padded",
         4,
         7,
         2,
         S(4).absolute({1, 2, 3, 4, 5})
             .run(2, 6)
             .endOfLine()
             .absolute({7, 6, 5})
             .run(4, 0, 1)
             .endOfBitmap()
             .data(),
         {7, 6, 5, 0, 1, 0, 1, 1, 2, 3, 4, 5, 6, 6}},
        {"RLE4 delta",
         4,
         5,
         2,
         S(4).run(1, 3).delta(2, 1).run(2, 5, 6).endOfBitmap().data(),
         {B, B, B, 5, 6, 3, B, B, B, B}},
        {"a 124-byte header",
         8,
         4,
         2,
         S(8).run(4, 1).endOfLine().absolute({2, 3, 4, 5}).endOfBitmap().data(),
         {2, 3, 4, 5, 1, 1, 1, 1},
         124},
    };
}

TEST(DecodeBmp, RleStreamsDrawAsGdiDrawsThem) {
    for (const RleCase& c : rleCases()) {
        SCOPED_TRACE(c.name);
        const Bytes bmp = fixtures::encodeBmpForm(
            rleForm(c.bitsPerPixel, c.width, c.height, c.stream, c.headerSize));
        EXPECT_EQ(
            fixtures::firstDifference(fromIndices(c.width, c.height, c.expected), decodeOk(bmp)),
            "");
    }
}

TEST(DecodeBmp, RleEncodedPicturesRoundTripExactly) {
    // There are five sizes, an odd number, so the value a size gets at 4 bits is the opposite of
    // the one it gets at 8: 1 x 1 is decoded with true first and with false the second time. Over
    // both depths every size meets both.
    bool bottomUpTarget = false;
    for (int bpp : {4, 8}) {
        // A run's length is one byte, 255 at most, so a row 600 pixels wide cannot be stored as a
        // single run and the position has to carry on across several within the row.
        for (const Size& s : {Size{1, 1}, Size{7, 5}, Size{34, 3}, Size{600, 4}, Size{3, 40}}) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp, " + std::to_string(s.width) + " x " +
                         std::to_string(s.height));
            const Rgb source = fixtures::fewColours(s.width, s.height, bpp == 4 ? 16 : 256, 7);
            const std::vector<std::uint32_t> colours = fixtures::distinctColours(source);
            const std::vector<std::uint8_t> indices = fixtures::indicesIn(source, colours);
            BmpForm form = rleForm(bpp, s.width, s.height,
                                   fixtures::rleEncode(indices, s.width, s.height, bpp));
            // The indices number the entries of this list, so it must replace the eight-entry
            // palette that rleForm put in; with that one left, the colours would be wrong or the
            // indices out of range.
            form.palette = colours;
            bottomUpTarget = !bottomUpTarget;
            EXPECT_EQ(fixtures::firstDifference(
                          source, decodeOk(fixtures::encodeBmpForm(form), bottomUpTarget)),
                      "");
        }
    }
}

// ---------------------------------------------------------------------------
// 16-bit pixels and bit fields: the colours GDI gives for them.

struct FieldCase {
    const char* name;
    int bitsPerPixel;
    std::uint32_t compression;
    int headerSize;
    // Red, green and blue, in that order. With kBmpRgb they are not used for decoding: they are
    // zero, or set on purpose in a header that has room for them, to show that they are ignored.
    std::uint32_t masks[3];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixelToRgb;  // 0xRRGGBB
};

// The expected colours follow one rule. A field of n bits, up to 8, is moved to the top of the
// byte and combined with one copy of itself n bits lower. Five bits: 4 gives 0x20 | 0x01 = 0x21.
// Six bits: 33 gives 0x84 | 0x02 = 0x86. The copy is made once only, so a single bit gives 0x80 |
// 0x40 = 0xC0 and not 0xFF. Of a wider field the top eight bits are kept: 0x3DA of ten bits gives
// 0xF6.
const std::vector<FieldCase>& fieldCases() {
    using fixtures::kBmpBitfields;
    using fixtures::kBmpRgb;
    // With the masks ignored, 0xF800 is read as 5-5-5: its top bit drops out, red is 30 and widens
    // to 0xF7, where 5-6-5 would give 0xFF. With overlapping masks each channel takes its own bits
    // from the same pixel: 0x1 is 1 in three, two and one bits, which widen to 0x24, 0x50 and
    // 0xC0. In the last case only the low 16 bits, 0x0304, fall under the masks: red 0, green 24,
    // blue 4.
    static const std::vector<FieldCase> cases = {
        {"16 bits without bit fields: 5-5-5, the top bit unused",
         16,
         kBmpRgb,
         40,
         {0, 0, 0},
         {{0x0000, 0x000000},
          {0x0421, 0x080808},
          {0x1084, 0x212121},
          {0x4210, 0x848484},
          {0x7FFF, 0xFFFFFF},
          {0x801F, 0x0000FF},
          {0x7C00, 0xFF0000},
          {0x03E0, 0x00FF00}}},
        {"16 bits without bit fields ignore the masks of a 56-byte header",
         16,
         kBmpRgb,
         56,
         {0xF800, 0x07E0, 0x001F},
         {{0xF800, 0xF70000}, {0xF808, 0xF70042}}},
        {"5-6-5",
         16,
         kBmpBitfields,
         40,
         {0xF800, 0x07E0, 0x001F},
         {{0x0821, 0x080408},
          {0x0400, 0x008200},
          {0x0C21, 0x088608},
          {0xFFFF, 0xFFFFFF},
          {0xF800, 0xFF0000},
          {0x07E0, 0x00FF00},
          {0x001F, 0x0000FF}}},
        {"5-6-5 inside a 124-byte header",
         16,
         kBmpBitfields,
         124,
         {0xF800, 0x07E0, 0x001F},
         {{0x0821, 0x080408}, {0x0400, 0x008200}}},
        {"5-5-5 as bit fields inside a 52-byte header",
         16,
         kBmpBitfields,
         52,
         {0x7C00, 0x03E0, 0x001F},
         {{0x4210, 0x848484}, {0x801F, 0x0000FF}}},
        {"4-4-4",
         16,
         kBmpBitfields,
         40,
         {0x0F00, 0x00F0, 0x000F},
         {{0x0111, 0x111111}, {0x0FFF, 0xFFFFFF}, {0x0A50, 0xAA5500}}},
        {"1-1-1",
         16,
         kBmpBitfields,
         40,
         {0x4, 0x2, 0x1},
         {{0x1, 0x0000C0}, {0x7, 0xC0C0C0}, {0x4, 0xC00000}}},
        {"overlapping masks",
         16,
         kBmpBitfields,
         40,
         {0x7, 0x3, 0x1},
         {{0x1, 0x2450C0}, {0x7, 0xFCF0C0}}},
        {"32 bits, 10-10-10",
         32,
         kBmpBitfields,
         40,
         {0x3FF00000, 0x000FFC00, 0x000003FF},
         {{0x3FF557FF, 0xFF55FF}, {(68u << 20) | (0x156u << 10) | 0x3DA, 0x1155F6}}},
        {"32 bits, red, green, blue, unused bytes",
         32,
         kBmpBitfields,
         40,
         {0xFF000000, 0x00FF0000, 0x0000FF00},
         {{0x01020304, 0x010203}}},
        {"32 bits, red and blue swapped",
         32,
         kBmpBitfields,
         108,
         {0x000000FF, 0x0000FF00, 0x00FF0000},
         {{0x01020304, 0x040302}}},
        {"32 bits with 5-6-5 masks",
         32,
         kBmpBitfields,
         40,
         {0xF800, 0x07E0, 0x001F},
         {{0x01020304, 0x006121}}},
    };
    return cases;
}

TEST(DecodeBmp, FieldsWidenToEightBitsAsGdiWidensThem) {
    for (const FieldCase& c : fieldCases()) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (topDown ? ", top-down" : ", bottom-up"));
            // Two rows: the pixels, then the same in reverse order.
            const int width = static_cast<int>(c.pixelToRgb.size());
            std::vector<std::uint32_t> values;
            Rgb expected(width, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < width; ++x) {
                    // Pixels a, b, c give the rows a b c and c b a. Where a case has several
                    // pixels the two rows differ, so rows drawn in the wrong order show up as a
                    // difference.
                    const auto& [pixel, rgb] = c.pixelToRgb[y == 0 ? x : width - 1 - x];
                    values.push_back(pixel);
                    std::uint8_t* p = expected.at(x, y);
                    p[0] = static_cast<std::uint8_t>(rgb >> 16);
                    p[1] = static_cast<std::uint8_t>(rgb >> 8);
                    p[2] = static_cast<std::uint8_t>(rgb);
                }
            BmpForm form;
            form.width = width;
            form.height = 2;
            form.topDown = topDown;
            form.bitsPerPixel = c.bitsPerPixel;
            form.compression = c.compression;
            form.headerSize = c.headerSize;
            for (int i = 0; i < 3; ++i) form.masks[i] = c.masks[i];
            // The row order passed here must be the one set in form.topDown: the first arranges
            // the stored rows, the second tells the decoder how to read them. The expected picture
            // is the same for both orders.
            form.pixelData = fixtures::packedRows(values, width, 2, c.bitsPerPixel, topDown);
            EXPECT_EQ(fixtures::firstDifference(expected, decodeOk(fixtures::encodeBmpForm(form))),
                      "");
        }
    }
}

// ---------------------------------------------------------------------------
// Malformed files

std::vector<Malformed> malformedFiles() {
    // Four small valid files are the base of the cases below. Each case damages a copy in as few
    // fields as it can, so that a refusal can be put down to that damage, and the expected message
    // part tells it from a refusal for some other reason.
    const Bytes rgb24 = fixtures::encodeBmp(fixtures::gradient(6, 4, 1));
    BmpOptions palette8;
    palette8.bitsPerPixel = 8;
    const Rgb fourColours = fixtures::fewColours(6, 4, 4, 1);
    const Bytes indexed = fixtures::encodeBmp(fourColours, palette8);
    BmpOptions palette4;
    palette4.bitsPerPixel = 4;
    const Bytes indexed4 = fixtures::encodeBmp(fourColours, palette4);
    BmpOptions bitfields;
    bitfields.bitsPerPixel = 32;
    bitfields.bitfields = true;
    const Bytes fields = fixtures::encodeBmp(fixtures::gradient(6, 4, 1), bitfields);

    std::vector<Malformed> cases;
    const auto notAPicture = DecodeStatus::kNotAPicture;
    // A negative height marks a top-down picture, and its row count is the height negated. For
    // INT32_MIN that would be 2^31, which does not fit a signed 32-bit integer, so the value has
    // to be refused before it is negated.
    cases.push_back(
        {"height INT32_MIN",
         patched32(rgb24, bmp::kHeightAt,
                   static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min())),
         notAPicture, "BMP"});
    cases.push_back({"width 0", patched32(rgb24, bmp::kWidthAt, 0), notAPicture, "BMP"});
    cases.push_back({"height 0", patched32(rgb24, bmp::kHeightAt, 0), notAPicture, "BMP"});
    // 0xFFFFFFFA is -6 as a signed number, the file's true width with its sign turned. Unlike the
    // height, a width has no meaning for a negative sign.
    cases.push_back(
        {"negative width", patched32(rgb24, bmp::kWidthAt, 0xFFFFFFFA), notAPicture, "BMP"});
    // 2^27 pixels of 32 bits: the row size overflows 32-bit arithmetic to a
    // tiny stride, though the picture itself is within the limit.
    Bytes overflow = patched32(patched32(fields, bmp::kWidthAt, 0x08000000), bmp::kHeightAt, 1);
    cases.push_back({"row stride that overflows 32 bits", overflow, notAPicture, "truncated"});
    // 0x0AAAAAAB pixels of 24 bits are 2^32 + 8 bits. Kept in 32 bits that wraps to 8, a row of
    // only 4 bytes after padding, which the small file could supply. Counted in full the row is
    // over 500 million bytes, so the file is truncated.
    Bytes overflow24 = patched32(patched32(rgb24, bmp::kWidthAt, 0x0AAAAAAB), bmp::kHeightAt, 1);
    cases.push_back({"24-bit row stride that overflows", overflow24, notAPicture, "truncated"});
    cases.push_back({"header size over 124", patched32(rgb24, bmp::kInfoSizeAt, 125), notAPicture,
                     "header size"});
    cases.push_back(
        {"header size 200", patched32(rgb24, bmp::kInfoSizeAt, 200), notAPicture, "header size"});
    cases.push_back({"header size under 12", patched32(rgb24, bmp::kInfoSizeAt, 11), notAPicture,
                     "header size"});
    // 64 lies between the sizes that are read, 56 and 108, so a check of the range 12 to 124 alone
    // would let it through.
    cases.push_back({"header size 64 (OS/2 2.x)", patched32(rgb24, bmp::kInfoSizeAt, 64),
                     notAPicture, "header size"});
    cases.push_back(
        {"bfOffBits past the end",
         patched32(rgb24, bmp::kPixelOffsetAt, static_cast<std::uint32_t>(rgb24.size() + 1)),
         notAPicture, "past the end"});
    cases.push_back({"bfOffBits inside the header", patched32(rgb24, bmp::kPixelOffsetAt, 20),
                     notAPicture, "BMP"});
    cases.push_back({"pixel data one byte short", Bytes(rgb24.begin(), rgb24.end() - 1),
                     notAPicture, "truncated"});
    cases.push_back(
        {"JPEG inside", patched32(rgb24, bmp::kCompressionAt, 4), notAPicture, "compression"});
    cases.push_back({"bit fields at 24 bits",
                     patched32(rgb24, bmp::kCompressionAt, bmp::kBitfields), notAPicture, "BMP"});
    cases.push_back({"RLE8 at 4 bits", patched32(indexed4, bmp::kCompressionAt, bmp::kRle8),
                     notAPicture, "compression"});
    cases.push_back({"RLE4 at 8 bits", patched32(indexed, bmp::kCompressionAt, bmp::kRle4),
                     notAPicture, "compression"});
    cases.push_back(
        {"an empty red mask", patched32(fields, bmp::kMasksAt, 0), notAPicture, "bit fields"});
    // The green mask is the second of three 4-byte masks, hence the + 4. 0x0000F0F0 has two
    // separate groups of set bits, so no single shift and width describe the field.
    cases.push_back({"a green mask with a gap", patched32(fields, bmp::kMasksAt + 4, 0x0000F0F0),
                     notAPicture, "bit fields"});
    // The bit count is a 16-bit field with the compression right behind it. patched32 would
    // overwrite part of that too, so this case patches its copy with putLittle16.
    Bytes sixBits = rgb24;
    fixtures::putLittle16(sixBits, bmp::kBitCountAt, 6);
    cases.push_back({"6 bits", sixBits, notAPicture, "bit depth"});
    cases.push_back({"bit fields at 8 bits",
                     patched32(indexed, bmp::kCompressionAt, bmp::kBitfields), notAPicture,
                     "compression"});
    cases.push_back({"more palette entries than 8 bits allow",
                     patched32(indexed, bmp::kColoursUsedAt, 257), notAPicture, "palette"});
    // The palette holds 4 colours; declaring 2 leaves indices 2 and 3 beyond it.
    cases.push_back({"8-bit index beyond the palette", patched32(indexed, bmp::kColoursUsedAt, 2),
                     notAPicture, "palette index out of range", true});
    cases.push_back({"4-bit index beyond the palette", patched32(indexed4, bmp::kColoursUsedAt, 3),
                     notAPicture, "palette index out of range", true});
    // 65500 * 65500 is 4290250000, just under 2^32 but beyond a signed 32-bit product. The file
    // holds far too few bytes for such a picture as well, so the expected status also fixes the
    // order of the checks: the size limit is reported ahead of the missing data.
    cases.push_back({"65500 x 65500",
                     patched32(patched32(rgb24, bmp::kWidthAt, 65500), bmp::kHeightAt, 65500),
                     DecodeStatus::kTooLarge, "picture too large (65500 x 65500)"});
    cases.push_back({"2^31 - 1 pixels wide",
                     patched32(patched32(rgb24, bmp::kWidthAt, 0x7FFFFFFF), bmp::kHeightAt, 1),
                     DecodeStatus::kTooLarge, "too large"});
    // The counterpart of the INT32_MIN case: this height can be negated, to 2^31 - 1 rows, so it
    // counts as a valid top-down height and is refused for its size instead.
    cases.push_back({"top-down 2^31 - 1 rows",
                     patched32(rgb24, bmp::kHeightAt, static_cast<std::uint32_t>(-0x7FFFFFFF)),
                     DecodeStatus::kTooLarge, "too large"});
    return cases;
}

TEST(DecodeBmp, MalformedFilesFailBeforeAnyAllocation) {
    // The palette check runs over the rows; all else is known from the headers.
    expectRefused("bmp", malformedFiles());
}

// A stream is read once, drawn as it goes: its damage is found after the
// part's rows are taken, and nothing is drawn outside them.
TEST(DecodeBmp, RleStreamsThatLeaveThePictureOrEndEarlyAreRefused) {
    using S = RleStream;
    // The limits here pair with streams that rleCases accepts. Standing just past the last column
    // is allowed, delta(4, 0) in a row of four, but delta(5, 0) is not. Likewise an end of line
    // may step just above the top row, so of the four ends of line here the fourth is the one that
    // leaves the picture.
    struct Case {
        const char* name;
        int bitsPerPixel;
        Bytes stream;
        // Tells the three kinds of damage apart, since the status is the same for all. In the last
        // truncated stream, {0, 3, 1, 2, 3, 0, 1}, the 0 after the three indices is taken as the
        // padding of the odd run, which leaves a lone 1 where a two-byte code should start.
        const char* messagePart;
    };
    // A 4 x 3 picture.
    const Case cases[] = {
        {"a run past the end of its row", 8, S(8).run(5, 1).endOfBitmap().data(), "outside"},
        {"a run after a full row without an end of line", 8,
         S(8).run(4, 1).run(1, 1).endOfBitmap().data(), "outside"},
        {"an absolute run past the end of its row", 8,
         S(8).run(2, 1).absolute({1, 2, 3}).endOfBitmap().data(), "outside"},
        {"an RLE4 run past the end of its row", 4, S(4).run(5, 1, 2).endOfBitmap().data(),
         "outside"},
        {"a delta past the right edge", 8, S(8).delta(5, 0).endOfBitmap().data(), "outside"},
        {"a delta past the top", 8, S(8).delta(0, 4).endOfBitmap().data(), "outside"},
        {"a run above the top row", 8, S(8).delta(0, 3).run(1, 1).endOfBitmap().data(), "outside"},
        {"an end of line past the top", 8,
         S(8).endOfLine().endOfLine().endOfLine().endOfLine().endOfBitmap().data(), "outside"},
        {"an index past the palette", 8, S(8).run(2, 8).endOfBitmap().data(),
         "palette index out of range"},
        {"an absolute index past the palette", 8, S(8).absolute({1, 9, 2}).endOfBitmap().data(),
         "palette index out of range"},
        {"an RLE4 index past the palette", 4, S(4).run(2, 1, 12).endOfBitmap().data(),
         "palette index out of range"},
        {"no end of the bitmap", 8, S(8).run(4, 1).endOfLine().data(), "truncated"},
        {"an empty stream", 8, Bytes{}, "truncated"},
        {"cut inside a delta", 8, S(8).run(4, 1).bytes({0, 2, 1}).data(), "truncated"},
        {"cut inside an absolute run", 8, S(8).bytes({0, 5, 1, 2, 3}).data(), "truncated"},
        {"an odd absolute run without its padding", 8, S(8).bytes({0, 3, 1, 2, 3, 0, 1}).data(),
         "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(fixtures::encodeBmpForm(rleForm(c.bitsPerPixel, 4, 3, c.stream)));
        EXPECT_EQ(d.result.status, DecodeStatus::kNotAPicture);
        EXPECT_NE(d.result.message.find(c.messagePart), std::string::npos) << d.result.message;
        // At most one, not exactly one: the rows may have been taken before the damage was met.
        // The raster can therefore be missing, which is why it is tested before its guards are
        // read.
        EXPECT_LE(d.allocations, 1);
        if (d.raster) {
            EXPECT_TRUE(d.raster->guardsIntact());
        }
    }

    // The stream itself is good, a full row and an early end of the bitmap, so the row order is
    // the only ground for refusal.
    BmpForm topDown = rleForm(8, 4, 3, S(8).run(4, 1).endOfBitmap().data());
    topDown.topDown = true;
    const Decoded d = decode(fixtures::encodeBmpForm(topDown));
    EXPECT_EQ(d.result.status, DecodeStatus::kNotAPicture);
    EXPECT_EQ(d.result.message, "BMP: top-down RLE");
}

// The stream is valid, as an early end leaves the rest black, so reading it would find no error.
// The refusal has to come from weighing 400 million pixels against the length of the file, and its
// message differs from the one for a picture over the plain size limit.
TEST(DecodeBmp, AHugeRlePictureInATinyFileIsRefusedBeforeItsRows) {
    // An end of the bitmap at once: every pixel black, from a few bytes.
    expectRefusedUnallocated(
        fixtures::encodeBmpForm(rleForm(8, 20000, 20000, RleStream(8).endOfBitmap().data())),
        DecodeStatus::kTooLarge, "BMP: too many pixels for the file size (20000 x 20000)");
}

// Every file is cut at each length from 0 to one byte short. In the plain 24-bit file a row of 5
// pixels takes 15 bytes and one of padding, so the longest cut loses only padding and must be
// refused all the same.
TEST(DecodeBmp, EveryTruncationFails) {
    BmpOptions indexed;
    indexed.bitsPerPixel = 4;
    BmpOptions core;
    core.headerSize = 12;
    core.bitsPerPixel = 8;
    BmpOptions v5;
    v5.headerSize = 124;
    v5.bitsPerPixel = 32;
    v5.bitfields = true;
    std::vector<Bytes> files;
    for (const BmpOptions& o : {BmpOptions{}, indexed, core, v5})
        files.push_back(fixtures::encodeBmp(fixtures::fewColours(5, 3, 16, 2), o));
    // A stream's end is found as it is drawn, the rows of rows before.
    std::vector<Bytes> streams;
    for (const RleCase& c : rleCases())
        streams.push_back(fixtures::encodeBmpForm(
            rleForm(c.bitsPerPixel, c.width, c.height, c.stream, c.headerSize)));
    for (const FieldCase& c : fieldCases()) {
        BmpForm form;
        form.width = static_cast<int>(c.pixelToRgb.size());
        form.height = 1;
        form.bitsPerPixel = c.bitsPerPixel;
        form.compression = c.compression;
        form.headerSize = c.headerSize;
        for (int i = 0; i < 3; ++i) form.masks[i] = c.masks[i];
        std::vector<std::uint32_t> values;
        for (const auto& pair : c.pixelToRgb) values.push_back(pair.first);
        form.pixelData = fixtures::packedRows(values, form.width, 1, c.bitsPerPixel);
        files.push_back(fixtures::encodeBmpForm(form));
    }
    // The two lists differ in what may happen before the refusal. For the first, the headers tell
    // how many bytes the pixels need, so nothing may be allocated; a compressed stream can have
    // its rows taken by then, and only their guards are checked.
    for (const std::vector<Bytes>* list : {&files, &streams}) {
        for (const Bytes& bmp : *list) {
            for (std::size_t size = 0; size < bmp.size(); ++size) {
                const Decoded d = decode(fixtures::truncated(bmp, size));
                // ASSERT ends the test at the first wrong cut, where EXPECT would repeat the
                // failure for many lengths. The file number in the message is a pointer
                // difference, which works only because bmp is a reference into the list and not a
                // copy.
                ASSERT_EQ(d.result.status, DecodeStatus::kNotAPicture)
                    << "file " << (&bmp - list->data()) << ", cut at " << size << " of "
                    << bmp.size();
                if (list == &files) {
                    ASSERT_EQ(d.allocations, 0);
                }
                if (d.raster) {
                    ASSERT_TRUE(d.raster->guardsIntact());
                }
            }
        }
    }
}

TEST(DecodeBmp, TheFileHeaderAloneDecidesTheRowsOffset) {
    // Pixels placed after a gap: only bfOffBits tells where they start.
    const Rgb source = fixtures::gradient(3, 2, 5);
    Bytes file = fixtures::encodeBmp(source);
    // The gap has to go exactly where the pixels start, so this first makes sure that they follow
    // the info header directly. The offset field lies before the insertion point and does not
    // move. A decoder that assumed the usual start would read the 0x77 filler as its first pixels.
    ASSERT_EQ(fixtures::little32(file, bmp::kPixelOffsetAt), bmp::kInfoEndAt);
    file.insert(file.begin() + bmp::kInfoEndAt, 10, 0x77);
    fixtures::putLittle32(file, bmp::kPixelOffsetAt, bmp::kInfoEndAt + 10);
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(file)), "");
}

}  // namespace
