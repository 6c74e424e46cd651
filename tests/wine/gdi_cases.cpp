/*
 * Runs a fixed table of drawing and picture loading cases and turns each result into text, so that
 * the results of two GDI implementations can be compared. A case names an operation, the layouts
 * of its surfaces and its coordinates; run() makes freshly patterned surfaces, performs the
 * operation and reads the whole destination back, and line() writes the outcome as one line of
 * hex. The patterns and the generated pictures depend on nothing but constants, so a case starts
 * from the same pixels on each run. Load cases take a detour through a temporary file, which the
 * runtime's picture loader reads before the result is copied into the destination.
 */
#include "tests/wine/gdi_cases.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/vfw.h>
#include "tests/support/bmp_forms.h"
#include "tests/support/plain_pictures.h"

namespace runtime = hueframe::runtime;
namespace winapi = hueframe::winapi;

namespace gdidiff {

namespace {

using winapi::DWORD;
namespace rop = hueframe::winapi::rop;

// The values are width, height, bits per pixel and whether the top row comes first in memory.
constexpr SurfaceLayout k24{16, 12, 24, false};
constexpr SurfaceLayout k24TopDown{16, 12, 24, true};
constexpr SurfaceLayout k32{16, 12, 32, false};
constexpr SurfaceLayout k32TopDown{16, 12, 32, true};
// Widths whose rows need padding: 13 pixels take 39 bytes and are stored in 40, 11 pixels take 33
// and are stored in 36. The rows of the 16 and 8 pixel layouts have none.
constexpr SurfaceLayout kOdd24{13, 7, 24, false};
constexpr SurfaceLayout kSmall24{11, 5, 24, true};
constexpr SurfaceLayout kTiny24{8, 6, 24, false};

// These notes travel in the known field of a case. They have no effect on how run() performs it.
constexpr const char* kTopDownDrawDib =
    "msvfw32's DrawDibDraw refuses a top-down source DIB (negative biHeight) and returns FALSE; "
    "ours draws it. The surfaces hand DrawDib bottom-up DIBs only";
constexpr const char* kShrinkingDrawDib =
    "shrinking: Wine's DrawDib stretches through GDI in the context's default BLACKONWHITE "
    "mode, which ANDs the dropped pixels together; ours keeps the nearest pixel, as vfw.h says";

constexpr const char* kGappedMask =
    "Wine's GDI reads a mask with gaps as its lowest run of bits; ours refuses the file, "
    "since a field's mask is one run of bits";

// With a white pattern PatCopy fills with white, and MergeCopy, which is source AND pattern, gives
// the source unchanged.
constexpr const char* kPatternBrush =
    "the pattern is the context's brush; our contexts have none and read it as white, "
    "as the stock white brush of a new memory context";

// DIB rows are padded to a multiple of four bytes. For 13 pixels of 24 bits: 39 + 3 = 42, and
// clearing the two low bits gives 40.
std::size_t rowBytes(const SurfaceLayout& s) {
    return (static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.bitsPerPixel / 8) + 3) &
           ~std::size_t{3};
}

// Takes y from the top of the picture, whatever the order in memory. In a bottom-up surface of
// height 12, y = 0 is memory row 11; y must lie within 0 to height - 1, as nothing checks it.
std::uint8_t* rowOf(std::uint8_t* bits, const SurfaceLayout& s, int y) {
    const int memoryRow = s.topDown ? y : s.height - 1 - y;
    return bits + rowBytes(s) * static_cast<std::size_t>(memoryRow);
}

// Writes a pattern that depends on the picture row and not the memory row, so a top-down and a
// bottom-up surface of the same size, depth and seed show the same picture. Byte 3 of row 2 with
// seed 1 is 111 + 202 + 59 = 372, stored as 116. Row padding is left alone; at 32 bits the fourth
// byte of a pixel is filled too.
void fill(std::uint8_t* bits, const SurfaceLayout& s, unsigned seed) {
    const std::size_t used =
        static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.bitsPerPixel / 8);
    for (int y = 0; y < s.height; ++y) {
        std::uint8_t* row = rowOf(bits, s, y);
        for (std::size_t i = 0; i < used; ++i)
            row[i] = static_cast<std::uint8_t>(i * 37 + static_cast<unsigned>(y) * 101 + seed * 59);
    }
}

