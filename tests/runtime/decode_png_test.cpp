// PNG decoding: every colour type and depth against a per-pixel oracle
// written from the format's definition; damaged and hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/decoding.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using namespace runtime::posix;

// The oracle: what a PNG pixel means, from the format's definition, composed
// over white.
std::uint8_t overWhite(int colour, int alpha) {
    // Adding 127 before the division rounds to the nearest whole number, and no ties can occur
    // because 255 is odd. Colour 10 at alpha 100 gives 1000 + 39525 = 40525, exactly 158.92; with
    // the 127 the division yields 159, where plain truncation would yield 158.
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Reads the samples as a flat array in row order and never looks at whether the image is
// interlaced, so both ways of storing a picture are held to the same expected pixels.
Rgb expectedPicture(const PngImage& image) {
    const int channels = fixtures::pngChannels(image.colourType);
    const int maxSample = (1 << image.bitDepth) - 1;
    // Depths up to 8 scale by 255 / maxSample, which divides evenly for 1, 2, 4 and 8 bits (255 /
    // 1, 3, 15, 255). A 4-bit sample of 7 becomes 7 * 255 / 15 = 119 with nothing lost to
    // rounding.
    auto to8 = [&](unsigned v) {
        // Dropping the low byte is not the same as scaling by 65535: 0x0100 gives 1 here, while
        // 256 * 255 / 65535 would give 0.
        if (image.bitDepth == 16) return static_cast<int>(v >> 8);  // the high byte
        return static_cast<int>(v * 255 / static_cast<unsigned>(maxSample));
    };
    Rgb picture(image.width, image.height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.height; ++i) {
        // A sample takes one 16-bit element whatever the bit depth, so no bits have to be unpacked
        // here.
        const std::uint16_t* s = &image.samples[i * channels];
        int rgb[3] = {0, 0, 0};
        int alpha = 255;
        switch (image.colourType) {
            case kPngGrey:
                rgb[0] = rgb[1] = rgb[2] = to8(s[0]);
                // The key is compared with the raw sample, before to8. At 16 bits two samples that
                // differ only in the low byte become the same grey, yet just the one equal to the
                // key is transparent. An empty key leaves the pixel opaque.
                if (image.transparentKey.size() == 1 && s[0] == image.transparentKey[0]) alpha = 0;
                break;
            case kPngRgb:
                for (int c = 0; c < 3; ++c) rgb[c] = to8(s[c]);
                // A pixel is transparent only when all three raw samples match the key; one
                // differing channel keeps it opaque.
                if (image.transparentKey.size() == 3 && s[0] == image.transparentKey[0] &&
                    s[1] == image.transparentKey[1] && s[2] == image.transparentKey[2])
                    alpha = 0;
                break;
            case kPngPalette: {
                const std::uint32_t c = image.palette.at(s[0]);
                rgb[0] = (c >> 16) & 0xFF;
                rgb[1] = (c >> 8) & 0xFF;
                rgb[2] = c & 0xFF;
                // The alpha list may be shorter than the palette, and entries beyond its end stay
                // opaque. With three alphas, index 2 takes the last of them and index 5 keeps 255.
                if (s[0] < image.paletteAlpha.size()) alpha = image.paletteAlpha[s[0]];
                break;
            }
            case kPngGreyAlpha:
                rgb[0] = rgb[1] = rgb[2] = to8(s[0]);
                alpha = to8(s[1]);
                break;
            default:
                for (int c = 0; c < 3; ++c) rgb[c] = to8(s[c]);
                alpha = to8(s[3]);
                break;
        }
        for (int c = 0; c < 3; ++c) picture.pixels[i * 3 + c] = overWhite(rgb[c], alpha);
    }
    return picture;
}

struct Size {
    int width;
    int height;
};
// Interlacing leaves passes empty at the smallest sizes.
constexpr Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {17, 11}};

TEST(DecodePng, EveryColourTypeAndDepthMatchesTheOracle) {
    bool bottomUp = false;
    for (const fixtures::PngKind& k : fixtures::pngKinds()) {
        for (bool interlaced : {false, true}) {
            for (const Size& s : kSizes) {
                SCOPED_TRACE(fixtures::pngKindName(k) + (interlaced ? ", interlaced, " : ", ") +
                             std::to_string(s.width) + " x " + std::to_string(s.height));
                const PngImage image = fixtures::pngPictureOf(k, s.width, s.height, interlaced);
                // The direction flips with each case instead of doubling the cases. As the number
                // of sizes is odd, a size that is decoded one way up without interlacing is
                // decoded the other way up with it. An even number of sizes would tie a size to
                // one direction.
                bottomUp = !bottomUp;
                const Rgb actual = decodeOk(fixtures::encodePngImage(image), bottomUp);
                EXPECT_EQ(fixtures::firstDifference(expectedPicture(image), actual), "");
            }
        }
    }
}

