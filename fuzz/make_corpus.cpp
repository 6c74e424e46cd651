// Writes the fuzz targets' seed corpora: small valid files of every format and
// variant the loader and the encoder accept, and the malformed cases the
// hostile-input tests know, so that the fuzzers start at every code path.
//
//   make_corpus <folder>    writes <folder>/load_picture, encoder_bmp, base_name
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/bmp_layout.h"
#include "tests/support/bmp_forms.h"
#include "tests/support/files.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Rgb;

namespace {

// Builds each seed file in memory with the test fixtures' encoders, sometimes edits its header
// bytes, and writes it to one of three folders. main makes a Corpus for each folder and passes it
// by reference to the functions that fill it, one for each family of input. The 24 and 32-bit
// bitmaps and the malformed ones go to both the loader's and the encoder's folder under the same
// name, the other pictures to the loader's alone. Names are the only thing that keeps seeds apart,
// so a new one needs a name not yet used in its folder.
class Corpus {
public:
    // A folder that exists already is no error, and nothing in it is removed: seeds of an earlier
    // run under names no longer written stay.
    explicit Corpus(fs::path folder) : m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
    }
    // Counts calls, not distinct names; folderNames also takes its file numbers from this count.
    void add(const std::string& name, const Bytes& bytes) {
        fixtures::writeFile(m_folder / name, bytes);
        ++m_count;
    }
    int count() const { return m_count; }

private:
    fs::path m_folder;
    int m_count = 0;
};

// A file name of the words of a coding's name: "jpeg_baseline_420.jpg".
std::string fileName(const std::string& prefix, const std::string& words) {
    // Letters go to lower case, spaces become underscores and other characters vanish: "CMYK
    // without Adobe marker" with the prefix "jpeg_" gives "jpeg_cmyk_without_adobe_marker.jpg".
    // Codings whose names differ only in case or punctuation would therefore share one file.
    std::string name = prefix;
    for (const char ch : words) {
        // The cast matters where char is signed: a negative value other than EOF is undefined for
        // isalnum and tolower.
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        else if (ch == ' ')
            name += '_';
    }
    return name + ".jpg";
}

void jpegs(Corpus& c) {
    // Every coding, small and wide, and taller for the sampling's rows.
    std::vector<fixtures::JpegCoding> codings = fixtures::jpegCodings();
    for (const fixtures::JpegCoding& coding : fixtures::fourColourJpegCodings())
        codings.push_back(coding);
    fixtures::JpegCoding plainCmyk = {"CMYK without Adobe marker", {}};
    plainCmyk.options.cmyk = fixtures::JpegOptions::Cmyk::kCmyk;
    plainCmyk.options.adobeMarker = false;
    codings.push_back(plainCmyk);
    // Neither 19 nor 13 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly picture. The tall one's 72 rows make four and a half units of 16 rows, the unit of
    // vertically halved chroma.
    const Rgb picture = fixtures::gradient(19, 13, 3);
    const Rgb tall = fixtures::gradient(24, 72, 5);
    for (const fixtures::JpegCoding& coding : codings) {
        c.add(fileName("jpeg_", coding.name), fixtures::encodeJpeg(picture, coding.options));
        c.add(fileName("tall_", coding.name), fixtures::encodeJpeg(tall, coding.options));
    }
    c.add("jpeg_scans_40.jpg", fixtures::encodeJpegScans(fixtures::gradient(16, 16), 40));
    c.add("jpeg_blank_600_scans.jpg", fixtures::blankProgressiveJpeg(64, 64, 600));

    // Malformed: the header edits of the hostile-input table.
    const Bytes base = fixtures::encodeJpeg(fixtures::gradient(8, 8), {});
    // Only the header claims this size, 4,290,250,000 pixels; the scan is still that of 8 by 8.
    // The pixel count just fits 32 unsigned bits, the byte count at three bytes a pixel does not.
    c.add("jpeg_65500.jpg", fixtures::withJpegSides(base, 65500, 65500));
    c.add("jpeg_12bit.jpg", fixtures::withJpegPrecision(base, 12));
    c.add("jpeg_lossless.jpg", fixtures::withJpegFrameMarker(base, fixtures::kJpegSof3));
    // SOF2 announces a progressive frame, where one scan may not carry DC and AC coefficients
    // together as a baseline scan does.
    c.add("jpeg_sof2_with_baseline_scan.jpg",
          fixtures::withJpegFrameMarker(base, fixtures::kJpegSof2));
    c.add("jpeg_truncated.jpg", fixtures::truncated(base, base.size() / 2));
}

