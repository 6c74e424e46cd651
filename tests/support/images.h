// Test pictures made in code, and writers / readers for them that use the
// format libraries directly, independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fixtures {

// An RGB picture, rows top-down, 3 bytes per pixel: red, green, blue.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Rgb() = default;
    Rgb(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {}
    std::uint8_t* at(int x, int y) {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    }
    const std::uint8_t* at(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

// A deterministic, photo-like picture: smooth gradients with some texture, so
// that every channel takes many values and neighbouring pixels differ.
Rgb gradient(int width, int height, unsigned seed = 1);

// One colour everywhere.
Rgb solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct JpegOptions {
    int quality = 95;
    bool progressive = false;
    bool arithmetic = false;
    int restartInterval = 0;  // in MCU rows; 0 for none
    int restartMcus = 0;      // in MCUs, when restartInterval is 0; 0 for none
    bool grayscale = false;   // one channel, from the green... no: from luma
    bool subsample420 = false;
    bool subsample422 = false;  // luma sampled 2 x 1
    bool subsample440 = false;  // luma sampled 1 x 2
    bool subsample411 = false;  // luma sampled 4 x 1
    enum class Cmyk { kNone, kCmyk, kYcck } cmyk = Cmyk::kNone;
    bool adobeMarker = true;  // with CMYK / YCCK: write the Adobe APP14 marker
    // Huffman tables made for the picture instead of the standard ones
    // (progressive files always have their own).
    bool optimizeCoding = false;
};

// Encodes with libjpeg directly. For CMYK / YCCK the picture's RGB is turned
// into inverted-or-plain CMYK as Adobe writers do (see the .cpp).
Bytes encodeJpeg(const Rgb& picture, const JpegOptions& options = {});

// The options that `set` changes from the defaults.
JpegOptions jpegOptions(void (*set)(JpegOptions&));

// A way of coding a JPEG, named for a trace.
struct JpegCoding {
    const char* name;
    JpegOptions options;
};
// Every coding that decodes to three channels: each chroma subsampling
// (iMCUs 8 to 32 pixels wide, 8 or 16 high), another quality, optimised
// tables, progressive and arithmetic coding, restarts on and off MCU-row
// edges, greyscale.
const std::vector<JpegCoding>& jpegCodings();
// The four-colour codings, CMYK and YCCK.
const std::vector<JpegCoding>& fourColourJpegCodings();

// Decodes with libjpeg directly, into RGB (greyscale expanded to three equal
// channels). Throws std::runtime_error on any error or warning.
Rgb decodeJpeg(const Bytes& jpeg);

// Encodes with libpng directly: 8-bit RGB, or RGBA when alpha is given (one
// byte per pixel), optionally interlaced.
Bytes encodePng(const Rgb& picture, const std::vector<std::uint8_t>* alpha = nullptr,
                bool interlaced = false);

// Encodes a GIF with giflib directly: the picture must have at most 256
// colours; transparentIndex < 0 for none.
Bytes encodeGif(const Rgb& picture, int transparentIndex = -1, bool interlaced = false);

// Writes a BMP: 24 or 32 bits per pixel, bottom-up unless topDown; 1, 4, 8
// bits per pixel through a palette made from the picture's colours.
Bytes encodeBmp(const Rgb& picture, int bitsPerPixel = 24, bool topDown = false);

// ---------------------------------------------------------------------------
// Lower-level writers and readers for tests that need a particular layout.

// A picture with at most `colours` distinct colours (2..256), laid out in
// bands and blocks so that neighbouring pixels often differ; for the palette
// formats.
Rgb fewColours(int width, int height, int colours, unsigned seed = 1);

// The picture's distinct colours in order of first appearance (row by row):
// the palette encodeBmp and encodeGif write, so index i is the i-th colour.
std::vector<std::uint32_t> distinctColours(const Rgb& picture);  // 0xRRGGBB
// Each pixel's index in the palette (0xRRGGBB), top row first. Throws for a
// colour the palette lacks.
std::vector<std::uint8_t> indicesIn(const Rgb& picture, const std::vector<std::uint32_t>& palette);

// What a JPEG holds, as libjpeg reads it: the frame and the tables, and the
// samples as libjpeg gives them (grey, RGB, or the stored CMYK), rows
// top-down. Throws std::runtime_error on any error or warning.
struct JpegContents {
    int width = 0;
    int height = 0;
    int components = 0;  // samples a pixel: 1, 3 or 4
    int colorSpace = 0;  // the file's, a J_COLOR_SPACE
    bool progressive = false;
    bool adobeMarker = false;
    std::vector<int> hSampling;  // of each component
    std::vector<int> vSampling;
    std::vector<int> lumaQuantisation;  // the first component's table, 64 entries
    std::vector<std::uint8_t> samples;
};
JpegContents readJpeg(const Bytes& jpeg);

// What libjpeg decodes a CMYK / YCCK file to before any step to RGB: the
// stored samples, 4 per pixel, and whether an Adobe APP14 marker was read.
struct JpegCmyk {
    int width = 0;
    int height = 0;
    bool adobeMarker = false;
    std::vector<std::uint8_t> samples;
};
JpegCmyk decodeJpegCmyk(const Bytes& jpeg);

// A greyscale progressive JPEG of exactly `scanCount` scans (2..704), made
// by a scan script of DC, then AC bands (single coefficients from 64 scans
// on), each refined bit by bit as far as the count needs.
Bytes encodeJpegScans(const Rgb& picture, int scanCount);

// The same scan script for a flat grey (128) picture of any size, written
// byte by byte: every block's coefficients zero, coded as end-of-band runs,
// so a picture of millions of blocks costs a few kilobytes and no encoding.
Bytes blankProgressiveJpeg(int width, int height, int scanCount);

// A flat grey (128) baseline JPEG of any size up to the format's 65535 a
// side, written byte by byte: two bits a block, the least a Huffman-coded
// block takes.
Bytes blankBaselineJpeg(int width, int height);

// A PNG exactly as described: any colour type and bit depth libpng writes.
struct PngImage {
    int width = 0;
    int height = 0;
    int colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    // Per pixel, its channels in file order (for palettes: the index),
    // rows top-down; each sample in 0 .. 2^bitDepth - 1.
    std::vector<std::uint16_t> samples;
    std::vector<std::uint32_t> palette;         // 0xRRGGBB, colour type 3
    std::vector<std::uint8_t> paletteAlpha;     // tRNS for palettes
    std::vector<std::uint16_t> transparentKey;  // tRNS: 1 grey or 3 RGB samples
};
Bytes encodePngImage(const PngImage& image);

// PNG's colour types, and the samples a pixel of each has (throws for
// another type).
inline constexpr int kPngGrey = 0;
inline constexpr int kPngRgb = 2;
inline constexpr int kPngPalette = 3;
inline constexpr int kPngGreyAlpha = 4;
inline constexpr int kPngRgba = 6;
int pngChannels(int colourType);

// A colour type at a depth, with tRNS or without.
struct PngKind {
    int colourType;
    int bitDepth;
    bool transparency;
};
// Every colour type at each of its depths, tRNS where the type may have it.
const std::vector<PngKind>& pngKinds();
// "colour type 3, 4 bits, tRNS", for a trace.
std::string pngKindName(const PngKind& kind);

// A picture of that kind: smooth ramps with noise, so that a pixel moved by
// one shows and the file stays small; every sample's extremes and the
// transparency key appear often.
PngImage pngPictureOf(const PngKind& kind, int width, int height, bool interlaced);

// A 1-bit grey PNG of any size, written row by row, whose pixel (x, y) is
// white where x / 7 + y / 5 is odd: a picture too large to hold as samples.
Bytes encodeStripedPng(int width, int height);
// That picture's top-left width x height pixels, as RGB.
Rgb stripes(int width, int height);

// A GIF of any frames, each with its own place and colour map.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;        // width x height, rows top-down
    std::vector<std::uint32_t> localColours;  // 0xRRGGBB; empty for none
    bool interlaced = false;
    int transparentIndex = -1;  // a graphics control extension before it, if >= 0
};
struct GifImage {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<std::uint32_t> globalColours;  // 0xRRGGBB; empty for none
    std::vector<GifFrame> frames;
};
Bytes encodeGifImage(const GifImage& image);
// `count` colours, 0xRRGGBB, scattered over the cube; another seed, others.
std::vector<std::uint32_t> gifColours(int count, unsigned seed);
// A frame at (left, top) of indices below `colours`: diagonal bands with
// noise, so that a pixel moved by one shows and the file stays small.
GifFrame gifFrameOf(int left, int top, int width, int height, int colours, unsigned seed);

// A BMP exactly as described, written by hand.
struct BmpOptions {
    int bitsPerPixel = 24;  // 1, 4, 8 (palette), 24, 32
    bool topDown = false;
    int headerSize = 40;     // 12 (core), 40, 52, 56, 108 or 124
    bool bitfields = false;  // 32 bits: BI_BITFIELDS with the standard masks
    // Palette entries written and put in biClrUsed: -1 for just the
    // picture's colours, 0 for all 2^bpp with biClrUsed 0. Core headers
    // always carry 2^bpp.
    int paletteEntries = -1;
    std::uint8_t unusedByte = 0;  // written as the 4th byte of 32-bit pixels
};
Bytes encodeBmp(const Rgb& picture, const BmpOptions& options);

// The picture's top-left min(width, its width) x min(height, its height).
Rgb topLeft(const Rgb& picture, int width, int height);

// Empty when both pictures have the same size and no channel differs by
// more than `tolerance`; otherwise where and how they first differ.
std::string firstDifference(const Rgb& expected, const Rgb& actual, int tolerance = 0);

// The mean absolute difference over all channels of two same-sized pictures.
double meanDifference(const Rgb& a, const Rgb& b);

// Rows laid out as a 32-bit bitmap (blue, green, red, 0), top-down or
// bottom-up, with guard bytes after every row and around the whole, for
// checking code that writes pixels in place.
class GuardedRaster {
public:
    // Pixels of bytesPerPixel bytes: 4 (B, G, R, unused) or 3 (B, G, R).
    GuardedRaster(int width, int height, bool bottomUp = false, int bytesPerPixel = 4);
    std::uint8_t* top() { return m_top; }
    std::ptrdiff_t stride() const { return m_stride; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // False if anything outside the pixels was written.
    bool guardsIntact() const;
    int bytesPerPixel() const { return m_bytesPerPixel; }
    // True when every pixel's 4th byte is 0 (always, with 3 bytes a pixel).
    bool unusedBytesZero() const;
    Rgb rgb() const;

private:
    int m_width;
    int m_height;
    int m_bytesPerPixel;
    std::ptrdiff_t m_stride;
    std::vector<std::uint8_t> m_memory;
    std::uint8_t* m_top;
};

}  // namespace fixtures