TEST(DecodePng, AlphaIsComposedOverWhite) {
    const Rgb source = fixtures::gradient(16, 16, 3);
    // 256 pixels, so that the values 0 to 255 each occur once as an alpha.
    std::vector<std::uint8_t> alpha(16 * 16);
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i);
    for (bool interlaced : {false, true}) {
        const Rgb actual = decodeOk(fixtures::encodePng(source, &alpha, interlaced));
        // Fatal on purpose: the loops below index the decoded picture by these coordinates.
        ASSERT_EQ(actual.width, 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int a = alpha[static_cast<std::size_t>(y) * 16 + x];
                for (int c = 0; c < 3; ++c) {
                    // In floating point, from the definition.
                    const double exact = (source.at(x, y)[c] * a + 255.0 * (255 - a)) / 255.0;
                    // The exact value is a multiple of 1/255 and never falls halfway, so a
                    // tolerance of 0.5 admits only the nearest integer. For 158.92 that is 159;
                    // 158 would be off by 0.92.
                    ASSERT_NEAR(actual.at(x, y)[c], exact, 0.5) << x << ", " << y;
                }
            }
        }
    }
    // Opaque: exactly the source.
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(fixtures::encodePng(source))), "");
}

// ---------------------------------------------------------------------------
// Chunk surgery

// ---------------------------------------------------------------------------

std::vector<Malformed> malformedFiles() {
    // The cases start from this one valid file and damage a copy of it. The last field of a case
    // is true just where the damage lies in IDAT or behind it; bad headers, sizes or signature and
    // a missing IDAT carry false.
    const Bytes base = fixtures::encodePng(fixtures::gradient(9, 6, 1));
    const PngChunk idat = findPngChunk(base, "IDAT");
    std::vector<Malformed> cases;
    const auto notAPicture = DecodeStatus::kNotAPicture;

    cases.push_back({"bad CRC in IDAT", fixtures::withPngCrcBroken(base, "IDAT"), notAPicture,
                     "PNG: CRC error", true});
    // Damage inside the data shows up as bad data before the CRC is reached.
    Bytes idatData = base;
    // A chunk opens with a 4-byte length and a 4-byte type, so its data starts 8 bytes in. The
    // flipped bit is in the middle of that data, and the stored CRC is left as it was.
    idatData[idat.offset + 8 + idat.length / 2] ^= 0x01;
    cases.push_back({"a bit flipped in IDAT", idatData, notAPicture, "PNG", true});
    cases.push_back({"bad CRC in IHDR", fixtures::withPngCrcBroken(base, "IHDR"), notAPicture,
                     "PNG: CRC error", false});
    Bytes text = makePngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    // The CRC is the last thing in a chunk, so changing the final byte spoils the checksum and
    // leaves the keyword and text valid.
    text.back() ^= 0x55;
    cases.push_back({"bad CRC in an ancillary chunk", withChunkBefore(base, "IDAT", text),
                     notAPicture, "PNG: CRC error", false});
    cases.push_back({"bad CRC in an ancillary chunk after the image",
                     withChunkBefore(base, "IEND", text), notAPicture, "PNG: CRC error", true});

    // 65500 * 65500 is 4290250000, past the range of a signed 32-bit integer although each side
    // fits in 16 bits.
    cases.push_back({"65500 x 65500", withIhdrSides(base, 65500, 65500), DecodeStatus::kTooLarge,
                     "picture too large (65500 x 65500)", false});
    cases.push_back({"2^31 - 1 x 1", withIhdrSides(base, 0x7FFFFFFF, 1), DecodeStatus::kTooLarge,
                     "too large", false});
    // At 4 bytes a row, 2^30 rows come to 2^32 bytes, which would wrap to 0 in 32-bit arithmetic.
    cases.push_back({"1 x 2^30", withIhdrSides(base, 1, 0x40000000), DecodeStatus::kTooLarge,
                     "too large", false});
    cases.push_back({"width 0", withIhdrSides(base, 0, 6), notAPicture, "PNG", false});
    cases.push_back({"height 0", withIhdrSides(base, 9, 0), notAPicture, "PNG", false});

    Bytes badDepth = base;
    // Width and height fill the first 8 bytes of the IHDR data, and the bit depth is the next one.
    badDepth[fixtures::kPngIhdrDataAt + 8] = 4;  // RGB at 4 bits does not exist
    // With the CRC made to match again, it is the depth that gets refused and not the checksum.
    fixPngCrc(badDepth, findPngChunk(badDepth, "IHDR"));
    cases.push_back({"RGB at 4 bits", badDepth, notAPicture, "PNG", false});

    Bytes badZlib = base;
    // Starting at 2 keeps the two-byte zlib header, so the stream opens normally and fails in the
    // compressed data.
    for (std::size_t i = 2; i < idat.length; ++i) badZlib[idat.offset + 8 + i] = 0xA7;
    fixPngCrc(badZlib, idat);
    cases.push_back({"corrupt compressed data", badZlib, notAPicture, "PNG", true});

    Bytes noIdat(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(idat.offset));
    const PngChunk iend = findPngChunk(base, "IEND");
    noIdat.insert(noIdat.end(), base.begin() + static_cast<std::ptrdiff_t>(iend.offset),
                  base.end());
    cases.push_back({"no image data", noIdat, notAPicture, "PNG", false});

    Bytes badSignature = base;
    // This is the last of the eight signature bytes. Without a whole signature the file is not
    // taken for a PNG at all, hence a message without the PNG prefix.
    badSignature[7] = 0x00;
    cases.push_back({"damaged signature", badSignature, notAPicture, "not a picture", false});
    return cases;
}