void pngs(Corpus& c) {
    // At 9 by 7 none of the seven passes of the interlaced file below is empty.
    const Rgb picture = fixtures::gradient(9, 7, 4);
    c.add("png_rgb.png", fixtures::encodePng(picture));
    c.add("png_interlaced.png", fixtures::encodePng(picture, nullptr, true));
    // One value for each of the 63 pixels, so the size must follow the picture's. The product
    // wraps at 256 (i = 7 gives 259, stored as 3), and as 37 is odd no two of the 63 are equal.
    std::vector<std::uint8_t> alpha(9 * 7);
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i * 37);
    c.add("png_rgba.png", fixtures::encodePng(picture, &alpha));
    // Every colour type at every depth it allows, with tRNS and without.
    for (const fixtures::PngKind& kind : fixtures::pngKinds()) {
        const std::string name = "png_type" + std::to_string(kind.colourType) + "_depth" +
                                 std::to_string(kind.bitDepth) + (kind.transparency ? "_trns" : "");
        // Five pixels do not fill whole bytes at the low depths: at one bit a sample, a row uses 5
        // bits of its byte and leaves 3 over.
        c.add(name + ".png",
              fixtures::encodePngImage(fixtures::pngPictureOf(kind, 5, 3, kind.bitDepth == 8)));
    }
    c.add("png_bad_crc.png", fixtures::withPngCrcBroken(fixtures::encodePng(picture), "IHDR"));
    // The width is 2,130,706,441, still within PNG's limit of 2^31 - 1, so the range check alone
    // does not refuse it. Times 7 rows it no longer fits 32 bits.
    c.add("png_huge.png", fixtures::withIhdrSides(fixtures::encodePng(picture), 0x7F000009, 7));
}

void gifs(Corpus& c) {
    const Rgb picture = fixtures::fewColours(11, 9, 7, 2);
    c.add("gif_plain.gif", fixtures::encodeGif(picture));
    c.add("gif_transparent.gif", fixtures::encodeGif(picture, 2));
    c.add("gif_interlaced.gif", fixtures::encodeGif(picture, -1, true));
    fixtures::GifImage image;
    image.screenWidth = 8;
    image.screenHeight = 6;
    image.globalColours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    fixtures::GifFrame frame;
    // The frame runs past the screen on both sides: columns 5 to 10 on a screen 8 wide, rows 3 to
    // 7 on one 6 high. Only 3 by 3 of its pixels land.
    frame.left = 5;
    frame.top = 3;
    frame.width = 6;
    frame.height = 5;
    // One index for each pixel, 6 * 5. All are 1, so none is the transparent index 0, and the
    // local table, which goes before the global one, gives 0x654321.
    frame.indices.assign(30, 1);
    frame.localColours = {0x123456, 0x654321};
    frame.transparentIndex = 0;
    image.frames = {frame, frame};
    c.add("gif_clipped_frames.gif", fixtures::encodeGifImage(image));
    c.add("gif_wide_screen.gif", fixtures::withGifScreen(fixtures::encodeGif(picture), 0xFFFF, 9));
    // 65,535 * 20,046 is 1,313,714,610 pixels, above load_picture's kFuzzMemory even at one byte
    // each.
    c.add("gif_huge_screen.gif",
          fixtures::withGifScreen(fixtures::encodeGif(picture), 0xFFFF, 0x4E4E));
}

// RLE streams with every escape, and 16 and 32-bit bit fields.
void bmpForms(Corpus& c) {
    constexpr int kWidth = 7;
    constexpr int kHeight = 5;
    std::vector<std::uint8_t> indices;
    // Every index stays below 16, so the same list serves both depths: i % 16 is at most 15, and i
    // / 9 at most 3.
    for (int i = 0; i < kWidth * kHeight; ++i)
        indices.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? i % 16 : i / 9));
    for (const int bits : {4, 8}) {
        fixtures::BmpForm form;
        form.width = kWidth;
        form.height = kHeight;
        form.bitsPerPixel = bits;
        form.compression = bits == 8 ? fixtures::kBmpRle8 : fixtures::kBmpRle4;
        // No channel carries into the next: entry 15 is 0xE1C3A5.
        for (std::uint32_t i = 0; i < 16; ++i) form.palette.push_back(i * 0x0F0D0B);
        form.pixelData = fixtures::rleEncode(indices, kWidth, kHeight, bits);
        c.add("bmp_rle" + std::to_string(bits) + ".bmp", fixtures::encodeBmpForm(form));
        // Keeps the header and palette and swaps only the stream. It leaves pixels without an
        // index, by the delta and by ending early. At 8 bits the three absolute indices take three
        // bytes, which the format pads to an even count.
        form.pixelData = fixtures::RleStream(bits)
                             .run(3, 1, 2)
                             .absolute({3, 4, 5, 6})
                             .endOfLine()
                             .delta(2, 1)
                             .run(2, 7)
                             .endOfLine()
                             .absolute({8, 9, 10})
                             .endOfBitmap()
                             .data();
        c.add("bmp_rle" + std::to_string(bits) + "_escapes.bmp", fixtures::encodeBmpForm(form));
    }
    struct Fields {
        const char* name;
        int bits;
        std::uint32_t compression;
        int header;
        std::uint32_t masks[3];
    };
    // Zero masks go with kBmpRgb, where the format itself fixes 5-5-5. The others cover channels
    // narrower and wider than 8 bits.
    const Fields forms[] = {
        {"bmp_16_555.bmp", 16, fixtures::kBmpRgb, 40, {0, 0, 0}},
        {"bmp_16_565.bmp", 16, fixtures::kBmpBitfields, 40, {0xF800, 0x07E0, 0x001F}},
        {"bmp_16_444_h124.bmp", 16, fixtures::kBmpBitfields, 124, {0x0F00, 0x00F0, 0x000F}},
        {"bmp_32_101010.bmp", 32, fixtures::kBmpBitfields, 40, {0x3FF00000, 0xFFC00, 0x3FF}},
    };
    for (const Fields& f : forms) {
        fixtures::BmpForm form;
        form.width = kWidth;
        form.height = kHeight;
        form.bitsPerPixel = f.bits;
        form.compression = f.compression;
        form.headerSize = f.header;
        for (int i = 0; i < 3; ++i) form.masks[i] = f.masks[i];
        std::vector<std::uint32_t> values;
        // Unsigned, so the product wraps by definition: i = 2 gives 0x3C6EF372.
        for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) values.push_back(i * 0x9E3779B9u);
        form.pixelData = fixtures::packedRows(values, kWidth, kHeight, f.bits);
        c.add(f.name, fixtures::encodeBmpForm(form));
    }
}