// A DIB section selected into a memory context of its own.
class Surface {
public:
    Surface(const SurfaceLayout& layout, unsigned seed) : m_layout(layout) {
        m_info.bmiHeader.biSize = winapi::kBitmapInfoHeaderSize;
        m_info.bmiHeader.biWidth = layout.width;
        // A negative height is how a DIB header says that the top row comes first.
        m_info.bmiHeader.biHeight = layout.topDown ? -layout.height : layout.height;
        m_info.bmiHeader.biPlanes = 1;
        m_info.bmiHeader.biBitCount = static_cast<winapi::WORD>(layout.bitsPerPixel);
        m_info.bmiHeader.biCompression = winapi::kBiRgb;
        m_dc = winapi::CreateCompatibleDC(nullptr);
        // CreateDIBSection sets this to the pixel memory, which belongs to the bitmap and is gone
        // once the bitmap is deleted.
        void* bits = nullptr;
        m_bitmap =
            winapi::CreateDIBSection(m_dc, &m_info, winapi::kDibRgbColors, &bits, nullptr, 0);
        if (!m_dc || !m_bitmap) throw std::runtime_error("cannot make a surface");
        m_bits = static_cast<std::uint8_t*>(bits);
        // The context's first bitmap is kept, because the destructor has to select it back.
        m_previous = winapi::SelectObject(m_dc, m_bitmap);
        fill(m_bits, layout, seed);
    }
    ~Surface() {
        // The order matters: GDI does not delete a bitmap that is still selected into a context,
        // so the old one goes back first.
        winapi::SelectObject(m_dc, m_previous);
        winapi::DeleteObject(m_bitmap);
        winapi::DeleteDC(m_dc);
    }
    // A copy would release the same bitmap and context a second time.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    winapi::HDC dc() const { return m_dc; }
    std::uint8_t* bits() const { return m_bits; }
    // The header describes the memory that bits() returns; DrawDib takes the two together in place
    // of a source context.
    winapi::BITMAPINFOHEADER* header() { return &m_info.bmiHeader; }

    // Returns the rows from the top down without their padding, so the result does not depend on
    // the row order or on bytes that no pixel uses. A 13 by 7 surface of 24 bits gives 7 * 39 =
    // 273 bytes.
    std::vector<std::uint8_t> pixels() const {
        // GDI may hold drawing calls back in a batch; without the flush the memory could be read
        // before they reach it.
        winapi::GdiFlush();
        std::vector<std::uint8_t> out;
        const std::size_t used = static_cast<std::size_t>(m_layout.width) *
                                 static_cast<std::size_t>(m_layout.bitsPerPixel / 8);
        for (int y = 0; y < m_layout.height; ++y) {
            const std::uint8_t* row = rowOf(m_bits, m_layout, y);
            out.insert(out.end(), row, row + used);
        }
        return out;
    }

private:
    SurfaceLayout m_layout;
    winapi::BITMAPINFO m_info{};
    winapi::HDC m_dc = nullptr;
    winapi::HBITMAP m_bitmap = nullptr;
    winapi::HGDIOBJ m_previous = nullptr;
    std::uint8_t* m_bits = nullptr;
};

GdiCase blt(const char* name, SurfaceLayout dst, SurfaceLayout src, int x, int y, int cx, int cy,
            int x1, int y1, DWORD code = rop::kSrcCopy, const char* known = nullptr) {
    // The two zeros are the source extents, which only DrawDib uses, since BitBlt does not
    // stretch. A null known means that no difference is noted for the case.
    return {name, Operation::kBitBlt, dst, src, x, y, cx, cy, x1, y1, 0, 0, code, known, nullptr};
}

// The destination layout stands in for the source as well; run() makes a single surface for this
// operation and copies within it, so that the two blocks can overlap.
GdiCase self(const char* name, SurfaceLayout dst, int x, int y, int cx, int cy, int x1, int y1) {
    return {name, Operation::kSelfBlt, dst,     dst,    x, y, cx, cy, x1, y1, 0,
            0,    rop::kSrcCopy,       nullptr, nullptr};
}

