// GIF decoding: the first image on a white canvas of the screen's size,
// checked against a per-pixel compositor; damaged and hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/bytes.h"
#include "tests/support/decoding.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using runtime::posix::DecodeStatus;

// The oracle: a white screen with the first frame drawn on it, clipped, its
// transparent index left white.
Rgb composite(const GifImage& image) {
    // The canvas starts out white, so clipped and transparent pixels need no drawing: skipping
    // them leaves the right colour. A frame wholly off the screen therefore gives a plain white
    // picture.
    Rgb canvas = fixtures::solid(image.screenWidth, image.screenHeight, 255, 255, 255);
    const GifFrame& f = image.frames.front();
    // A local map replaces the global one entirely; the two are never mixed. An empty one means
    // the frame has none.
    const std::vector<std::uint32_t>& map =
        f.localColours.empty() ? image.globalColours : f.localColours;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const int sx = f.left + x;
            const int sy = f.top + y;
            // Indices are stored row by row across the whole frame, clipped parts included, so the
            // stride is the frame's width and not the screen's. The cast widens y before the
            // multiplication.
            const int index = f.indices[static_cast<std::size_t>(y) * f.width + x];
            // Only the right and bottom edges are tested, because the frames in these tests never
            // start left of or above the screen.
            if (sx >= image.screenWidth || sy >= image.screenHeight || index == f.transparentIndex)
                continue;
            // The lookup comes after the transparency test, so a transparent index needs no entry
            // in the map. at() throws if a fixture uses an index its map lacks, instead of reading
            // past the end.
            const std::uint32_t c = map.at(static_cast<std::size_t>(index));
            std::uint8_t* p = canvas.at(sx, sy);
            // Colours are packed with red in the high byte: 0x102030 becomes 0x10, 0x20, 0x30.
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
        }
    }
    return canvas;
}

struct Size {
    int width;
    int height;
};
// The heights matter for interlacing, whose four passes start at rows 0, 4, 2 and 1 with steps of
// 8, 8, 4 and 2. With one row only the first pass has anything; with 5 rows the first three have
// one row each; 9 and 17 end just after a multiple of 8.
constexpr Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {33, 17}};

TEST(DecodeGif, PicturesRoundTripExactly) {
    bool bottomUp = false;
    // The count is a ceiling for the small sizes: a 1 x 1 picture shows one colour whatever is
    // asked for.
    for (int count : {2, 16, 256}) {
        for (bool interlaced : {false, true}) {
            for (const Size& s : kSizes) {
                SCOPED_TRACE(std::to_string(count) + " colours" +
                             (interlaced ? ", interlaced, " : ", ") + std::to_string(s.width) +
                             " x " + std::to_string(s.height));
                const Rgb source = fixtures::fewColours(s.width, s.height, count, 4);
                // The row order flips with each case. As the number of sizes is odd, a size
                // decoded bottom-up when sequential comes top-down when interlaced: 1 x 1 gets
                // true, then false. With an even number of sizes, each would be tied to one order.
                bottomUp = !bottomUp;
                const Rgb actual = decodeOk(fixtures::encodeGif(source, -1, interlaced), bottomUp);
                EXPECT_EQ(fixtures::firstDifference(source, actual), "");
            }
        }
    }
}

// The expected picture is built from the source's own colour numbering, so this test relies on
// encodeGif numbering the colours in the order distinctColours lists them.
TEST(DecodeGif, TheTransparentIndexShowsWhite) {
    const Rgb source = fixtures::fewColours(12, 9, 4, 2);
    const std::vector<std::uint32_t> palette = fixtures::distinctColours(source);
    // At least indices 0, 1 and 2 must exist, so that the transparent one has a visible neighbour
    // on both sides and an off-by-one in the index would show.
    ASSERT_GE(palette.size(), 3u);
    Rgb expected = source;
    const std::vector<std::uint8_t> indices = fixtures::indicesIn(source, palette);
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (indices[i] == 1) std::fill_n(&expected.pixels[3 * i], 3, std::uint8_t{255});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "sequential");
        // The 1 is the transparent index, the same one painted white in the expected picture.
        EXPECT_EQ(fixtures::firstDifference(expected,
                                            decodeOk(fixtures::encodeGif(source, 1, interlaced))),
                  "");
    }
}