void bmps(Corpus& c, Corpus& encoder) {
    const Rgb few = fixtures::fewColours(7, 5, 2, 5);
    const Rgb many = fixtures::gradient(7, 5, 5);
    for (const int bits : {1, 4, 8}) {
        fixtures::BmpOptions o;
        o.bitsPerPixel = bits;
        c.add("bmp_" + std::to_string(bits) + ".bmp", fixtures::encodeBmp(few, o));
        // The 12-byte core header has palette entries of three bytes instead of four.
        o.headerSize = 12;
        c.add("bmp_core_" + std::to_string(bits) + ".bmp", fixtures::encodeBmp(few, o));
        // The options are reused, so the header goes back to 40 bytes first: the core header has
        // no colour count. A count of 0 there stands for the full table, 256 entries at 8 bits.
        o.headerSize = 40;
        o.paletteEntries = 0;
        c.add("bmp_full_palette_" + std::to_string(bits) + ".bmp", fixtures::encodeBmp(few, o));
    }
    for (const int bits : {24, 32}) {
        for (const int header : {40, 52, 56, 108, 124}) {
            for (const bool topDown : {false, true}) {
                fixtures::BmpOptions o;
                o.bitsPerPixel = bits;
                o.headerSize = header;
                o.topDown = topDown;
                // Leaving out 108 gives the 32-bit files one header without bit fields.
                o.bitfields = bits == 32 && header != 108;
                o.unusedByte = 0xAB;
                const Bytes bmp = fixtures::encodeBmp(many, o);
                const std::string name = "bmp_" + std::to_string(bits) + "_h" +
                                         std::to_string(header) + (topDown ? "_topdown" : "") +
                                         ".bmp";
                c.add(name, bmp);
                encoder.add(name, bmp);
            }
        }
    }
    const Bytes sound = fixtures::encodeBmp(many, 24);
    // 0x80000000 is the lowest 32-bit signed height. A negative height means rows from the top,
    // but this one has no positive counterpart, so plain negation overflows.
    const std::pair<const char*, Bytes> malformed[] = {
        {"bmp_min_height.bmp", fixtures::withBmpHeight(sound, 0x80000000u)},
        {"bmp_header_65.bmp", fixtures::withBmpInfoSize(sound, 65)},
        // 64 KB on: past the end.
        {"bmp_offbits_past_end.bmp",
         fixtures::withBmpPixelOffset(sound, hueframe::base::bmp::kInfoEndAt + 0x10000)},
    };
    for (const auto& [name, file] : malformed) {
        c.add(name, file);
        encoder.add(name, file);
    }
    bmpForms(c);
}

void folderNames(Corpus& c) {
    // The range stops before the terminating null, so "" makes an empty file. The count is read
    // before add raises it, which numbers the files from folder_0 to folder_8 in a fresh Corpus.
    for (const char* name :
         {"/opt/hueframe/bin", "/", "", "C:\\Program Files\\Hueframe", "/a.b/c d", "/Temp/Temp.jpg",
          "/x.jpg", "\\\\server\\share\\app", "/my Temp_mono.jpg.d/x"})
        c.add("folder_" + std::to_string(c.count()),
              Bytes(name, name + std::char_traits<char>::length(name)));
    // Long texts (the target repeats the bytes after the first two to the
    // length they give): 32767 characters without a separator, with one every
    // ten characters, and one character more.
    c.add("long_no_separator", {0xFF, 0x7F, 'a'});
    // The length comes low byte first: 0xFF, 0x7F is 0x7FFF, or 32767. The ten bytes after it are
    // the repeated unit.
    c.add("long_separator_first", {0xFF, 0x7F, '/', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'});
    c.add("long_past_the_limit", {0x00, 0x80, 'a'});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    Corpus loader(root / "load_picture");
    Corpus encoder(root / "encoder_bmp");
    Corpus baseName(root / "base_name");
    jpegs(loader);
    pngs(loader);
    gifs(loader);
    bmps(loader, encoder);
    folderNames(baseName);
    std::printf("seed corpus: %d loader, %d encoder, %d base-name files in %s\n", loader.count(),
                encoder.count(), baseName.count(), root.c_str());
    return 0;
}