GdiCase drawDib(const char* name, SurfaceLayout dst, SurfaceLayout src, int xDst, int yDst,
                int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                const char* known = nullptr) {
    // The raster operation is 0 because run() does not pass one to DrawDibDraw.
    return {name,   Operation::kDrawDib,
            dst,    src,
            xDst,   yDst,
            dxDst,  dyDst,
            xSrc,   ySrc,
            dxSrc,  dySrc,
            0,      known,
            nullptr};
}

// ---------------------------------------------------------------------------
// Pictures for the loads: the BMP forms beyond plain rows, whose pixels the
// Windows loader gives through GDI.

using fixtures::BmpForm;
using fixtures::Bytes;
using fixtures::RleStream;

// Gives distinct colours for up to 256 entries: 97 and 53 are odd, so each of the two upper bytes
// runs through its 256 values without a repeat. Entry 1 is 128, 60, 254, or 0x803CFE. Past 256
// entries, 255 - u would wrap below zero and spill into the upper bytes.
std::vector<std::uint32_t> spreadPalette(int entries) {
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < entries; ++i) {
        const auto u = static_cast<std::uint32_t>(i);
        palette.push_back(((u * 97 + 31) % 256) << 16 | ((u * 53 + 7) % 256) << 8 | (255 - u));
    }
    return palette;
}

BmpForm rleForm(int bitsPerPixel, int width, int height, Bytes stream) {
    BmpForm form;
    form.width = width;
    form.height = height;
    form.bitsPerPixel = bitsPerPixel;
    // Any depth other than 8 is taken as RLE4, so callers pass 8 or 4. The palette is full size
    // for the depth, 256 or 16 entries, and no index the stream can hold falls outside it.
    form.compression = bitsPerPixel == 8 ? fixtures::kBmpRle8 : fixtures::kBmpRle4;
    form.palette = spreadPalette(1 << bitsPerPixel);
    form.pixelData = std::move(stream);
    return form;
}

// Rows alternately of runs and of single pixels, so that the encoder writes
// both encoded and absolute runs.
std::vector<std::uint8_t> runsAndSingles(int width, int height, int colours) {
    // Odd rows change every four pixels: row 1 is 1 1 1 1 2 2 2 2 3 3 3 3 4 at width 13. Even rows
    // change at each pixel: row 0 with 16 colours starts 0 7 14 5.
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices.push_back(
                static_cast<std::uint8_t>((y % 2 != 0 ? x / 4 + y : x * 7 + y * 3) % colours));
    return indices;
}

// Shared by the encoders and the load table, because loadInto() refuses a picture whose size is
// not the one its case states. The odd width leaves a 4-bit row ending in half a byte.
constexpr int kRleWidth = 13;
constexpr int kRleHeight = 7;

Bytes rle8Picture() {
    return fixtures::encodeBmpForm(rleForm(
        8, kRleWidth, kRleHeight,
        fixtures::rleEncode(runsAndSingles(kRleWidth, kRleHeight, 256), kRleWidth, kRleHeight, 8)));
}

// With 16 colours the even rows wrap round the palette, while the largest index of the 8-bit
// picture, 12 * 7 + 6 * 3 = 102, stays below its 256.
Bytes rle4Picture() {
    return fixtures::encodeBmpForm(rleForm(
        4, kRleWidth, kRleHeight,
        fixtures::rleEncode(runsAndSingles(kRleWidth, kRleHeight, 16), kRleWidth, kRleHeight, 4)));
}

// Every escape: ends of line mid-row, deltas across rows and an early end,
// all leaving pixels unwritten.
Bytes rle8Escapes() {
    // Counting rows in stream order, from the bottom of the picture: row 0 has three pixels; row 1
    // has five, and the delta moves from column 5 to column 7 of row 2, where two pixels just
    // reach the edge. Row 3 has only its last column, column 8. Row 4 is full, and the end of the
    // bitmap leaves row 5 without a pixel.
    return fixtures::encodeBmpForm(rleForm(8, 9, 6,
                                           RleStream(8)
                                               .run(3, 200)
                                               .endOfLine()
                                               .absolute({1, 2, 3, 4, 5})
                                               .delta(2, 1)
                                               .run(2, 77)
                                               .endOfLine()
                                               .delta(8, 0)
                                               .run(1, 9)
                                               .endOfLine()
                                               .run(9, 255)
                                               .endOfBitmap()
                                               .data()));
}