TEST(DecodeGif, FramesAreDrawnAtTheirPlaceWithTheirMapAndClipped) {
    struct Case {
        const char* name;
        int screenWidth, screenHeight;
        GifFrame frame;
        bool localMap;
    };
    // gifFrameOf takes left, top, width, height and the number of colours. The clipped frame spans
    // columns 5 to 12 of a screen 10 wide and rows 3 to 7 of one 6 high; the one off the screen
    // starts at column 12 of 10.
    std::vector<Case> cases = {
        {"inside, global map", 20, 12, fixtures::gifFrameOf(3, 4, 7, 5, 8, 1), false},
        {"inside, local map", 20, 12, fixtures::gifFrameOf(3, 4, 7, 5, 8, 2), true},
        {"interlaced at an offset", 20, 30, fixtures::gifFrameOf(2, 3, 9, 21, 8, 3), false},
        {"past the right and bottom edges", 10, 6, fixtures::gifFrameOf(5, 3, 8, 5, 8, 4), false},
        {"interlaced past the bottom", 10, 6, fixtures::gifFrameOf(1, 2, 6, 11, 8, 5), true},
        {"entirely off the screen", 10, 6, fixtures::gifFrameOf(12, 1, 3, 3, 8, 6), false},
        {"transparent index, local map", 9, 9, fixtures::gifFrameOf(1, 1, 7, 7, 4, 7), true},
    };
    // These flags are set by position in the table above, so a case inserted before one of them
    // shifts its flag onto the wrong frame.
    cases[2].frame.interlaced = true;
    // Rows 0 to 3 of this frame's 11 are visible. The first pass goes from row 0 to row 8, already
    // below the screen, while rows 1 to 3 come in later passes: a decoder that stopped at the
    // first hidden row would lose them.
    cases[4].frame.interlaced = true;
    cases[6].frame.transparentIndex = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifImage image;
        image.screenWidth = c.screenWidth;
        image.screenHeight = c.screenHeight;
        image.globalColours = fixtures::gifColours(8, 10);
        image.frames.push_back(c.frame);
        // The global map stays in the file, so the decoder has to prefer the local one rather than
        // take whichever it finds.
        if (c.localMap) image.frames.back().localColours = fixtures::gifColours(8, 20);
        EXPECT_EQ(
            fixtures::firstDifference(composite(image), decodeOk(fixtures::encodeGifImage(image))),
            "");
    }
}

TEST(DecodeGif, OnlyTheFirstImageIsReadAndNothingAfterIt) {
    GifImage image;
    image.screenWidth = 16;
    image.screenHeight = 8;
    image.globalColours = fixtures::gifColours(4, 3);
    image.frames.push_back(fixtures::gifFrameOf(2, 1, 10, 5, 4, 1));
    // This frame covers the whole screen, while the first leaves a white margin around columns 2
    // to 11 and rows 1 to 5. Anything drawn from the second would show there.
    GifFrame second = fixtures::gifFrameOf(0, 0, 16, 8, 4, 2);
    second.transparentIndex = 0;  // its control block must not reach the first
    image.frames.push_back(second);
    const Bytes gif = fixtures::encodeGifImage(image);
    const Rgb expected = composite(image);
    EXPECT_EQ(fixtures::firstDifference(expected, decodeOk(gif)), "");

    // The second frame cut short, and the trailer missing: the first image
    // is complete, and what follows is never read.
    GifImage single = image;
    single.frames.pop_back();
    // Less the one-byte trailer, the length of the single-frame file is the offset at which the
    // second frame's blocks begin in the longer file. This holds because both encodings start with
    // the same bytes.
    const std::size_t firstEnd = fixtures::encodeGifImage(single).size() - 1;
    for (std::size_t size : {firstEnd, firstEnd + 5, gif.size() - 20}) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        EXPECT_EQ(fixtures::firstDifference(
                      expected, decodeOk(Bytes(gif.begin(),
                                               gif.begin() + static_cast<std::ptrdiff_t>(size)))),
                  "");
    }
}

