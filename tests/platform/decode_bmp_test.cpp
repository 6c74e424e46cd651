// BMP decoding: every depth and header size round trips exactly; malformed
// headers are refused before anything is allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/decode/decode.h"
#include "tests/platform/decode_test_util.h"
#include "tests/support/images.h"

namespace {

using fixtures::BmpOptions;
using fixtures::Bytes;
using fixtures::Rgb;
using platform::posix::DecodeStatus;

using decodetest::decode;
using decodetest::Decoded;
using decodetest::decodeOk;

// BITMAPFILEHEADER / BITMAPINFOHEADER fields, as file offsets.
constexpr std::size_t kOffOffBits = 10;
// The file header takes 14 bytes, so the info header starts here, and its first field is its own
// size.
constexpr std::size_t kOffHeaderSize = 14;
constexpr std::size_t kOffWidth = 18;
constexpr std::size_t kOffHeight = 22;
constexpr std::size_t kOffBitCount = 28;
constexpr std::size_t kOffCompression = 30;
constexpr std::size_t kOffClrUsed = 46;
// 14 + 40: the masks lie at the same offset whether they follow a 40-byte header or sit inside a
// longer one. Red is at + 0, green at + 4 and blue at + 8.
constexpr std::size_t kOffMasks = 54;
constexpr std::size_t kPixelsAfterInfoHeader = 54;  // 24 / 32 bits, no palette

// Little-endian. The top byte is widened to unsigned before its shift, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int. There is no bounds check: at + 3 must lie inside
// b.
std::uint32_t read32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Overwrites four bytes in place, lowest first; it never grows the file, so at + 3 must already
// exist.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Takes the file by value, so the caller's copy stays intact for the next case and calls can be
// nested to patch several fields.
Bytes patched32(Bytes b, std::size_t at, std::uint32_t v) {
    put32(b, at, v);
    return b;
}

// A picture for the depth: any colours for 24 / 32 bits, a palette's worth
// otherwise.
Rgb pictureFor(int bitsPerPixel, int width, int height, unsigned seed) {
    if (bitsPerPixel > 8) return fixtures::gradient(width, height, seed);
    // The number of indices the depth can hold: 2 for 1 bit, 16 for 4 bits, 256 for 8.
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
    // Flipped before each decode, so every pairing of depth and header meets both values over the
    // eight sizes.
    bool bottomUpTarget = false;
    for (int bpp : {1, 4, 8, 24, 32}) {
        for (int header : {12, 40, 52, 56, 108, 124}) {
            for (bool topDown : {false, true}) {
                // A core header keeps its height in an unsigned 16-bit field, so it has no
                // negative height to mark top-down rows.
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
        // Handed on to BmpOptions as it is. The two cases with 0 are the ones named for biClrUsed
        // 0.
        int paletteEntries;
        // Non-zero in the last two cases only, once without bit fields and once with them. A
        // decoder that used the byte as alpha would change the colours and fail the comparison.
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
    // The pictures are 13 pixels wide so that indexed rows need padding: 13 pixels take 2, 7 and
    // 13 bytes at 1, 4 and 8 bits, padded to 4, 8 and 16.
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
    // The rows must be found from the header's offset and the picture's size. A decoder that
    // counted back from the end of the file would read these 0xEE bytes as colours.
    bmp.insert(bmp.end(), 100, 0xEE);
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(bmp)), "");
}

// ---------------------------------------------------------------------------
// Malformed files

struct Malformed {
    const char* name;
    Bytes bytes;
    DecodeStatus status;
    // Searched for inside the message, not compared whole. The exact text "palette index out of
    // range" also exempts a case from the check for no allocations, so rewording it here changes
    // what the test demands.
    const char* messagePart;
};

// Each case starts from a well-formed file and spoils one property of it, so that a refusal can be
// put down to that property. The base files must stay unpatched, since later cases copy them
// again.
std::vector<Malformed> malformedFiles() {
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
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot be negated into a row count
    // like other top-down heights.
    cases.push_back(
        {"height INT32_MIN",
         patched32(rgb24, kOffHeight,
                   static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min())),
         notAPicture, "BMP"});
    cases.push_back({"width 0", patched32(rgb24, kOffWidth, 0), notAPicture, "BMP"});
    cases.push_back({"height 0", patched32(rgb24, kOffHeight, 0), notAPicture, "BMP"});
    // 0xFFFFFFFA is -6, the true width negated: a decoder that merely dropped the sign would
    // accept the file.
    cases.push_back(
        {"negative width", patched32(rgb24, kOffWidth, 0xFFFFFFFA), notAPicture, "BMP"});
    // 2^27 pixels of 32 bits: the row size overflows 32-bit arithmetic to a
    // tiny stride, though the picture itself is within the limit.
    Bytes overflow = patched32(patched32(fields, kOffWidth, 0x08000000), kOffHeight, 1);
    // 0x08000000 pixels x 32 bits are 2^32 bits, which wrap to 0. "truncated" is expected because
    // the true row of 2^29 bytes is far longer than the file.
    cases.push_back({"row stride that overflows 32 bits", overflow, notAPicture, "truncated"});
    // 0x0AAAAAAB x 24 bits are 2^32 + 8, which wrap to 8 bits, or a stride of 4 bytes that this
    // file could easily hold.
    Bytes overflow24 = patched32(patched32(rgb24, kOffWidth, 0x0AAAAAAB), kOffHeight, 1);
    cases.push_back({"24-bit row stride that overflows", overflow24, notAPicture, "truncated"});
    cases.push_back({"header size over 124", patched32(rgb24, kOffHeaderSize, 125), notAPicture,
                     "header size"});
    cases.push_back(
        {"header size 200", patched32(rgb24, kOffHeaderSize, 200), notAPicture, "header size"});
    cases.push_back(
        {"header size under 12", patched32(rgb24, kOffHeaderSize, 11), notAPicture, "header size"});
    // 64 lies between the accepted sizes 12 and 124, so a check of the range alone would let it
    // through.
    cases.push_back({"header size 64 (OS/2 2.x)", patched32(rgb24, kOffHeaderSize, 64), notAPicture,
                     "header size"});
    cases.push_back({"bfOffBits past the end",
                     patched32(rgb24, kOffOffBits, static_cast<std::uint32_t>(rgb24.size() + 1)),
                     notAPicture, "past the end"});
    cases.push_back(
        {"bfOffBits inside the header", patched32(rgb24, kOffOffBits, 20), notAPicture, "BMP"});
    // A row of 6 pixels has 18 colour bytes and 2 of padding, so the byte cut off is padding. The
    // file is refused even though every colour is still there.
    cases.push_back({"pixel data one byte short", Bytes(rgb24.begin(), rgb24.end() - 1),
                     notAPicture, "truncated"});
    // Both RLE kinds are refused even at the depth they belong to.
    cases.push_back({"RLE8", patched32(indexed, kOffCompression, 1), notAPicture, "compression"});
    cases.push_back({"RLE4", patched32(indexed4, kOffCompression, 2), notAPicture, "compression"});
    cases.push_back(
        {"JPEG inside", patched32(rgb24, kOffCompression, 4), notAPicture, "compression"});
    cases.push_back(
        {"bit fields at 24 bits", patched32(rgb24, kOffCompression, 3), notAPicture, "BMP"});
    // Red becomes 0xFF and blue 0x00FF0000 while green stays, so the masks are still whole bytes
    // and only their order is wrong.
    cases.push_back({"red and blue masks swapped",
                     patched32(patched32(fields, kOffMasks, 0xFF), kOffMasks + 8, 0x00FF0000),
                     notAPicture, "bit fields"});
    cases.push_back(
        {"5-6-5 masks",
         patched32(patched32(patched32(fields, kOffMasks, 0xF800), kOffMasks + 4, 0x07E0),
                   kOffMasks + 8, 0x001F),
         notAPicture, "bit fields"});
    // Needs a 16-bit write: the compression field follows two bytes later, and patched32 would
    // overwrite its low half.
    Bytes sixteen = rgb24;
    put16(sixteen, kOffBitCount, 16);
    cases.push_back({"16 bits", sixteen, notAPicture, "bit depth"});
    cases.push_back({"more palette entries than 8 bits allow", patched32(indexed, kOffClrUsed, 257),
                     notAPicture, "palette"});
    // The palette holds 4 colours; declaring 2 leaves indices 2 and 3 beyond it.
    cases.push_back({"8-bit index beyond the palette", patched32(indexed, kOffClrUsed, 2),
                     notAPicture, "palette index out of range"});
    // Declaring 3 colours leaves only index 3 outside. bfOffBits is unchanged, so the pixels are
    // still found where they were.
    cases.push_back({"4-bit index beyond the palette", patched32(indexed4, kOffClrUsed, 3),
                     notAPicture, "palette index out of range"});
    // 65500 x 65500 is 4290250000, which still fits 32 unsigned bits but not 32 signed ones.
    cases.push_back({"65500 x 65500",
                     patched32(patched32(rgb24, kOffWidth, 65500), kOffHeight, 65500),
                     DecodeStatus::kTooLarge, "picture too large (65500 x 65500)"});
    // The pixel limit is checked ahead of the file's length; otherwise this file, with far too few
    // bytes for such a row, would be reported as truncated.
    cases.push_back({"2^31 - 1 pixels wide",
                     patched32(patched32(rgb24, kOffWidth, 0x7FFFFFFF), kOffHeight, 1),
                     DecodeStatus::kTooLarge, "too large"});
    // The largest negative height that can still be negated. With 6 columns the pixel count needs
    // more than 32 bits.
    cases.push_back({"top-down 2^31 - 1 rows",
                     patched32(rgb24, kOffHeight, static_cast<std::uint32_t>(-0x7FFFFFFF)),
                     DecodeStatus::kTooLarge, "too large"});
    return cases;
}

TEST(DecodeBmp, MalformedFilesFailBeforeAnyAllocation) {
    for (const Malformed& m : malformedFiles()) {
        SCOPED_TRACE(m.name);
        const Decoded d = decode(m.bytes);
        EXPECT_EQ(d.result.status, m.status) << d.result.message;
        EXPECT_NE(d.result.message.find(m.messagePart), std::string::npos) << d.result.message;
        // The palette check runs over the rows; all else is known from the headers.
        if (std::string(m.messagePart) != "palette index out of range") {
            EXPECT_EQ(d.allocations, 0);
        }
    }
}

// Cuts four header layouts at every length from 0 to one byte short of the whole, so the cuts fall
// in the headers, the masks, the palettes and the rows.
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
    for (const BmpOptions& o : {BmpOptions{}, indexed, core, v5}) {
        const Bytes bmp = fixtures::encodeBmp(fixtures::fewColours(5, 3, 16, 2), o);
        for (std::size_t size = 0; size < bmp.size(); ++size) {
            const Decoded d =
                decode(Bytes(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(size)));
            // ASSERT ends the test at the first bad cut, where EXPECT could report one failure for
            // every byte of the file.
            ASSERT_EQ(d.result.status, DecodeStatus::kNotAPicture)
                << o.headerSize << "-byte header, cut at " << size << " of " << bmp.size();
            ASSERT_EQ(d.allocations, 0);
        }
    }
}

TEST(DecodeBmp, TheFileHeaderAloneDecidesTheRowsOffset) {
    // Pixels placed after a gap: only bfOffBits tells where they start.
    const Rgb source = fixtures::gradient(3, 2, 5);
    Bytes bmp = fixtures::encodeBmp(source);
    // The gap below goes in at a fixed offset, which is right only if the encoder put the first
    // row there.
    ASSERT_EQ(read32(bmp, kOffOffBits), kPixelsAfterInfoHeader);
    // Only bfOffBits is adjusted for these bytes. A decoder that took the rows to start at 14 + 40
    // would read 0x77 as the first colours.
    bmp.insert(bmp.begin() + kPixelsAfterInfoHeader, 10, 0x77);
    put32(bmp, kOffOffBits, kPixelsAfterInfoHeader + 10);
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(bmp)), "");
}

}  // namespace