// The first run alternates two colours over an odd count of nine. Row 1 then has three pixels, and
// the delta goes from column 3 to column 4 of row 3, passing over row 2 entirely; five pixels fill
// row 3 to the edge. The last row stops after six of its nine.
Bytes rle4Escapes() {
    return fixtures::encodeBmpForm(rleForm(4, 9, 5,
                                           RleStream(4)
                                               .run(9, 3, 12)
                                               .endOfLine()
                                               .absolute({15, 14, 13})
                                               .delta(1, 2)
                                               .run(5, 7)
                                               .endOfLine()
                                               .absolute({1, 2, 3, 4, 5, 6})
                                               .endOfBitmap()
                                               .data()));
}

// Takes one packed value per pixel, so values must hold width * height of them. The default 40 is
// the plain info header, which bit field masks follow in the file; the 108 and 124 byte headers
// hold the masks themselves.
BmpForm fieldsForm(int bitsPerPixel, int width, int height, std::uint32_t compression,
                   std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                   const std::vector<std::uint32_t>& values, int headerSize = 40,
                   bool topDown = false) {
    BmpForm form;
    form.width = width;
    form.height = height;
    form.topDown = topDown;
    form.bitsPerPixel = bitsPerPixel;
    form.compression = compression;
    form.headerSize = headerSize;
    form.masks[0] = red;
    form.masks[1] = green;
    form.masks[2] = blue;
    // The row order goes to the packing as well as the header; if the two disagreed, the picture
    // would be upside down.
    form.pixelData = fixtures::packedRows(values, width, height, bitsPerPixel, topDown);
    return form;
}

// Every 15-bit value once, the unused top bit set in every other row.
Bytes rgb555EveryValue() {
    // A row holds 256 values, so v >> 8 is the row number. Row 1 starts with 0x100, stored as
    // 0x8100.
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 0; v < 0x8000; ++v)
        values.push_back(v | ((v >> 8) % 2 != 0 ? 0x8000 : 0));
    // No masks are needed: a 16-bit BMP without bit fields is 5-5-5 by definition.
    return fixtures::encodeBmpForm(fieldsForm(16, 256, 128, fixtures::kBmpRgb, 0, 0, 0, values));
}

// Every value of each field of 5-6-5.
Bytes bitfields565() {
    // Red counts up by row, green by column, and blue runs against red, so exchanged fields would
    // show. The pixel at x = 1, y = 1 is 0x0800 | 0x0020 | 30 = 0x083E.
    std::vector<std::uint32_t> values;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) values.push_back(y << 11 | x << 5 | (31 - y));
    return fixtures::encodeBmpForm(
        fieldsForm(16, 64, 32, fixtures::kBmpBitfields, 0xF800, 0x07E0, 0x001F, values));
}

Bytes bitfields444TopDown() {
    // Each field takes its 16 values, the lowest one through x ^ y. The top four bits of the word
    // belong to no mask.
    std::vector<std::uint32_t> values;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) values.push_back(y << 8 | x << 4 | (x ^ y));
    return fixtures::encodeBmpForm(
        fieldsForm(16, 16, 16, fixtures::kBmpBitfields, 0x0F00, 0x00F0, 0x000F, values, 124, true));
}

// The eight combinations of the three low bits, one for each pixel of the 8 by 1 mask pictures.
std::vector<std::uint32_t> zeroToSeven() { return {0, 1, 2, 3, 4, 5, 6, 7}; }

// Each field is a single bit: the value 5 sets the first and third fields and leaves the second at
// 0.
Bytes bitfieldsOneBit() {
    return fixtures::encodeBmpForm(
        fieldsForm(16, 8, 1, fixtures::kBmpBitfields, 0x4, 0x2, 0x1, zeroToSeven()));
}

// The masks share their low bits, so one bit counts in several fields: the value 5 reads as 5, 1
// and 1.
Bytes bitfieldsOverlapping() {
    return fixtures::encodeBmpForm(
        fieldsForm(16, 8, 1, fixtures::kBmpBitfields, 0x7, 0x3, 0x1, zeroToSeven()));
}