TEST(DecodeGif, ExtensionsBeforeTheImageAreSkipped) {
    const Rgb source = fixtures::fewColours(6, 4, 4, 9);
    Bytes gif = fixtures::encodeGif(source);
    // Inserting at the descriptor puts the extensions after the global colour map, where records
    // may start.
    const std::size_t at = gifFirstImageDescriptor(gif);
    // An extension is a label followed by blocks, each led by its length, until a length of 0. The
    // skipping has to follow the lengths: the last block here has 3 bytes, 1, 0 and 0, whose zeros
    // are data, and only the 0 after them ends the extension.
    const Bytes extensions = {
        kGifExtensionIntroducer,
        0xFE,
        3,
        'a',
        'b',
        'c',
        2,
        'd',
        'e',
        0,  // comment, two blocks
        kGifExtensionIntroducer,
        0xFF,
        11,
        'N',
        'E',
        'T',
        'S',
        'C',
        'A',
        'P',
        'E',
        '2',
        '.',
        '0',
        3,
        1,
        0,
        0,
        0,  // application: loop forever
    };
    gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(at), extensions.begin(), extensions.end());
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(gif)), "");
}

// ---------------------------------------------------------------------------
// Malformed files

std::vector<Malformed> malformedFiles() {
    GifImage wide;
    wide.screenWidth = 12;
    wide.screenHeight = 5;
    wide.globalColours = fixtures::gifColours(256, 1);
    wide.frames.push_back(fixtures::gifFrameOf(0, 0, 12, 5, 4, 0));
    // Pixel 17 is column 5 of row 1. Index 200 is valid in the 256-colour map, so the base file is
    // sound until a case below spoils it.
    wide.frames.back().indices[17] = 200;
    const Bytes base = fixtures::encodeGifImage(wide);

    std::vector<Malformed> cases;
    const auto notAPicture = DecodeStatus::kNotAPicture;
    cases.push_back({"index beyond the map", fixtures::withGifGlobalTableBits(base, 1), notAPicture,
                     "GIF: colour index out of range"});
    // Past the screen's right edge, where nothing is drawn: still checked.
    GifImage offScreen = wide;
    // Pixel 17 gets a low index again, so that the only one out of range is at column 10 of row 2,
    // which the screen narrowed to 8 columns hides.
    offScreen.frames.back().indices[17] = 1;
    offScreen.frames.back().indices[2 * 12 + 10] = 200;
    cases.push_back(
        {"index beyond the map, off the screen",
         fixtures::withGifScreen(
             fixtures::withGifGlobalTableBits(fixtures::encodeGifImage(offScreen), 1), 8, 5),
         notAPicture, "GIF: colour index out of range"});
    cases.push_back(
        {"no colour map at all", withoutGifGlobalTable(base), notAPicture, "GIF: no colour map"});
    // These are the largest sides the 16-bit fields can hold. Their product, 4,294,836,225, does
    // not fit a signed 32-bit integer, so the size check has to compute in a wider type.
    cases.push_back({"65535 x 65535", fixtures::withGifScreen(base, 65535, 65535),
                     DecodeStatus::kTooLarge, "picture too large (65535 x 65535)"});
    cases.push_back({"40000 x 20000", fixtures::withGifScreen(base, 40000, 20000),
                     DecodeStatus::kTooLarge, "too large"});
    // Within the size limit, but the white screen alone would cost 1.6 GB.
    cases.push_back({"screen 20000 x 20000 in a tiny file",
                     fixtures::withGifScreen(base, 20000, 20000), DecodeStatus::kTooLarge,
                     "GIF: too many pixels for the file size"});
    // One side is zero at a time, so each is shown to be refused without help from the other.
    cases.push_back({"screen 0 wide", fixtures::withGifScreen(base, 0, 5), notAPicture, "empty"});
    cases.push_back({"screen 0 high", fixtures::withGifScreen(base, 12, 0), notAPicture, "empty"});

    // The file is cut where the image would start and then closed with a proper trailer, so it
    // fails for having no image and not for ending early.
    Bytes noImage = truncated(base, gifFirstImageDescriptor(base));
    noImage.push_back(';');
    cases.push_back({"no image", noImage, notAPicture, "GIF: no image"});

    cases.push_back({"frame 0 wide", withGifFrameSides(base, 0, 5), notAPicture, "GIF"});

    // 65535 x 65535 frames cost time to decode, even on a small screen.
    cases.push_back({"frame 65535 x 65535", withGifFrameSides(base, 65535, 65535),
                     DecodeStatus::kTooLarge, "picture too large (65535 x 65535)"});

    Bytes badRecord = base;
    // This overwrites the comma that opens an image descriptor. A record can start with a comma,
    // an exclamation mark or a semicolon, and 0x42 is none of them.
    badRecord[gifFirstImageDescriptor(base)] = 0x42;
    cases.push_back({"unknown record", badRecord, notAPicture, "GIF"});
    // Only the sides are sure to be refused before the rows are asked for.
    for (Malformed& m : cases) m.mayAllocate = m.status != DecodeStatus::kTooLarge;
    return cases;
}

