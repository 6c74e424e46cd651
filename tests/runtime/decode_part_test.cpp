// Decoding only the top-left part of a PNG, GIF or BMP: the part decoded
// alone is the whole picture's top-left corner, bit for bit, for every form
// of each format at sizes around the canvas; damage anywhere outside the part
// still refuses the file; a picture far larger than memory whose part fits
// is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "base/bmp_layout.h"
#include "tests/support/bmp_forms.h"
#include "tests/support/bytes.h"
#include "tests/support/decoding.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"
#include "tests/support/plain_pictures.h"

namespace bmp = hueframe::base::bmp;
namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using namespace runtime::posix;

// The part a run shows.
constexpr Region kCanvas{629, 561};

struct Size {
    int width;
    int height;
};
// Narrower and wider, shorter and taller than the canvas, and exactly it.
constexpr Size kAround[] = {{600, 540}, {629, 561}, {630, 562}, {660, 580},
                            {600, 580}, {660, 540}, {637, 569}, {628, 560}};
constexpr std::size_t kAroundCount = sizeof kAround / sizeof kAround[0];

// Two sizes for the n-th case: just inside or just outside the canvas, and
// one that moves on with n, so that the table meets every size many times.
std::vector<Size> sizesFor(std::size_t n) {
    return {n % 2 == 0 ? Size{628, 560} : Size{630, 562}, kAround[(n / 2) % kAroundCount]};
}

Decoded decodePart(const Bytes& bytes, Region region, bool bottomUp = false,
                   const MemoryBudget& budget = {}) {
    return fixtures::decode(bytes, bottomUp, budget, region);
}

// The regions each file is cut to besides the canvas: a pixel, a part that
// crosses interlacing's blocks unevenly, and a band narrower than a row.
constexpr Region kOtherRegions[] = {{1, 1}, {13, 9}, {3, 700}, {700, 2}};

// Decodes the file whole, then each part alone: every part is the whole's
// top-left corner.
void expectPartsAreCornersOfTheWhole(const Bytes& file, bool bottomUp) {
    const Rgb whole = fixtures::pixelsOf(decodePart(file, Region{}, bottomUp));
    ASSERT_GT(whole.width, 0);
    std::vector<Region> regions = {kCanvas};
    regions.insert(regions.end(), std::begin(kOtherRegions), std::end(kOtherRegions));
    for (const Region& region : regions) {
        SCOPED_TRACE("part " + std::to_string(region.width) + " x " +
                     std::to_string(region.height));
        const Rgb part = fixtures::pixelsOf(decodePart(file, region, !bottomUp));
        EXPECT_EQ(
            fixtures::firstDifference(fixtures::topLeft(whole, region.width, region.height), part),
            "");
    }
}