// The second mask has no bits at all. When the load is refused, the destination keeps its first
// pattern, and that is what the outcome shows.
Bytes bitfieldsEmptyMask() {
    return fixtures::encodeBmpForm(
        fieldsForm(16, 8, 1, fixtures::kBmpBitfields, 0x6, 0x0, 0x1, zeroToSeven()));
}

// The first mask, 0x5, lacks the bit between its two, while the others are unbroken. The third,
// 0x8, lies above the values 0 to 7, so that field is 0 in each pixel.
Bytes bitfieldsGappedMask() {
    return fixtures::encodeBmpForm(
        fieldsForm(16, 8, 1, fixtures::kBmpBitfields, 0x5, 0x2, 0x8, zeroToSeven()));
}

// Every value of a 10-bit field.
Bytes bitfields32TenBits() {
    // The 1024 pixels of a 32 by 32 picture take each field through its whole range: upwards,
    // downwards, and in steps of 7, which visit each value once because 7 is odd. Pixel 1 holds 1,
    // 1022 and 7.
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 1024; ++i)
        values.push_back(i << 20 | (1023 - i) << 10 | (i * 7) % 1024);
    return fixtures::encodeBmpForm(fieldsForm(32, 32, 32, fixtures::kBmpBitfields, 0x3FF00000,
                                              0x000FFC00, 0x000003FF, values));
}

// Each word is computed from the one before, wrapping at 32 bits, from a fixed start, so the same
// words come out on each run. The count has to match the picture: 128 for 16 by 8.
std::vector<std::uint32_t> mixedWords(int count) {
    std::vector<std::uint32_t> values(static_cast<std::size_t>(count));
    std::uint32_t v = 0x12345678;
    for (std::uint32_t& value : values) value = v = v * 1664525u + 1013904223u;
    return values;
}

// The fields are whole bytes but sit above an unused low byte, which holds mixed bits. A reader
// that ignored the masks and took the lower three bytes would get other colours.
Bytes bitfields32ByteMasks() {
    return fixtures::encodeBmpForm(fieldsForm(32, 16, 8, fixtures::kBmpBitfields, 0xFF000000,
                                              0x00FF0000, 0x0000FF00, mixedWords(128), 108));
}

// The masks cover just the low half of each 32-bit pixel; the mixed bits in the upper half must
// not reach the colours.
Bytes bitfields32With565Masks() {
    return fixtures::encodeBmpForm(
        fieldsForm(32, 16, 8, fixtures::kBmpBitfields, 0xF800, 0x07E0, 0x001F, mixedWords(128)));
}

// Transparent pictures: both builds compose them over white.

// Every alpha value along a row, over black, white and a colour; the file is
// larger than one stored deflate block.
Bytes pngEveryAlpha() {
    // 256 * 96 pixels of four bytes are 98304 bytes, and a stored deflate block holds at most
    // 65535.
    fixtures::PlainPng png;
    png.width = 256;
    png.height = 96;
    for (int y = 0; y < png.height; ++y) {
        // Adding y changes only the low byte: the last such row is 95, and 11 + 95 = 106 does not
        // carry.
        const std::uint32_t colour = y % 3 == 0 ? 0x000000 : y % 3 == 1 ? 0xFFFFFF : 0xC8640B + y;
        for (int x = 0; x < png.width; ++x)
            png.samples.insert(
                png.samples.end(),
                {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                 static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(x)});
    }
    return fixtures::plainPng(png);
}

Bytes pngOpaqueAlpha() {
    // There is an alpha channel, but it is 255 throughout, so composing over white has to leave
    // the colours as they are.
    fixtures::PlainPng png;
    png.width = 16;
    png.height = 4;
    for (int i = 0; i < png.width * png.height; ++i)
        png.samples.insert(png.samples.end(),
                           {static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(i * 7 + 1),
                            static_cast<std::uint8_t>(255 - i), 255});
    return fixtures::plainPng(png);
}

Bytes pngPaletteAlpha() {
    fixtures::PlainPng png;
    png.width = 8;
    png.height = 2;
    // Colour type 3 is PNG's indexed colour: each sample is a palette index. The 16 pixels go
    // round the five entries, so each alpha value is used, from wholly transparent to opaque.
    png.colourType = 3;
    png.palette = {0xC86432, 0x0A141E, 0x112233, 0xFFFF00, 0x00FF80};
    png.paletteAlpha = {0, 77, 128, 254};  // the last entry stays opaque
    for (int i = 0; i < png.width * png.height; ++i)
        png.samples.push_back(static_cast<std::uint8_t>(i % 5));
    return fixtures::plainPng(png);
}