TEST(DecodePng, MalformedFilesFailWithTheRightStatus) { expectRefused("png", malformedFiles()); }

TEST(DecodePng, AnIndexPastThePaletteIsRefused) {
    for (const int depth : {1, 2, 4, 8}) {
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + " bits" + (interlaced ? ", interlaced" : ""));
            PngImage image = fixtures::pngPictureOf({kPngPalette, depth, false}, 13, 9, interlaced);
            // There must be at least two entries, or the modulus below would be zero. With exactly
            // two, the modulus is 1 and all indices but the last become 0.
            const std::size_t entries = image.palette.size();
            // The last entry is used once, by the last pixel.
            for (std::uint16_t& index : image.samples)
                index = static_cast<std::uint16_t>(index % (entries - 1));
            image.samples.back() = static_cast<std::uint16_t>(entries - 1);
            const Bytes png = fixtures::encodePngImage(image);

            // Only the palette is cut, so the last pixel now points one past its end. When
            // interlaced, that pixel at (12, 8) belongs to the second Adam7 pass, so the bad index
            // turns up early in the data instead of at its end.
            const Decoded past = decode(withPaletteCutTo(png, entries - 1));
            EXPECT_EQ(past.result.status, DecodeStatus::kNotAPicture);
            EXPECT_EQ(past.result.message, "PNG: palette index out of range");

            // Without that pixel the shorter palette holds every index used.
            image.samples.back() = 0;
            const Bytes within = withPaletteCutTo(fixtures::encodePngImage(image), entries - 1);
            // The oracle gets the same shortened palette as the file, after encoding has used the
            // full one.
            image.palette.pop_back();
            EXPECT_EQ(fixtures::firstDifference(expectedPicture(image), decodeOk(within)), "");
        }
    }
}

TEST(DecodePng, EveryTruncationFails) {
    for (bool interlaced : {false, true}) {
        const PngImage image = fixtures::pngPictureOf({kPngPalette, 4, true}, 11, 7, interlaced);
        const Bytes png = fixtures::encodePngImage(image);
        // The cuts run from an empty file to one lacking only its last byte. That last one still
        // holds all its pixels and must fail too, since IEND is incomplete.
        for (std::size_t size = 0; size < png.size(); ++size) {
            const Decoded d = decode(fixtures::truncated(png, size));
            ASSERT_EQ(d.result.status, DecodeStatus::kNotAPicture)
                << "cut at " << size << " of " << png.size();
        }
    }
}

TEST(DecodePng, AHugePictureInATinyFileIsRefusedBeforeItsRows) {
    const Bytes tiny =
        fixtures::encodePngImage(fixtures::pngPictureOf({kPngGrey, 1, false}, 8, 8, false));
    // 2^27 pixels, within the size limit, from a hundred bytes.
    expectRefusedUnallocated(withIhdrSides(tiny, 16384, 8192), DecodeStatus::kTooLarge,
                             "PNG: too many pixels for the file size (16384 x 8192)");

    // Up to the free allowance any file is tried; this one then runs out of
    // data. (One row stands in for all, so nothing large is allocated.)
    std::vector<std::uint8_t> row(8192 * 4);
    // 2^26 pixels, half as many as above, so the allowance ends somewhere from here to just under
    // 2^27.
    const Bytes allowed = withIhdrSides(tiny, 8192, 8192);
    int calls = 0;
    runtime::posix::MemorySource source(allowed);
    const DecodeResult r =
        runtime::posix::decodePicture(source, [&](int, int, int) -> RasterTarget {
            ++calls;
            return {row.data(), 0};
        });
    EXPECT_EQ(r.status, DecodeStatus::kNotAPicture) << r.message;
    // One call shows that the size was accepted and a target asked for before the data ran out; a
    // refusal by size would leave the count at 0.
    EXPECT_EQ(calls, 1);
}

TEST(DecodePng, TrailingBytesAfterTheEndAreIgnored) {
    const Rgb source = fixtures::gradient(5, 4, 2);
    Bytes png = fixtures::encodePng(source);
    // These bytes form no valid chunk, so reading on after IEND would turn a good picture into an
    // error.
    png.insert(png.end(), 64, 0x5A);
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(png)), "");
}

}  // namespace