TEST(DecodeGif, MalformedFilesFailWithTheRightStatus) { expectRefused("gif", malformedFiles()); }

TEST(DecodeGif, AHugeFrameInATinyFileIsRefusedBeforeItsRows) {
    // The screen stays 8 x 8 in both checks; only the frame's sides grow. 8192 x 8192 is 2^26
    // pixels, half of the refused size, so the allowance ends somewhere from there to below 2^27.
    const Bytes tiny = fixtures::encodeGif(fixtures::fewColours(8, 8, 4, 1));
    // 2^27 pixels of frame to decode, seen or not, from a hundred bytes.
    expectRefusedUnallocated(withGifFrameSides(tiny, 16384, 8192), DecodeStatus::kTooLarge,
                             "GIF: too many pixels for the file size (16384 x 8192)");

    // Up to the free allowance any file is tried; this one runs out of data,
    // which its codes show before the picture is allocated.
    expectRefusedUnallocated(withGifFrameSides(tiny, 8192, 8192), DecodeStatus::kNotAPicture,
                             "GIF: premature end of data");
}

// ---------------------------------------------------------------------------
// LZW codes, written by hand

struct Code {
    // The value has to fit in its bits: withCodes does not mask it, so any excess would be mixed
    // into the next code.
    int value;
    int bits;
};

// A 2 x 2 image of 4 colours (minimum code size 2: clear 4, end 5, the
// table from 6) whose data is exactly these codes.
Bytes withCodes(const std::vector<Code>& codes) {
    GifImage image;
    image.screenWidth = 2;
    image.screenHeight = 2;
    image.globalColours = fixtures::gifColours(4, 3);
    image.frames.push_back(fixtures::gifFrameOf(0, 0, 2, 2, 4, 0));
    const Bytes base = fixtures::encodeGifImage(image);
    // One separator byte, four 16-bit fields for place and size, and one byte of flags. The frame
    // has no local map, so the encoder's image data starts right after these and is replaced from
    // there.
    constexpr std::size_t kDescriptorSize = 10;
    Bytes out(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(
                                               gifFirstImageDescriptor(base) + kDescriptorSize));
    out.push_back(2);  // the minimum code size
    Bytes packed;
    std::uint32_t buffer = 0;
    int count = 0;
    for (const Code& c : codes) {
        // Codes are packed from the lowest bit up. For 4, 0 and 6 in 3 bits each, then 1 and 5 in
        // 4 bits each, the 17 bits become 0x84, 0xA3 and a last byte 0x00.
        buffer |= static_cast<std::uint32_t>(c.value) << count;
        count += c.bits;
        for (; count >= 8; count -= 8, buffer >>= 8)
            packed.push_back(static_cast<std::uint8_t>(buffer));
    }
    // Leftover bits go out as a final byte, its unused high bits zero.
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(buffer));
    // All the data goes into one block with a one-byte length, so the codes may pack to 255 bytes
    // at most.
    out.push_back(static_cast<std::uint8_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    // The zero length ends the image data; the semicolon is the file's trailer.
    out.insert(out.end(), {0, ';'});
    return out;
}