fixtures::PlainGif gifOfColours(int transparentIndex) {
    // The 299 pixels use all 256 indices, since steps of 7 visit each one before repeating. Index
    // 14 falls on pixels 2 and 258, so with that index transparent two pixels are affected.
    fixtures::PlainGif gif;
    gif.width = 23;
    gif.height = 13;
    gif.colours = spreadPalette(256);
    gif.transparentIndex = transparentIndex;
    for (int i = 0; i < gif.width * gif.height; ++i)
        gif.indices.push_back(static_cast<std::uint8_t>((i * 7) % 256));
    return gif;
}

Bytes gifTransparentColour() { return fixtures::plainGif(gifOfColours(14)); }
// An index of -1 matches no pixel value, which lets the same picture serve as the opaque
// counterpart.
Bytes gifOpaque() { return fixtures::plainGif(gifOfColours(-1)); }

// Width and height must be those of the picture itself. The picture is passed as a function, so
// its bytes are built when the case runs and not with the table.
GdiCase load(const char* name, int width, int height, Bytes (*picture)(),
             const char* known = nullptr) {
    const SurfaceLayout layout{width, height, 24, true};
    return {name, Operation::kLoadPicture, layout, layout, 0, 0, width, height, 0, 0, 0,
            0,    rop::kSrcCopy,           known,  picture};
}