std::string sizeName(const Size& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

// ---------------------------------------------------------------------------
// PNG

TEST(DecodePart, PngPartsAreTheCornerOfTheWholePicture) {
    std::size_t n = 0;
    for (const fixtures::PngKind& kind : fixtures::pngKinds()) {
        for (const bool interlaced : {false, true}) {
            for (const Size& size : sizesFor(n++)) {
                SCOPED_TRACE(fixtures::pngKindName(kind) + (interlaced ? ", interlaced, " : ", ") +
                             sizeName(size));
                const Bytes png = fixtures::encodePngImage(
                    fixtures::pngPictureOf(kind, size.width, size.height, interlaced));
                expectPartsAreCornersOfTheWhole(png, n % 2 == 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// GIF

struct GifCase {
    const char* name;
    GifImage image;
};

std::vector<GifCase> gifCases(Size screen, bool interlaced) {
    const int w = screen.width;
    const int h = screen.height;
    std::vector<GifCase> cases;
    GifImage base;
    base.screenWidth = w;
    base.screenHeight = h;
    base.globalColours = fixtures::gifColours(256, 1);

    GifImage full = base;
    full.frames.push_back(fixtures::gifFrameOf(0, 0, w, h, 256, 1));
    cases.push_back({"one frame over the screen", full});

    // Past the screen's right and bottom edges, with its own map and a
    // transparent index: what lies off the screen is cut away.
    GifImage clipped = base;
    clipped.frames.push_back(fixtures::gifFrameOf(13, 7, w, h, 64, 2));
    clipped.frames.back().localColours = fixtures::gifColours(64, 9);
    clipped.frames.back().transparentIndex = 5;
    cases.push_back({"a frame clipped by the screen, transparent", clipped});

    GifImage small = base;
    small.frames.push_back(fixtures::gifFrameOf(100, 50, 40, 30, 256, 3));
    cases.push_back({"a small frame inside the part", small});

    GifImage right = base;
    right.frames.push_back(fixtures::gifFrameOf(std::min(w - 1, 640), 10, 30, 40, 256, 4));
    cases.push_back({"a frame at the part's right edge or past it", right});

    GifImage below = base;
    below.frames.push_back(fixtures::gifFrameOf(20, std::min(h - 1, 565), 100, 30, 256, 5));
    cases.push_back({"a frame at the part's bottom edge or below it", below});

    GifImage several = base;
    several.frames.push_back(fixtures::gifFrameOf(3, 2, w - 10, h - 5, 256, 6));
    several.frames.back().transparentIndex = 0;
    several.frames.push_back(fixtures::gifFrameOf(0, 0, w, h, 256, 7));
    several.frames.push_back(fixtures::gifFrameOf(50, 60, 70, 80, 256, 8));
    cases.push_back({"several frames, the first one shown", several});

    for (GifCase& c : cases)
        for (GifFrame& f : c.image.frames) f.interlaced = interlaced;
    return cases;
}

TEST(DecodePart, GifPartsAreTheCornerOfTheWholePicture) {
    std::size_t n = 0;
    for (const bool interlaced : {false, true}) {
        for (const Size& size : sizesFor(n++)) {
            for (const GifCase& c : gifCases(size, interlaced)) {
                SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced, " : ", ") +
                             sizeName(size));
                expectPartsAreCornersOfTheWhole(fixtures::encodeGifImage(c.image), n % 2 == 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// BMP

Rgb bmpPicture(int bitsPerPixel, Size size, unsigned seed) {
    if (bitsPerPixel > 8) return fixtures::gradient(size.width, size.height, seed);
    const int colours = bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : 256;
    return fixtures::fewColours(size.width, size.height, colours, seed);
}

std::vector<std::uint32_t> pixelValues(Size size, std::uint32_t mask, unsigned seed) {
    std::vector<std::uint32_t> values;
    values.reserve(static_cast<std::size_t>(size.width) * size.height);
    for (int i = 0; i < size.width * size.height; ++i)
        values.push_back(mix(static_cast<std::uint32_t>(i) + seed) & mask);
    return values;
}

std::vector<std::uint8_t> indicesOf(Size size, int colours, unsigned seed) {
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            // Runs of a few pixels, with single ones between them.
            indices.push_back(static_cast<std::uint8_t>(
                (x / 5 + y +
                 (mix(static_cast<std::uint32_t>(y * size.width + x) + seed) % 9 == 0 ? 3 : 0)) %
                colours));
    return indices;
}

// An RLE stream that moves about: per row a run, a move across the part's
// right edge, an absolute run, an end of line; every seventh row skipped by
// a move up; it ends early, leaving the top rows black.
Bytes wanderingRle(int bitsPerPixel, Size size) {
    fixtures::RleStream s(bitsPerPixel);
    const int colours = bitsPerPixel == 8 ? 256 : 16;
    for (int row = 0; row < size.height - 3; ++row) {
        if (row % 7 == 6) {
            s.delta(0, 1);
            continue;
        }
        s.run(200, static_cast<std::uint8_t>(row % colours),
              static_cast<std::uint8_t>((row + 1) % colours));
        s.delta(size.width - 200 - 120, 0);
        constexpr int kLiteral = 37;
        std::vector<std::uint8_t> literal;
        literal.reserve(kLiteral);
        for (int i = 0; i < kLiteral; ++i)
            literal.push_back(static_cast<std::uint8_t>((row * 3 + i) % colours));
        s.absolute(literal);
        s.endOfLine();
    }
    s.endOfBitmap();
    return s.data();
}

struct BmpCase {
    std::string name;
    Bytes file;
};

std::vector<BmpCase> bmpCases(Size size, unsigned seed) {
    std::vector<BmpCase> cases;
    for (const int bits : {1, 4, 8, 24, 32})
        for (const bool topDown : {false, true}) {
            BmpOptions options;
            options.bitsPerPixel = bits;
            options.topDown = topDown;
            cases.push_back({std::to_string(bits) + " bits" + (topDown ? ", top-down" : ""),
                             fixtures::encodeBmp(bmpPicture(bits, size, seed), options)});
        }
    BmpOptions core;
    core.headerSize = static_cast<int>(bmp::kCoreHeaderSize);
    core.bitsPerPixel = 8;
    cases.push_back({"8 bits, core header", fixtures::encodeBmp(bmpPicture(8, size, seed), core)});
    BmpOptions fewer;
    fewer.bitsPerPixel = 8;
    fewer.topDown = true;
    cases.push_back(
        {"8 bits, 40 colours",
         fixtures::encodeBmp(fixtures::fewColours(size.width, size.height, 40, seed), fewer)});

    auto packed = [&](int bits, std::uint32_t compression, std::vector<std::uint32_t> masks,
                      bool topDown, std::uint32_t valueMask) {
        BmpForm form;
        form.width = size.width;
        form.height = size.height;
        form.topDown = topDown;
        form.bitsPerPixel = bits;
        form.compression = compression;
        std::copy(masks.begin(), masks.end(), form.masks);
        form.pixelData = fixtures::packedRows(pixelValues(size, valueMask, seed), size.width,
                                              size.height, bits, topDown);
        return fixtures::encodeBmpForm(form);
    };
    cases.push_back({"16 bits 5-5-5", packed(16, fixtures::kBmpRgb, {}, false, 0x7FFF)});
    cases.push_back({"16 bits 5-6-5 bit fields, top-down",
                     packed(16, fixtures::kBmpBitfields, {0xF800, 0x07E0, 0x001F}, true, 0xFFFF)});
    cases.push_back(
        {"32 bits, standard bit fields",
         packed(32, fixtures::kBmpBitfields, {0xFF0000, 0x00FF00, 0x0000FF}, false, 0xFFFFFFFF)});
    cases.push_back({"32 bits, 10-bit fields, top-down",
                     packed(32, fixtures::kBmpBitfields, {0x3FF00000, 0x000FFC00, 0x000003FF}, true,
                            0xFFFFFFFF)});

    for (const int bits : {4, 8}) {
        const int colours = bits == 4 ? 16 : 256;
        BmpForm form;
        form.width = size.width;
        form.height = size.height;
        form.bitsPerPixel = bits;
        form.compression = bits == 4 ? fixtures::kBmpRle4 : fixtures::kBmpRle8;
        form.palette = fixtures::gifColours(colours, seed);
        form.pixelData =
            fixtures::rleEncode(indicesOf(size, colours, seed), size.width, size.height, bits);
        cases.push_back({"RLE" + std::to_string(bits), fixtures::encodeBmpForm(form)});
        form.pixelData = wanderingRle(bits, size);
        cases.push_back({"RLE" + std::to_string(bits) + " with moves, ends of line, an early end",
                         fixtures::encodeBmpForm(form)});
    }
    return cases;
}

TEST(DecodePart, BmpPartsAreTheCornerOfTheWholePicture) {
    std::size_t n = 0;
    for (const Size& size : {Size{628, 560}, Size{630, 562}, Size{600, 580}, Size{660, 540}}) {
        for (const BmpCase& c : bmpCases(size, static_cast<unsigned>(n))) {
            SCOPED_TRACE(c.name + ", " + sizeName(size));
            expectPartsAreCornersOfTheWhole(c.file, ++n % 2 == 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Damage outside the part

struct Damaged {
    std::string name;
    Bytes file;
};

// A picture larger than the canvas both ways: its last rows and columns lie
// outside the part.
constexpr Size kLarge{700, 620};

// For pictures of one sample a pixel.
void setSample(PngImage& image, int x, int y, std::uint16_t to) {
    image.samples.at(static_cast<std::size_t>(y) * image.width + x) = to;
}

std::vector<Damaged> damagedPngs() {
    std::vector<Damaged> cases;
    for (const bool interlaced : {false, true}) {
        const std::string how = interlaced ? ", interlaced" : "";
        const Bytes png = fixtures::encodePngImage(fixtures::pngPictureOf(
            {fixtures::kPngRgb, 8, false}, kLarge.width, kLarge.height, interlaced));
        const fixtures::PngChunk lastIdat = fixtures::findPngChunk(png, "IDAT", true);
        const fixtures::PngChunk iend = fixtures::findPngChunk(png, "IEND");

        cases.push_back({"cut inside the last IDAT" + how,
                         fixtures::truncated(png, lastIdat.dataAt() + lastIdat.length / 2)});
        cases.push_back({"cut before IEND" + how, fixtures::truncated(png, iend.offset)});
        cases.push_back({"bad CRC in IEND" + how, fixtures::withPngCrcBroken(png, "IEND")});
        cases.push_back(
            {"bad CRC in the last IDAT" + how, fixtures::withPngCrcBroken(png, "IDAT", true)});
        Bytes adler = png;
        adler[lastIdat.crcAt() - 1] ^= 0x01;
        fixtures::fixPngCrc(adler, lastIdat);
        cases.push_back({"a wrong zlib check value, CRC good" + how, adler});
        Bytes text = fixtures::makePngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});
        text.back() ^= 0x55;
        cases.push_back({"bad CRC in a chunk after the image" + how,
                         fixtures::withChunkBefore(png, "IEND", text)});

        // A palette one colour short of the last index, which only pixels
        // outside the part use: right of it, and below it (in interlacing's
        // last pass, odd rows).
        PngImage paletted = fixtures::pngPictureOf({fixtures::kPngPalette, 8, true}, kLarge.width,
                                                   kLarge.height, interlaced);
        const auto entries = static_cast<std::uint16_t>(paletted.palette.size());
        for (std::uint16_t& s : paletted.samples) s = static_cast<std::uint16_t>(s % (entries - 1));
        PngImage rightOf = paletted;
        setSample(rightOf, 650, 10, static_cast<std::uint16_t>(entries - 1));
        cases.push_back(
            {"a palette index past the palette, right of the part" + how,
             fixtures::withPaletteCutTo(fixtures::encodePngImage(rightOf), entries - 1)});
        PngImage below = paletted;
        setSample(below, 11, 601, static_cast<std::uint16_t>(entries - 1));
        cases.push_back({"a palette index past the palette, below the part" + how,
                         fixtures::withPaletteCutTo(fixtures::encodePngImage(below), entries - 1)});
    }

    fixtures::PlainPng plain;
    plain.width = kLarge.width;
    plain.height = kLarge.height;
    plain.samples.resize(static_cast<std::size_t>(plain.width) * plain.height * 4, 0x80);
    // Fewer rows than the header says: the data ends 20 rows early.
    fixtures::PlainPng shorter = plain;
    shorter.height = kLarge.height - 20;
    shorter.samples.resize(static_cast<std::size_t>(shorter.width) * shorter.height * 4);
    cases.push_back({"image data for fewer rows than the header's",
                     fixtures::withIhdrSides(fixtures::plainPng(shorter),
                                             static_cast<std::uint32_t>(kLarge.width),
                                             static_cast<std::uint32_t>(kLarge.height))});
    return cases;
}

std::vector<Damaged> damagedGifs() {
    std::vector<Damaged> cases;
    for (const bool interlaced : {false, true}) {
        const std::string how = interlaced ? ", interlaced" : "";
        GifImage image;
        image.screenWidth = kLarge.width;
        image.screenHeight = kLarge.height;
        image.globalColours = fixtures::gifColours(256, 2);
        image.frames.push_back(fixtures::gifFrameOf(0, 0, kLarge.width, kLarge.height, 128, 3));
        image.frames.back().interlaced = interlaced;
        const Bytes gif = fixtures::encodeGifImage(image);
        const fixtures::GifImageData data = fixtures::gifFirstImageData(gif);

        cases.push_back(
            {"cut inside the last data block" + how, fixtures::truncated(gif, data.lastBlock + 2)});
        cases.push_back(
            {"cut before the data's closing block" + how, fixtures::truncated(gif, data.end - 1)});
        // The last block's length made 0: the data ends before its last codes.
        Bytes early = gif;
        early[data.lastBlock] = 0;
        cases.push_back({"the data ending a block early" + how, early});

        // Indices up to 127 on a table declared to hold 128 (7 bits), but for
        // one pixel outside the part.
        for (const Size& at : {Size{650, 10}, Size{11, 601}}) {
            GifImage bad = image;
            bad.frames.back().indices.at(static_cast<std::size_t>(at.height) * kLarge.width +
                                         at.width) = 200;
            cases.push_back({"a colour index past the map at " + sizeName(at) + how,
                             fixtures::withGifGlobalTableBits(fixtures::encodeGifImage(bad), 6)});
        }
        // A frame wider than the screen: its columns off the screen are checked.
        GifImage wide = image;
        wide.frames.back().indices.at(static_cast<std::size_t>(5) * kLarge.width + 690) = 200;
        cases.push_back(
            {"a colour index past the map off the screen" + how,
             fixtures::withGifScreen(
                 fixtures::withGifGlobalTableBits(fixtures::encodeGifImage(wide), 6), 680, 620)});
    }
    return cases;
}

std::vector<Damaged> damagedBmps() {
    std::vector<Damaged> cases;
    // 40 colours: indices past them are refused.
    const Rgb picture = fixtures::fewColours(kLarge.width, kLarge.height, 40, 4);
    for (const bool topDown : {false, true}) {
        const std::string how = topDown ? ", top-down" : ", bottom-up";
        BmpOptions options;
        options.bitsPerPixel = 8;
        options.topDown = topDown;
        const Bytes bmp = fixtures::encodeBmp(picture, options);
        const std::uint32_t pixels = fixtures::little32(bmp, bmp::kPixelOffsetAt);
        const std::size_t stride = bmp::rowBytes(kLarge.width, 8);
        for (const Size& at : {Size{650, 10}, Size{11, 601}, Size{699, 619}}) {
            Bytes bad = bmp;
            const int fileRow = topDown ? at.height : kLarge.height - 1 - at.height;
            bad.at(pixels + static_cast<std::size_t>(fileRow) * stride + at.width) = 41;
            cases.push_back({"a palette index past the palette at " + sizeName(at) + how, bad});
        }
        cases.push_back({"the last row cut short" + how, Bytes(bmp.begin(), bmp.end() - 1)});
    }

    // 4 bits with 12 colours: the index past them in the high or low half.
    BmpOptions four;
    four.bitsPerPixel = 4;
    const Bytes bmp4 =
        fixtures::encodeBmp(fixtures::fewColours(kLarge.width, kLarge.height, 12, 5), four);
    Bytes bad4 = bmp4;
    const std::size_t stride4 = bmp::rowBytes(kLarge.width, 4);
    bad4.at(fixtures::little32(bmp4, bmp::kPixelOffsetAt) +
            static_cast<std::size_t>(kLarge.height - 1 - 3) * stride4 + 640 / 2) = 0x0E;
    cases.push_back({"a 4-bit index past the palette right of the part", bad4});

    // RLE: the stream's first rows are the picture's bottom rows.
    const int colours = 30;
    const std::vector<std::uint8_t> indices = indicesOf(kLarge, colours, 6);
    auto rle = [&](int bits, const Bytes& stream) {
        BmpForm form;
        form.width = kLarge.width;
        form.height = kLarge.height;
        form.bitsPerPixel = bits;
        form.compression = bits == 4 ? fixtures::kBmpRle4 : fixtures::kBmpRle8;
        form.palette = fixtures::gifColours(bits == 4 ? 12 : colours, 6);
        form.pixelData = stream;
        return fixtures::encodeBmpForm(form);
    };
    for (const int bits : {4, 8}) {
        const std::string name = "RLE" + std::to_string(bits) + ": ";
        std::vector<std::uint8_t> within = indices;
        for (std::uint8_t& i : within)
            i = static_cast<std::uint8_t>(i % (bits == 4 ? 12 : colours));
        const Bytes sound = fixtures::rleEncode(within, kLarge.width, kLarge.height, bits);
        cases.push_back(
            {name + "no end of the bitmap", rle(bits, Bytes(sound.begin(), sound.end() - 2))});
        cases.push_back(
            {name + "cut in its last run", rle(bits, Bytes(sound.begin(), sound.end() - 3))});

        fixtures::RleStream first(bits);
        first.run(100, 1).run(255, 2).run(255, 3);  // 610 of the bottom row's 700
        cases.push_back({name + "a run past the bottom row's end",
                         rle(bits, fixtures::RleStream(first).run(100, 4).endOfBitmap().data())});
        cases.push_back({name + "a move past the picture's right edge",
                         rle(bits, fixtures::RleStream(first).delta(91, 0).endOfBitmap().data())});
        cases.push_back(
            {name + "a move past the picture's top", rle(bits, fixtures::RleStream(first)
                                                                   .delta(0, 255)
                                                                   .delta(0, 255)
                                                                   .delta(0, 255)
                                                                   .endOfBitmap()
                                                                   .data())});
        const auto past = static_cast<std::uint8_t>(bits == 4 ? 13 : colours + 1);
        cases.push_back({name + "an index past the palette in the bottom row",
                         rle(bits, fixtures::RleStream(first).run(2, past).endOfBitmap().data())});
        std::vector<std::uint8_t> farRight = within;
        farRight.at(static_cast<std::size_t>(20) * kLarge.width + 680) = past;
        cases.push_back(
            {name + "an index past the palette right of the part",
             rle(bits, fixtures::rleEncode(farRight, kLarge.width, kLarge.height, bits))});
    }
    return cases;
}

// Each damaged file is refused, as the whole picture and as the canvas's part.
void expectRefusedBothWays(const std::vector<Damaged>& cases) {
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded whole = decodePart(c.file, Region{});
        const Decoded part = decodePart(c.file, kCanvas);
        EXPECT_EQ(whole.result.status, DecodeStatus::kNotAPicture) << whole.result.message;
        EXPECT_EQ(part.result.status, DecodeStatus::kNotAPicture) << part.result.message;
        EXPECT_EQ(part.result.message, whole.result.message);
    }
}

TEST(DecodePart, DamageOutsideThePartRefusesAPng) { expectRefusedBothWays(damagedPngs()); }
TEST(DecodePart, DamageOutsideThePartRefusesAGif) { expectRefusedBothWays(damagedGifs()); }
TEST(DecodePart, DamageOutsideThePartRefusesABmp) { expectRefusedBothWays(damagedBmps()); }

// ---------------------------------------------------------------------------
// Pictures far larger than memory

// Beside the part, two 24-bit copies of it, as a run makes them.
std::uint64_t copies(std::uint64_t width, std::uint64_t height) {
    return 2 * ((width * 3 + 3) / 4 * 4) * height;
}

// The 1-bit stripes as a BMP, bottom-up: the part's rows are the file's last.
Bytes stripedBmp(int width, int height) {
    BmpForm form;
    form.width = width;
    form.height = height;
    form.bitsPerPixel = 1;
    form.palette = {0x000000, 0xFFFFFF};
    const Rgb band = fixtures::stripes(width, 10);
    const std::size_t stride = bmp::rowBytes(static_cast<std::uint64_t>(width), 1);
    form.pixelData.assign(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row =
            form.pixelData.data() + stride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x)
            if (band.at(x, y % 10)[0] != 0)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    return fixtures::encodeBmpForm(form);
}

// 30000 x 20000 needs 2.4 GB as a whole 32-bit picture, beyond any bitmap;
// its part and a few of its rows need a few megabytes.
TEST(DecodePart, AHugePictureWhosePartAndRowsFitIsDecoded) {
    constexpr int kWidth = 30000;
    constexpr int kHeight = 20000;
    // Past 2^26 pixels a PNG needs a byte of file per 64: a private chunk
    // before the end makes up what the stripes' deflated rows lack.
    Bytes striped = fixtures::encodeStripedPng(kWidth, kHeight);
    const std::uint64_t most = std::uint64_t{kWidth} * kHeight / 64;
    striped = fixtures::withChunkBefore(
        striped, "IEND", fixtures::makePngChunk("prVt", Bytes(static_cast<std::size_t>(most), 0)));
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"PNG", striped}, {"BMP", stripedBmp(kWidth, kHeight)}};
    const MemoryBudget budget{std::uint64_t{16} << 20, copies, {}, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb part = fixtures::pixelsOf(decodePart(c.file, kCanvas, false, budget));
        EXPECT_EQ(fixtures::firstDifference(fixtures::stripes(kCanvas.width, kCanvas.height), part),
                  "");
        const Decoded whole = decodePart(c.file, Region{}, false, budget);
        EXPECT_EQ(whole.result.status, DecodeStatus::kTooLarge) << whole.result.message;
        EXPECT_EQ(whole.allocations, 0);
    }
}

// The rows a decoder holds count against the memory as well as the part: a
// picture a hundred thousand pixels wide fits only with room for them.
TEST(DecodePart, TheRowsADecoderHoldsCountAgainstTheMemory) {
    constexpr int kWidth = 100000;
    constexpr int kHeight = 600;
    const std::uint64_t part = 4 * std::uint64_t{kCanvas.width} * kCanvas.height +
                               copies(static_cast<std::uint64_t>(kCanvas.width),
                                      static_cast<std::uint64_t>(kCanvas.height));
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"PNG", fixtures::encodeStripedPng(kWidth, kHeight)},
                 {"BMP", stripedBmp(kWidth, kHeight)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Less than one row of the picture's width at a bit a pixel.
        const Decoded tight =
            decodePart(c.file, kCanvas, false, MemoryBudget{part + kWidth / 8 - 1, copies, {}, 0});
        EXPECT_EQ(tight.result.status, DecodeStatus::kTooLarge) << tight.result.message;
        EXPECT_EQ(tight.allocations, 0);
        // A few rows at 4 bytes a pixel, and the inflate window.
        const Decoded roomy = decodePart(
            c.file, kCanvas, false, MemoryBudget{part + 16 * kWidth + (64 << 10), copies, {}, 0});
        EXPECT_EQ(fixtures::firstDifference(fixtures::stripes(kCanvas.width, kCanvas.height),
                                            fixtures::pixelsOf(roomy)),
                  "");
    }
}

}  // namespace