TEST(DecodeGif, EveryLzwCodeMustBeInTheTableOrTheOneAddedNext) {
    // Widths: 3 bits up to the third code read, then 4 (the table passes 8).
    const std::vector<std::uint32_t> map = fixtures::gifColours(4, 3);
    // Sound: clear, 0, then 6 (the string being added, 0 0), then 1.
    const Rgb sound = decodeOk(withCodes({{4, 3}, {0, 3}, {6, 3}, {1, 4}, {5, 4}}));
    Rgb expected(2, 2);
    // Code 0 gives the first pixel, code 6 the next two and code 1 the last.
    const int indices[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            expected.pixels[static_cast<std::size_t>(i) * 3 + c] = static_cast<std::uint8_t>(
                map[static_cast<std::size_t>(indices[i])] >> (16 - 8 * c));
    EXPECT_EQ(fixtures::firstDifference(expected, sound), "");

    struct Case {
        const char* name;
        std::vector<Code> codes;
        const char* message;
    };
    // After a clear and code 0, the next entry to be added is 6, so 7 is one too far. Directly
    // after a clear there is no previous string to extend, so even 6 is wrong. In the last case
    // codes 0 and 1 give two of the four pixels before the end code.
    const Case cases[] = {
        // giflib decodes this one into a made-up pixel and shifts the rest.
        {"a code past the one added next",
         {{4, 3}, {0, 3}, {7, 3}, {1, 4}, {5, 4}},
         "GIF: corrupt image data"},
        {"a first code that is no colour",
         {{4, 3}, {6, 3}, {0, 3}, {1, 4}, {5, 4}},
         "GIF: corrupt image data"},
        {"the end of the data before the last pixel",
         {{4, 3}, {0, 3}, {1, 3}, {5, 4}},
         "GIF: premature end of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusedUnallocated(withCodes(c.codes), DecodeStatus::kNotAPicture, c.message);
    }
}

TEST(DecodeGif, APictureThatFillsTheCodeTableRoundTrips) {
    // 256 colours over 60000 pixels: the table fills and is cleared anew.
    const Rgb source = fixtures::fewColours(300, 200, 256, 9);
    // GIF codes stop at 12 bits, or 4096 entries. The 256 colours, the clear code and the end code
    // leave 3838 for strings.
    EXPECT_EQ(fixtures::firstDifference(source, decodeOk(fixtures::encodeGif(source))), "");
}

TEST(DecodeGif, EveryTruncationWithinTheFirstImageFails) {
    for (bool interlaced : {false, true}) {
        // Transparent index 2 gives the file a control block as well, so the cuts also fall inside
        // that.
        const Bytes gif = fixtures::encodeGif(fixtures::fewColours(13, 9, 16, 3), 2, interlaced);
        // The last byte is the trailer, which the first image does not need.
        for (std::size_t size = 0; size + 1 < gif.size(); ++size) {
            // The cuts run from an empty file to one lacking just its last two bytes, the trailer
            // and the zero length that ends the image data. Without that zero the image counts as
            // incomplete, even if every pixel's code is there.
            const Decoded d = decode(fixtures::truncated(gif, size));
            ASSERT_EQ(d.result.status, DecodeStatus::kNotAPicture)
                << "cut at " << size << " of " << gif.size();
        }
    }
}

}  // namespace