// In NegativeDestination the block starts at x = -3, so source columns 3 to 9 should land in
// columns 0 to 6. In OverlapRight columns 0 to 11 move to 2 to 13, where a plain left to right
// copy would overwrite column 2 before reading it.
std::vector<GdiCase> makeCases() {
    return {
        // Format conversions.
        blt("Copy24To24", k24, k24, 0, 0, 16, 12, 0, 0),
        blt("Copy32To32", k32TopDown, k32TopDown, 0, 0, 16, 12, 0, 0),
        blt("Copy24To32", k32, k24, 0, 0, 16, 12, 0, 0),
        blt("Copy32To24", k24, k32, 0, 0, 16, 12, 0, 0),
        blt("TopDownToBottomUp", k24, k24TopDown, 3, 2, 9, 7, 1, 4),
        blt("BottomUpToTopDown32", k32TopDown, k24, 1, 5, 12, 6, 2, 0),
        blt("OddWidths", kOdd24, kSmall24, 1, 1, 11, 5, 0, 0),
        // Clipping against both bitmaps.
        blt("NegativeDestination", k24, k24TopDown, -3, -2, 10, 8, 0, 0),
        blt("SourcePastTheRight", k24, k24TopDown, 0, 0, 16, 12, 10, 6),
        blt("NegativeSource", k24, k32, 0, 0, 8, 8, -3, -2),
        blt("OversizeBlock", k32, k24, 2, 3, 100, 100, 0, 0),
        blt("DestinationPastTheEdge", kOdd24, k24, 10, 5, 8, 8, 0, 0),
        blt("ZeroWidth", k24, k24TopDown, 0, 0, 0, 5, 0, 0),
        blt("SourceWhollyOutside", k24, kTiny24, 0, 0, 4, 4, 20, 20),
        // Overlap within one bitmap.
        self("OverlapRight", k24, 2, 0, 12, 12, 0, 0),
        self("OverlapLeft", k24, 0, 0, 12, 12, 3, 0),
        self("OverlapDown", k24TopDown, 0, 2, 16, 9, 0, 0),
        self("OverlapUp", k24, 0, 0, 16, 9, 0, 3),
        self("OverlapDiagonal32", k32, 1, 1, 14, 10, 0, 0),
        self("OverlapUpLeft32", k32TopDown, 0, 0, 14, 10, 2, 1),
        // Raster operations, 24 and 32 bits.
        blt("SrcPaint", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kSrcPaint),
        blt("SrcAnd", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kSrcAnd),
        blt("SrcInvert", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kSrcInvert),
        blt("SrcErase", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kSrcErase),
        blt("NotSrcCopy", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kNotSrcCopy),
        blt("NotSrcErase", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kNotSrcErase),
        blt("DstInvert", k24, k24TopDown, 2, 2, 10, 7, 0, 0, rop::kDstInvert),
        blt("Blackness", k24, k24TopDown, 1, 1, 5, 5, 0, 0, rop::kBlackness),
        blt("Whiteness", k24, k24TopDown, 1, 1, 5, 5, 0, 0, rop::kWhiteness),
        blt("MergeCopy", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kMergeCopy, kPatternBrush),
        blt("MergePaint", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kMergePaint),
        blt("PatCopy", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kPatCopy, kPatternBrush),
        blt("PatPaint", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kPatPaint, kPatternBrush),
        blt("PatInvert", k24, k24TopDown, 0, 0, 16, 12, 0, 0, rop::kPatInvert, kPatternBrush),
        blt("SrcInvert32", k32, k32TopDown, 0, 0, 16, 12, 0, 0, rop::kSrcInvert),
        blt("SrcAnd24To32", k32, k24, 0, 0, 16, 12, 0, 0, rop::kSrcAnd),
        blt("NotSrcCopy32To24", k24, k32, 0, 0, 16, 12, 0, 0, rop::kNotSrcCopy),
        blt("DstInvert32", k32, k24, 0, 0, 16, 12, 0, 0, rop::kDstInvert),
        blt("SrcAndClipped", k24, k24TopDown, -2, 3, 16, 12, 1, 0, rop::kSrcAnd),
        // DrawDib, unstretched and stretched.
        drawDib("DrawDibSameSize", k32, k24, 0, 0, 16, 12, 0, 0, 16, 12),
        drawDib("DrawDibTo24", k24, k24, 0, 0, 16, 12, 0, 0, 16, 12),
        drawDib("DrawDibTopDownSource", k24, k24TopDown, 0, 0, 16, 12, 0, 0, 16, 12,
                kTopDownDrawDib),
        drawDib("DrawDibPart", k32, k24, 3, 2, 8, 5, 4, 3, 8, 5),
        drawDib("DrawDibPartToTopDown", k32TopDown, k24, 3, 2, 8, 5, 4, 3, 8, 5),
        drawDib("DrawDibPartTopDownSource", k32TopDown, k24TopDown, 3, 2, 8, 5, 4, 3, 8, 5,
                kTopDownDrawDib),
        drawDib("DrawDibDoubled", k32, kTiny24, 0, 0, 16, 12, 0, 0, 8, 6),
        drawDib("DrawDibShrunk", k32, k24, 0, 0, 7, 5, 0, 0, 16, 12, kShrinkingDrawDib),
        drawDib("DrawDibClipped", k32, k24, 6, 5, 16, 12, 0, 0, 16, 12),
        // Picture loads of the BMP forms (a mask of nothing is refused by both), and
        // of transparent pictures.
        load("LoadRle8", kRleWidth, kRleHeight, rle8Picture),
        load("LoadRle4", kRleWidth, kRleHeight, rle4Picture),
        load("LoadRle8Escapes", 9, 6, rle8Escapes),
        load("LoadRle4Escapes", 9, 5, rle4Escapes),
        load("LoadRgb555EveryValue", 256, 128, rgb555EveryValue),
        load("LoadBitfields565", 64, 32, bitfields565),
        load("LoadBitfields444TopDown", 16, 16, bitfields444TopDown),
        load("LoadBitfieldsOneBit", 8, 1, bitfieldsOneBit),
        load("LoadBitfieldsOverlapping", 8, 1, bitfieldsOverlapping),
        load("LoadBitfields32TenBits", 32, 32, bitfields32TenBits),
        load("LoadBitfields32ByteMasks", 16, 8, bitfields32ByteMasks),
        load("LoadBitfields32With565Masks", 16, 8, bitfields32With565Masks),
        load("LoadBitfieldsEmptyMask", 8, 1, bitfieldsEmptyMask),
        load("LoadBitfieldsGappedMask", 8, 1, bitfieldsGappedMask, kGappedMask),
        load("LoadPngEveryAlpha", 256, 96, pngEveryAlpha),
        load("LoadPngOpaqueAlpha", 16, 4, pngOpaqueAlpha),
        load("LoadPngPaletteAlpha", 8, 2, pngPaletteAlpha),
        load("LoadGifTransparentColour", 23, 13, gifTransparentColour),
        load("LoadGifOpaque", 23, 13, gifOpaque),
    };
}

// Loads the case's picture from a file and copies it into the destination;
// false when the load is refused or the sizes differ.
bool loadInto(const GdiCase& c, const Surface& destination) {
    // The case name goes into the file name, which keeps different load cases apart. The ending
    // stays .bmp for the PNG and GIF pictures too, so the name does not tell the loader their
    // form.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (std::string("hueframe-case-") + c.name + ".bmp");
    fixtures::writeFile(path, c.picture());
    bool copied = false;
    try {
        const runtime::StdPicture picture = runtime::loadPicture(path.string());
        const winapi::HDC from = winapi::CreateCompatibleDC(nullptr);
        const winapi::HGDIOBJ previous = winapi::SelectObject(from, picture.Handle());
        // The sizes are compared first, so on a mismatch nothing is copied and the destination
        // keeps its pattern.
        copied = picture.Width() == c.destination.width &&
                 picture.Height() == c.destination.height &&
                 winapi::BitBlt(destination.dc(), 0, 0, c.cx, c.cy, from, 0, 0, c.rop) != 0;
        // The picture's bitmap is taken out of the context while the picture still exists; it goes
        // out of scope at the end of this block.
        winapi::SelectObject(from, previous);
        winapi::DeleteDC(from);
    } catch (const runtime::RaisedError&) {
        // Only a raised runtime error counts as a refused load; other exceptions pass through to
        // the caller of run().
        copied = false;
    }
    std::filesystem::remove(path);
    return copied;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its
// cases stay valid.
const std::vector<GdiCase>& cases() {
    static const std::vector<GdiCase> table = makeCases();
    return table;
}

// The destination is seeded with 1 and a source with 2, so copied pixels can be told from
// untouched ones.
Outcome run(const GdiCase& c) {
    Surface destination(c.destination, 1);
    Outcome outcome;
    switch (c.operation) {
        case Operation::kBitBlt: {
            Surface source(c.source, 2);
            outcome.succeeded = winapi::BitBlt(destination.dc(), c.x, c.y, c.cx, c.cy, source.dc(),
                                               c.x1, c.y1, c.rop) != 0;
            break;
        }
        // Source and destination are the same context, so the outcome depends on the copy handling
        // the overlap.
        case Operation::kSelfBlt:
            outcome.succeeded = winapi::BitBlt(destination.dc(), c.x, c.y, c.cx, c.cy,
                                               destination.dc(), c.x1, c.y1, c.rop) != 0;
            break;
        case Operation::kDrawDib: {
            Surface source(c.source, 2);
            const winapi::HDRAWDIB hdd = winapi::DrawDibOpen();
            // A failed open counts as a failed case: the draw is skipped, and the close below as
            // well.
            outcome.succeeded = hdd && winapi::DrawDibDraw(hdd, destination.dc(), c.x, c.y, c.cx,
                                                           c.cy, source.header(), source.bits(),
                                                           c.x1, c.y1, c.dxSrc, c.dySrc, 0) != 0;
            if (hdd) winapi::DrawDibClose(hdd);
            break;
        }
        case Operation::kLoadPicture:
            outcome.succeeded = loadInto(c, destination);
            break;
    }
    // Read after failures too, and over the whole surface, so that a write outside the requested
    // block or during a refused call shows in the result.
    outcome.pixels = destination.pixels();
    return outcome;
}

// GoogleTest finds this overload through the namespace and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const GdiCase& c, std::ostream* os) { *os << c.name; }

// Gives the name, 1 or 0 for success, and two lower-case hex digits per byte, with no line end. A
// destination left untouched starts with 3b6085, from the seed 1 bytes 59, 96 and 133; 16 by 12
// pixels of 24 bits make 1152 digits.
std::string line(const GdiCase& c, const Outcome& outcome) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = std::string(c.name) + (outcome.succeeded ? " 1 " : " 0 ");
    for (const std::uint8_t b : outcome.pixels) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

}  // namespace gdidiff
