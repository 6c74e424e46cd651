// Test pictures, and writers / readers that call the format libraries
// directly, so that the code under test is checked against the libraries
// themselves rather than against itself.
//
// libjpeg and libpng leave their errors with longjmp: each `run...` step arms
// its jump buffer and keeps nothing with a destructor on its frame, and the
// C++ caller turns a failure into an exception afterwards.
#include "tests/support/images.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

#include "base/bmp_layout.h"
#include "tests/support/bytes.h"
#include "tests/support/format_surgery.h"

namespace bmp = hueframe::base::bmp;

namespace fixtures {

namespace {

constexpr int kRgbChannels = 3;
constexpr int kCmykChannels = 4;
constexpr int kBgrxBytes = 4;

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Mixes a position and a seed with unsigned arithmetic, which wraps by definition, so the same
// arguments give the same value on each platform and the pictures are reproducible. The offset on
// y keeps (0, 0, 0) from starting at zero, a value the shift and multiply steps would leave at
// zero.
std::uint32_t hashOf(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// A triangle wave of period 64 and amplitude 32: smooth ripples.
int ripple(int t) {
    // The second modulo brings negative t into range, since % keeps the sign of its left operand.
    // For t = -5 the phase is 59 and the result 64 - 59 = 5; gradient passes negative values where
    // y outweighs x.
    const int phase = ((t % 64) + 64) % 64;
    return phase < 32 ? phase : 64 - phase;
}

// Packs to 0xRRGGBB, the form in which palettes and lookup maps here hold colours; redOf, greenOf
// and blueOf undo it. (255, 128, 0) becomes 0xFF8000.
std::uint32_t packRgb(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
           p[2];
}

std::uint8_t redOf(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 16); }
std::uint8_t greenOf(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 8); }
std::uint8_t blueOf(std::uint32_t c) { return static_cast<std::uint8_t>(c); }

// ---------------------------------------------------------------------------
// libjpeg

struct JpegError {
    jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
    // A jump is valid only while the function that called setjmp is still running, so each step
    // has to arm this again.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted into the struct before
// the jump, so the C++ caller can still put it in an exception afterwards.
[[noreturn]] void jpegFail(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Any warning fails: a fixture that reads a damaged file must say so.
void jpegMessage(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace output, which is
    // dropped.
    if (level < 0) jpegFail(cinfo);
}

// Replaces the default output_message, which prints to stderr.
void jpegSilent(j_common_ptr) {}

// Has to run before the compressor or decompressor is created, because creation can itself fail
// and reports through cinfo->err. jpeg_std_error fills in the default handlers, so the overrides
// must follow it.
void installErrors(JpegError& error, j_common_ptr cinfo) {
    cinfo->err = jpeg_std_error(&error.pub);
    error.pub.error_exit = jpegFail;
    error.pub.emit_message = jpegMessage;
    error.pub.output_message = jpegSilent;
    error.message[0] = '\0';
}

// Owns the compressor and its output outside the frame that calls setjmp. The zeroed cinfo has a
// null memory manager, which makes jpeg_destroy_compress do nothing if creation was not reached.
struct JpegWriter {
    jpeg_compress_struct cinfo{};
    JpegError error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    JpegWriter() = default;
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;
    ~JpegWriter() {
        jpeg_destroy_compress(&cinfo);
        // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, hence free
        // and not delete.
        std::free(buffer);
    }
};

// Inputs of one encode, borrowed: samples and script point into the caller's storage, which must
// outlive encodeJpegWith. A null script leaves the scan layout to the options.
struct JpegSetup {
    int width = 0;
    int height = 0;
    const std::uint8_t* samples = nullptr;  // rows of RGB or CMYK
    int channels = kRgbChannels;
    JpegOptions options;
    const jpeg_scan_info* script = nullptr;
    int scriptLength = 0;
};

bool runJpegEncode(JpegWriter& w, const JpegSetup& setup) {
    if (setjmp(w.error.jump)) return false;
    jpeg_compress_struct& cinfo = w.cinfo;
    installErrors(w.error, reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &w.buffer, &w.size);
    cinfo.image_width = static_cast<JDIMENSION>(setup.width);
    cinfo.image_height = static_cast<JDIMENSION>(setup.height);
    cinfo.input_components = setup.channels;
    cinfo.in_color_space = setup.channels == kCmykChannels ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, setup.options.quality, TRUE);

    const JpegOptions& o = setup.options;
    if (o.cmyk == JpegOptions::Cmyk::kCmyk) {
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        cinfo.write_Adobe_marker = o.adobeMarker ? TRUE : FALSE;
    } else if (o.cmyk == JpegOptions::Cmyk::kYcck) {
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    } else if (o.grayscale) {
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    }
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int wide = o.subsample411 ? 4 : o.subsample420 || o.subsample422 ? 2 : 1;
        cinfo.comp_info[c].h_samp_factor = c == 0 ? wide : 1;
        cinfo.comp_info[c].v_samp_factor = c == 0 && (o.subsample420 || o.subsample440) ? 2 : 1;
    }
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo.optimize_coding = o.optimizeCoding ? TRUE : FALSE;
    cinfo.restart_in_rows = o.restartInterval;
    if (o.restartInterval == 0) cinfo.restart_interval = static_cast<unsigned>(o.restartMcus);
    if (setup.script) {
        cinfo.scan_info = setup.script;
        cinfo.num_scans = setup.scriptLength;
    } else if (o.progressive) {
        jpeg_simple_progression(&cinfo);
    }

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(setup.width) * setup.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(setup.samples + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// Copies the file out of the malloc buffer, since the writer's destructor frees that buffer on
// return.
Bytes encodeJpegWith(const JpegSetup& setup) {
    JpegWriter writer;
    if (!runJpegEncode(writer, setup))
        throw std::runtime_error(std::string("libjpeg encode: ") + writer.error.message);
    return Bytes(writer.buffer, writer.buffer + writer.size);
}

// Keeps the decompressor alive between runJpegReadHeader and runJpegReadRows, so that the caller
// can size the sample buffer in between.
struct JpegReader {
    jpeg_decompress_struct cinfo{};
    JpegError error{};

    JpegReader() = default;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
};

// First half of a decode. It goes as far as jpeg_start_decompress because that call fixes the
// output size and component count. libjpeg goes on reading from jpeg, which must stay alive until
// the rows are done.
bool runJpegReadHeader(JpegReader& r, const Bytes& jpeg) {
    if (setjmp(r.error.jump)) return false;
    installErrors(r.error, reinterpret_cast<j_common_ptr>(&r.cinfo));
    jpeg_create_decompress(&r.cinfo);
    jpeg_mem_src(&r.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&r.cinfo, TRUE);
    // The choice has to fall after jpeg_read_header, which sets a default, and before
    // jpeg_start_decompress, which acts on it. libjpeg converts YCCK to CMYK but has no conversion
    // from CMYK to RGB, so four-component files stay CMYK and decodeJpeg finishes the work.
    switch (r.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            r.cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            r.cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            r.cinfo.out_color_space = JCS_RGB;
            break;
    }
    jpeg_start_decompress(&r.cinfo);
    return true;
}

bool runJpegReadRows(JpegReader& r, std::uint8_t* samples) {
    // The jump buffer is armed again because runJpegReadHeader has returned; a jump into its dead
    // frame would be undefined.
    if (setjmp(r.error.jump)) return false;
    const std::size_t rowBytes =
        static_cast<std::size_t>(r.cinfo.output_width) * r.cinfo.output_components;
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW row = samples + r.cinfo.output_scanline * rowBytes;
        // Without a delivered row output_scanline would not move and the loop would spin. No jump
        // happens in this case, so the message is filled in by hand.
        if (jpeg_read_scanlines(&r.cinfo, &row, 1) != 1) {
            std::snprintf(r.error.message, sizeof r.error.message, "suspended");
            return false;
        }
    }
    // This reads on to the end-of-image marker, so a warning raised after the last row still fails
    // the decode.
    jpeg_finish_decompress(&r.cinfo);
    return true;
}

}  // namespace

JpegContents readJpeg(const Bytes& jpeg) {
    JpegReader reader;
    if (!runJpegReadHeader(reader, jpeg))
        throw std::runtime_error(std::string("libjpeg decode: ") + reader.error.message);
    const jpeg_decompress_struct& info = reader.cinfo;
    JpegContents contents;
    contents.width = static_cast<int>(info.output_width);
    contents.height = static_cast<int>(info.output_height);
    contents.components = info.output_components;
    contents.colorSpace = info.jpeg_color_space;
    contents.progressive = info.progressive_mode != 0;
    contents.adobeMarker = info.saw_Adobe_marker != 0;
    for (int c = 0; c < info.num_components; ++c) {
        contents.hSampling.push_back(info.comp_info[c].h_samp_factor);
        contents.vSampling.push_back(info.comp_info[c].v_samp_factor);
    }
    if (const JQUANT_TBL* table = info.quant_tbl_ptrs[info.comp_info[0].quant_tbl_no])
        contents.lumaQuantisation.assign(table->quantval, table->quantval + DCTSIZE2);
    contents.samples.resize(static_cast<std::size_t>(contents.width) * contents.height *
                            contents.components);
    if (!runJpegReadRows(reader, contents.samples.data()))
        throw std::runtime_error(std::string("libjpeg decode: ") + reader.error.message);
    return contents;
}

namespace {

// The scan script of encodeJpegScans: DC first (refined when the AC bands
// cannot take all the scans), then AC bands, each refined bit by bit.
struct Scan {
    // ss..se is the band of coefficients. al is the bit position this scan sends down to, and ah
    // is the position reached before it, 0 on a first pass.
    int ss, se, ah, al;
};

// Opens as many AC bands as the scans allow, up to 63, before it refines any. Ten scans give one
// DC scan and nine bands of seven coefficients, 1..7 up to 57..63. With 66 there are 63 bands of
// one coefficient and two scans over, which the first band takes: al 2, then 2 to 1, then 1 to 0.
// The reachable counts are 2 to 704.
std::vector<Scan> progressiveScript(int scanCount) {
    constexpr int kLastCoefficient = 63;
    constexpr int kMaxRefinements = 10;  // libjpeg's limit on Al for 8-bit data
    const int acScansMax = kLastCoefficient * (1 + kMaxRefinements);
    if (scanCount < 2 || scanCount > 1 + acScansMax + kMaxRefinements)
        throw std::invalid_argument("progressive script: scan count out of reach");
    std::vector<Scan> script;
    // DC refinement starts past 694 scans, when 63 bands of 11 scans each are full. For 700 scans
    // it is 6: seven DC scans plus 693 AC scans.
    const int dcRefinements = std::max(0, scanCount - 1 - acScansMax);
    script.push_back({0, 0, 0, dcRefinements});
    // Each refinement adds one bit, so ah must equal the al of the scan before it, and the chain
    // ends at 0, which is full precision.
    for (int al = dcRefinements; al > 0; --al) script.push_back({0, 0, al, al - 1});
    const int acScans = scanCount - 1 - dcRefinements;
    const int bands = std::min(acScans, kLastCoefficient);
    int refinements = acScans - bands;
    for (int band = 0; band < bands; ++band) {
        // Integer division spreads the 63 coefficients without gap or overlap: a band's se is one
        // less than the next band's ss. There are at most 63 bands, so none is empty.
        const int ss = 1 + band * kLastCoefficient / bands;
        const int se = (band + 1) * kLastCoefficient / bands;
        // Early bands take up to ten refinements each until none are left; the later ones get al 0
        // and a single scan.
        const int al = std::min(refinements, kMaxRefinements);
        refinements -= al;
        script.push_back({ss, se, 0, al});
        for (int a = al; a > 0; --a) script.push_back({ss, se, a, a - 1});
    }
    return script;
}

// Limits for JPEG files written byte by byte.
constexpr int kEobRunSymbols = 15;
constexpr std::uint64_t kMaxEobRun = 32767;

void appendSegment(Bytes& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
    // The length field counts its own two bytes but not the marker. The 65-byte quantisation table
    // body gives 67, written as 0x00 0x43; a body may have at most 65533 bytes.
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
}

// Entropy-coded bits, most significant first, with 0xFF bytes stuffed and
// the last byte padded with ones.
class EntropyWriter {
public:
    // Writes into the caller's buffer by reference, directly behind the scan header. Up to seven
    // bits wait in m_byte, and no destructor flushes them, so finish() must be called before
    // anything else is appended.
    explicit EntropyWriter(Bytes& out) : m_out(out) {}
    // Sends the low count bits of value, highest first: put(5, 3) sends 1, 0, 1. Bits above count
    // are ignored.
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<std::uint8_t>((m_byte << 1) | ((value >> i) & 1));
            if (++m_filled == 8) flush();
        }
    }
    void finish() {
        // A value of eight ones covers any shortfall: with three bits pending, five ones complete
        // the byte and put flushes it. On a byte boundary nothing is added.
        if (m_filled > 0) put(0xFF, 8 - m_filled);
    }

private:
    void flush() {
        m_out.push_back(m_byte);
        // Within entropy-coded data 0xFF followed by anything but zero reads as a marker, so a
        // data byte of that value needs the zero behind it.
        if (m_byte == 0xFF) m_out.push_back(0x00);
        m_byte = 0;
        m_filled = 0;
    }
    Bytes& m_out;
    std::uint8_t m_byte = 0;
    int m_filled = 0;
};

// ---------------------------------------------------------------------------
// libpng

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Bytes out;
    bool outOfMemory = false;
    char message[128] = {};

    PngWriter() = default;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter() {
        // The info struct may still be null here, when creating it was the step that failed.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void pngFail(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    // The message goes through "%s" so that a percent sign in it is not read as a format; snprintf
    // cuts it to the buffer. The error pointer is the PngWriter that encodePngImage registered.
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, so on the PNG side only errors fail an encode, unlike the JPEG side.
void pngIgnore(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    // An exception must not pass through libpng's C frames, so it is turned into a flag. png_error
    // jumps, and is called after the catch block because jumping out of the handler would leave
    // the exception unfinished.
    try {
        writer->out.insert(writer->out.end(), data, data + length);
    } catch (...) {
        writer->outOfMemory = true;
    }
    if (writer->outOfMemory) png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

// Plain pointers into the containers of encodePngImage, so that runPngEncode owns nothing a jump
// could skip. A size of zero or a null key leaves the matching chunk out. rows needs one pointer
// for each row of the image.
struct PngSetup {
    const PngImage* image = nullptr;
    png_bytepp rows = nullptr;
    const png_color* palette = nullptr;
    int paletteSize = 0;
    const png_byte* paletteAlpha = nullptr;
    int paletteAlphaSize = 0;
    const png_color_16* key = nullptr;
};

bool runPngEncode(PngWriter& w, const PngSetup& s) {
    // The jump buffer lives inside the png struct, so w.png must already exist. pngFail lands
    // here.
    if (setjmp(png_jmpbuf(w.png))) return false;
    const PngImage& image = *s.image;
    png_set_write_fn(w.png, &w, pngWrite, pngFlush);
    // The header is set first because libpng handles the palette and transparency according to its
    // colour type.
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.bitDepth, image.colourType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.paletteSize > 0) png_set_PLTE(w.png, w.info, s.palette, s.paletteSize);
    // paletteAlpha is for paletted images and key for grey and RGB ones. The alpha list may be
    // shorter than the palette; PNG takes the entries past its end as opaque.
    if (s.paletteAlphaSize > 0 || s.key)
        png_set_tRNS(w.png, w.info, s.paletteAlpha, s.paletteAlphaSize, s.key);
    png_write_info(w.png, w.info);
    // Makes the Adam7 passes itself from complete rows, so interlacing needs no reordering here,
    // unlike in the GIF writer.
    png_write_image(w.png, s.rows);
    png_write_end(w.png, nullptr);
    return true;
}

// File-order rows: samples of less than 8 bits packed from the high bit,
// 16-bit samples big-endian.
std::vector<Bytes> packPngRows(const PngImage& image) {
    const int channels = pngChannels(image.colourType);
    const std::size_t samplesPerRow = static_cast<std::size_t>(image.width) * channels;
    const std::size_t rowBytes = (samplesPerRow * image.bitDepth + 7) / 8;
    std::vector<Bytes> rows(static_cast<std::size_t>(image.height), Bytes(rowBytes, 0));
    for (int y = 0; y < image.height; ++y) {
        const std::uint16_t* src = image.samples.data() + y * samplesPerRow;
        Bytes& row = rows[static_cast<std::size_t>(y)];
        for (std::size_t i = 0; i < samplesPerRow; ++i) {
            const unsigned v = src[i];
            if (image.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (image.bitDepth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * image.bitDepth;
                const int shift = 8 - image.bitDepth - static_cast<int>(bit % 8);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << shift));
            }
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// giflib

int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
    // UserData is the pointer given to EGifOpen, here the output buffer that GifWriter was
    // constructed with.
    auto* out = static_cast<Bytes*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        return 0;  // giflib reports a short write as an error
    }
    return length;
}

struct GifMapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using GifMap = std::unique_ptr<ColorMapObject, GifMapDeleter>;

// giflib wants a power of two entries, at least 2.
GifMap makeGifMap(const std::vector<std::uint32_t>& colours) {
    // A null map tells giflib to write no table. A frame without local colours then uses the
    // global ones.
    if (colours.empty()) return nullptr;
    if (colours.size() > 256) throw std::invalid_argument("GIF: more than 256 colours");
    int count = 2;
    while (count < static_cast<int>(colours.size())) count *= 2;
    // Five colours give a count of 8, with the last three entries black. GifMakeMapObject copies
    // the entries, so this vector may go when the function returns.
    std::vector<GifColorType> entries(static_cast<std::size_t>(count), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i)
        entries[i] = {redOf(colours[i]), greenOf(colours[i]), blueOf(colours[i])};
    GifMap map(GifMakeMapObject(count, entries.data()));
    if (!map) throw std::runtime_error("GIF: cannot make a colour map");
    return map;
}

// Owns the giflib handle so that an exception thrown halfway still closes it. giflib appends to
// out until the close, so out must outlive this object.
class GifWriter {
public:
    explicit GifWriter(Bytes& out) {
        int error = 0;
        m_gif = EGifOpen(&out, gifWrite, &error);
        if (!m_gif) throw std::runtime_error(std::string("EGifOpen: ") + GifErrorString(error));
    }
    ~GifWriter() {
        int ignored = 0;
        if (m_gif) EGifCloseFile(m_gif, &ignored);
    }
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;
    GifFileType* get() const { return m_gif; }
    // Reads the error from the open handle, so it must not be called after close(), which leaves
    // m_gif null.
    void check(int result, const char* what) const {
        if (result == GIF_ERROR)
            throw std::runtime_error(std::string(what) + ": " + GifErrorString(m_gif->Error));
    }
    // Writes the trailer.
    void close() {
        int error = 0;
        // The handle is taken out first because EGifCloseFile frees it. The destructor then finds
        // null and does not close it a second time, even when this function throws.
        GifFileType* gif = std::exchange(m_gif, nullptr);
        if (EGifCloseFile(gif, &error) == GIF_ERROR)
            throw std::runtime_error(std::string("EGifCloseFile: ") + GifErrorString(error));
    }

private:
    GifFileType* m_gif = nullptr;
};

// Start row and step of the four GIF passes. A frame of 10 rows is written as 0, 8, then 4, then
// 2, 6, then 1, 3, 5, 7, 9.
constexpr int kInterlaceStart[4] = {0, 4, 2, 1};
constexpr int kInterlaceStep[4] = {8, 8, 4, 2};

// ---------------------------------------------------------------------------
// BMP (the layout is base/bmp_layout.h's)

constexpr std::uint32_t kStandardMasks[3] = {bmp::kRgb888RedMask, bmp::kRgb888GreenMask,
                                             bmp::kRgb888BlueMask};

// Fills the whole raster at first, pixels included. As it is not zero, unusedBytesZero also
// notices a fourth byte that was not written at all.
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kRowGuard = 8;
constexpr std::size_t kEdgeGuard = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Pictures

Rgb gradient(int width, int height, unsigned seed) {
    Rgb picture(width, height);
    // At least 1, so that a picture one pixel wide or high does not divide by zero.
    const int spanX = std::max(width - 1, 1);
    const int spanY = std::max(height - 1, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int fx = x * 255 / spanX;
            const int fy = y * 255 / spanY;
            const std::uint32_t h =
                hashOf(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed);
            // Separate groups of four hash bits give each channel its own noise from -8 to 7.
            const int n1 = static_cast<int>(h & 15) - 8;
            const int n2 = static_cast<int>((h >> 4) & 15) - 8;
            const int n3 = static_cast<int>((h >> 8) & 15) - 8;
            const int wave = ripple(x * 3 + y * 2 + static_cast<int>(seed) * 7) - 16;
            std::uint8_t* p = picture.at(x, y);
            // The clamp is needed: red's terms can reach 16 + 191 + 31 + 16 + 7 = 261 at one end
            // and 16 - 16 - 8 = -8 at the other.
            p[0] = clampByte(16 + fx * 3 / 4 + fy / 8 + wave + n1);
            p[1] = clampByte(24 + fy * 3 / 4 + (255 - fx) / 8 - wave / 2 + n2);
            p[2] = clampByte(200 - (fx + fy) / 3 + ripple(x * 2 - y * 5) + n3);
        }
    }
    return picture;
}

Rgb solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Rgb picture(width, height);
    for (std::size_t i = 0; i < picture.pixels.size(); i += kRgbChannels) {
        picture.pixels[i] = r;
        picture.pixels[i + 1] = g;
        picture.pixels[i + 2] = b;
    }
    return picture;
}

// The count is an upper limit on what the picture holds, since hashed entries may coincide and a
// small picture may not reach each entry.
Rgb fewColours(int width, int height, int colours, unsigned seed) {
    if (colours < 2 || colours > 256) throw std::invalid_argument("fewColours: 2..256 colours");
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(colours));
    for (int i = 0; i < colours; ++i)
        palette[static_cast<std::size_t>(i)] =
            hashOf(static_cast<std::uint32_t>(i), 0x51u, seed) & 0xFFFFFFu;
    // Set after the hashing, so that black and white are in the palette whatever the seed. With
    // two colours nothing else remains.
    palette[0] = 0x000000;
    palette[static_cast<std::size_t>(colours - 1)] = 0xFFFFFF;
    Rgb picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blocks 3 wide and 2 high share one hash, whose low two bits move the diagonal band
            // on by 0 to 3. At (5, 1) the band is 7; with a move of 2 and four colours the entry
            // is 9 % 4 = 1.
            const std::uint32_t h =
                hashOf(static_cast<std::uint32_t>(x / 3), static_cast<std::uint32_t>(y / 2), seed);
            const std::uint32_t band = static_cast<std::uint32_t>(x + 2 * y);
            const std::uint32_t c = palette[(band + (h & 3)) % static_cast<std::uint32_t>(colours)];
            std::uint8_t* p = picture.at(x, y);
            p[0] = redOf(c);
            p[1] = greenOf(c);
            p[2] = blueOf(c);
        }
    }
    return picture;
}

// Returns colours in order of first appearance, row by row from the top. encodeGif and encodeBmp
// use the positions as palette indices, so the top-left pixel's colour has index 0 and the order
// must not change.
std::vector<std::uint32_t> distinctColours(const Rgb& picture) {
    std::vector<std::uint32_t> colours;
    std::unordered_map<std::uint32_t, std::size_t> seen;
    for (std::size_t i = 0; i < picture.pixels.size(); i += kRgbChannels) {
        const std::uint32_t c = packRgb(&picture.pixels[i]);
        // emplace leaves an existing key alone, and its second result says whether the colour was
        // new, so one lookup both tests and records.
        if (seen.emplace(c, colours.size()).second) colours.push_back(c);
    }
    return colours;
}

std::vector<std::uint8_t> indicesIn(const Rgb& picture, const std::vector<std::uint32_t>& palette) {
    std::vector<std::uint8_t> indices;
    indices.reserve(picture.pixels.size() / kRgbChannels);
    for (std::size_t i = 0; i < picture.pixels.size(); i += kRgbChannels) {
        const auto it = std::find(palette.begin(), palette.end(), packRgb(&picture.pixels[i]));
        if (it == palette.end())
            throw std::invalid_argument("indicesIn: a colour not in the palette");
        indices.push_back(static_cast<std::uint8_t>(it - palette.begin()));
    }
    return indices;
}

// ---------------------------------------------------------------------------
// JPEG

Bytes encodeJpeg(const Rgb& picture, const JpegOptions& options) {
    // setup borrows its samples, so the picture, or the cmyk buffer below, has to stay alive until
    // encodeJpegWith returns.
    JpegSetup setup;
    setup.width = picture.width;
    setup.height = picture.height;
    setup.options = options;
    if (options.cmyk == JpegOptions::Cmyk::kNone) {
        setup.samples = picture.pixels.data();
        return encodeJpegWith(setup);
    }
    // YCCK is told apart from CMYK only by the Adobe marker's transform flag.
    if (options.cmyk == JpegOptions::Cmyk::kYcck && !options.adobeMarker)
        throw std::invalid_argument("encodeJpeg: YCCK needs the Adobe marker");

    // Ink from RGB with full black generation; Adobe writers store 255 - ink.
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(picture.width) * picture.height *
                                   kCmykChannels);
    for (std::size_t i = 0, o = 0; i < picture.pixels.size();
         i += kRgbChannels, o += kCmykChannels) {
        // For (200, 100, 50) most is 200 and the ink is (0, 128, 191, 55), the added most / 2
        // rounding to nearest. With the Adobe marker (255, 127, 64, 200) is stored. decodeJpeg
        // multiplies back: 255 * 200 / 255 = 200, 127 * 200 / 255 rounds to 100 and 64 * 200 / 255
        // to 50, before any JPEG loss.
        const int r = picture.pixels[i], g = picture.pixels[i + 1], b = picture.pixels[i + 2];
        const int most = std::max({r, g, b});
        std::array<int, 4> ink{0, 0, 0, 255};
        // Pure black would divide by zero, so it keeps the initial value, black ink alone.
        if (most > 0) {
            ink = {(255 * (most - r) + most / 2) / most, (255 * (most - g) + most / 2) / most,
                   (255 * (most - b) + most / 2) / most, 255 - most};
        }
        for (int c = 0; c < kCmykChannels; ++c)
            cmyk[o + c] = static_cast<std::uint8_t>(options.adobeMarker ? 255 - ink[c] : ink[c]);
    }
    setup.samples = cmyk.data();
    setup.channels = kCmykChannels;
    return encodeJpegWith(setup);
}

Rgb decodeJpeg(const Bytes& jpeg) {
    const JpegContents raw = readJpeg(jpeg);
    Rgb picture(raw.width, raw.height);
    const std::size_t pixels = static_cast<std::size_t>(raw.width) * raw.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* out = &picture.pixels[i * kRgbChannels];
        const std::uint8_t* in = &raw.samples[i * raw.components];
        if (raw.components == 1) {
            out[0] = out[1] = out[2] = in[0];
        } else if (raw.components == kCmykChannels) {
            // Adobe-inverted samples: colour = stored ink * stored black.
            for (int c = 0; c < kRgbChannels; ++c) {
                const double ink = raw.adobeMarker ? in[c] : 255.0 - in[c];
                const double black = raw.adobeMarker ? in[3] : 255.0 - in[3];
                out[c] = static_cast<std::uint8_t>(std::lround(ink * black / 255.0));
            }
        } else {
            std::memcpy(out, in, kRgbChannels);
        }
    }
    return picture;
}

JpegCmyk decodeJpegCmyk(const Bytes& jpeg) {
    JpegContents raw = readJpeg(jpeg);
    if (raw.components != kCmykChannels) throw std::runtime_error("not a CMYK JPEG");
    return {raw.width, raw.height, raw.adobeMarker, std::move(raw.samples)};
}

// Turns each step of progressiveScript into a libjpeg scan, so the file gets exactly scanCount
// scans. That works because grayscale leaves a single component; with more, each would need scans
// of its own. The first scan covers coefficient 0 alone, which makes libjpeg write a progressive
// file.
Bytes encodeJpegScans(const Rgb& picture, int scanCount) {
    std::vector<jpeg_scan_info> script;
    for (const Scan& s : progressiveScript(scanCount)) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = 0;
        scan.Ss = s.ss;
        scan.Se = s.se;
        scan.Ah = s.ah;
        scan.Al = s.al;
        script.push_back(scan);
    }
    JpegSetup setup;
    setup.width = picture.width;
    setup.height = picture.height;
    setup.samples = picture.pixels.data();
    setup.options.grayscale = true;
    // Taken once the vector is complete, as further growth could move its storage; libjpeg reads
    // it during the encode.
    setup.script = script.data();
    setup.scriptLength = static_cast<int>(script.size());
    return encodeJpegWith(setup);
}

namespace {

// SOI and the headers of a one-channel picture that is all zeros: frame
// header `sof`, quantisation table 0 all ones (nothing is ever dequantised
// but zeros), DC table 0 of the one category 0 (no difference), coded "0".
Bytes blankJpegHeaders(std::uint8_t sof, int width, int height) {
    Bytes out = {kJpegMarker, kJpegSoi};
    std::vector<std::uint8_t> dqt(1 + 64, 1);
    dqt[0] = 0x00;
    appendSegment(out, kJpegDqt, dqt);
    appendSegment(
        out, sof,
        {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
         static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
    std::vector<std::uint8_t> dcTable(1 + 16 + 1, 0);
    dcTable[1] = 1;
    appendSegment(out, kJpegDht, dcTable);
    return out;
}

}  // namespace

Bytes blankProgressiveJpeg(int width, int height, int scanCount) {
    if (width <= 0 || height <= 0 || width > 65500 || height > 65500)
        throw std::invalid_argument("blankProgressiveJpeg: size");
    const std::vector<Scan> script = progressiveScript(scanCount);
    const std::uint64_t blocks = static_cast<std::uint64_t>((width + 7) / 8) * ((height + 7) / 8);

    Bytes out = blankJpegHeaders(kJpegSof2, width, height);
    // AC table 0: the 15 end-of-band-run symbols 0x00..0xE0, 4 bits each, so
    // the code of symbol r << 4 is r.
    std::vector<std::uint8_t> acTable(1 + 16 + kEobRunSymbols, 0);
    acTable[0] = 0x10;
    acTable[4] = kEobRunSymbols;
    for (int r = 0; r < kEobRunSymbols; ++r) acTable[17 + r] = static_cast<std::uint8_t>(r << 4);
    appendSegment(out, kJpegDht, acTable);

    for (const Scan& scan : script) {
        appendSegment(
            out, kJpegSos,
            {1, 1, 0x00, static_cast<std::uint8_t>(scan.ss), static_cast<std::uint8_t>(scan.se),
             static_cast<std::uint8_t>((scan.ah << 4) | scan.al)});
        EntropyWriter bits(out);
        if (scan.ss == 0) {
            // First DC scan: code "0" per block; DC refinement: one 0 bit per block.
            for (std::uint64_t b = 0; b < blocks; ++b) bits.put(0, 1);
        } else {
            for (std::uint64_t left = blocks; left > 0;) {
                const std::uint64_t run = std::min<std::uint64_t>(left, kMaxEobRun);
                int r = 0;
                while ((run >> (r + 1)) != 0) ++r;
                bits.put(static_cast<std::uint32_t>(r), 4);
                if (r > 0) bits.put(static_cast<std::uint32_t>(run - (1u << r)), r);
                left -= run;
            }
        }
        bits.finish();
    }
    out.push_back(0xFF);
    out.push_back(kJpegEoi);
    return out;
}

Bytes blankBaselineJpeg(int width, int height) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        throw std::invalid_argument("blankBaselineJpeg: size");
    const std::uint64_t blocks = static_cast<std::uint64_t>((width + 7) / 8) * ((height + 7) / 8);
    Bytes out = blankJpegHeaders(kJpegSof0, width, height);
    // AC table 0: one symbol, coded "0": the end of block.
    std::vector<std::uint8_t> acTable(1 + 16 + 1, 0);
    acTable[0] = 0x10;
    acTable[1] = 1;
    appendSegment(out, kJpegDht, acTable);
    appendSegment(out, kJpegSos, {1, 1, 0x00, 0, 63, 0});
    // Two zero bits a block: whole zero bytes, then the last bits padded.
    out.resize(out.size() + static_cast<std::size_t>(blocks / 4), 0x00);
    EntropyWriter bits(out);
    for (std::uint64_t b = 0; b < blocks % 4; ++b) bits.put(0, 2);
    bits.finish();
    out.push_back(0xFF);
    out.push_back(kJpegEoi);
    return out;
}

// ---------------------------------------------------------------------------
// PNG

Bytes encodePngImage(const PngImage& image) {
    const int channels = pngChannels(image.colourType);
    if (image.samples.size() != static_cast<std::size_t>(image.width) * image.height * channels)
        throw std::invalid_argument("encodePngImage: sample count");
    std::vector<Bytes> rows = packPngRows(image);
    std::vector<png_bytep> rowPointers;
    rowPointers.reserve(rows.size());
    for (Bytes& row : rows) rowPointers.push_back(row.data());

    std::vector<png_color> palette;
    for (std::uint32_t c : image.palette) palette.push_back({redOf(c), greenOf(c), blueOf(c)});
    png_color_16 key{};
    if (image.transparentKey.size() == 1) {
        key.gray = image.transparentKey[0];
    } else if (image.transparentKey.size() == 3) {
        key.red = image.transparentKey[0];
        key.green = image.transparentKey[1];
        key.blue = image.transparentKey[2];
    }

    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, pngFail, pngIgnore);
    if (!writer.png) throw std::runtime_error("png_create_write_struct failed");
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info) throw std::runtime_error("png_create_info_struct failed");

    PngSetup setup;
    setup.image = &image;
    setup.rows = rowPointers.data();
    setup.palette = palette.data();
    setup.paletteSize = static_cast<int>(palette.size());
    setup.paletteAlpha = image.paletteAlpha.data();
    setup.paletteAlphaSize = static_cast<int>(image.paletteAlpha.size());
    setup.key = image.transparentKey.empty() ? nullptr : &key;
    if (!runPngEncode(writer, setup))
        throw std::runtime_error(std::string("libpng encode: ") + writer.message);
    return std::move(writer.out);
}

namespace {

constexpr int kStripeWidth = 7;
constexpr int kStripeHeight = 5;

bool striped(int x, int y) { return (x / kStripeWidth + y / kStripeHeight) % 2 == 1; }

bool runStripedEncode(PngWriter& w, int width, int height) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w, pngWrite, pngFlush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // Two kinds of row, each band of kStripeHeight rows one of them.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    Bytes rows[2] = {Bytes(rowBytes, 0), Bytes(rowBytes, 0)};
    for (int band = 0; band < 2; ++band)
        for (int x = 0; x < width; ++x)
            if (striped(x, band * kStripeHeight))
                rows[band][static_cast<std::size_t>(x) / 8] |=
                    static_cast<std::uint8_t>(0x80u >> (x % 8));
    for (int y = 0; y < height; ++y) png_write_row(w.png, rows[(y / kStripeHeight) % 2].data());
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

JpegOptions jpegOptions(void (*set)(JpegOptions&)) {
    JpegOptions o;
    set(o);
    return o;
}

const std::vector<JpegCoding>& jpegCodings() {
    static const std::vector<JpegCoding> list = {
        {"baseline 4:4:4", {}},
        {"baseline 4:2:0", jpegOptions([](JpegOptions& o) { o.subsample420 = true; })},
        {"baseline 4:2:2", jpegOptions([](JpegOptions& o) { o.subsample422 = true; })},
        {"baseline 4:4:0", jpegOptions([](JpegOptions& o) { o.subsample440 = true; })},
        {"baseline 4:1:1", jpegOptions([](JpegOptions& o) { o.subsample411 = true; })},
        {"quality 40", jpegOptions([](JpegOptions& o) { o.quality = 40; })},
        {"optimised tables 4:2:0", jpegOptions([](JpegOptions& o) {
             o.subsample420 = true;
             o.optimizeCoding = true;
         })},
        {"progressive", jpegOptions([](JpegOptions& o) { o.progressive = true; })},
        {"progressive 4:2:0", jpegOptions([](JpegOptions& o) {
             o.progressive = true;
             o.subsample420 = true;
         })},
        {"arithmetic", jpegOptions([](JpegOptions& o) { o.arithmetic = true; })},
        {"arithmetic 4:2:2", jpegOptions([](JpegOptions& o) {
             o.arithmetic = true;
             o.subsample422 = true;
         })},
        {"arithmetic progressive 4:2:0", jpegOptions([](JpegOptions& o) {
             o.arithmetic = true;
             o.progressive = true;
             o.subsample420 = true;
         })},
        {"restart every row", jpegOptions([](JpegOptions& o) { o.restartInterval = 1; })},
        {"restart every row 4:2:0", jpegOptions([](JpegOptions& o) {
             o.restartInterval = 1;
             o.subsample420 = true;
         })},
        {"restart every 2 rows 4:2:0", jpegOptions([](JpegOptions& o) {
             o.restartInterval = 2;
             o.subsample420 = true;
         })},
        {"restart every 7 MCUs 4:4:0", jpegOptions([](JpegOptions& o) {
             o.restartMcus = 7;
             o.subsample440 = true;
         })},
        {"greyscale", jpegOptions([](JpegOptions& o) { o.grayscale = true; })},
        {"progressive greyscale", jpegOptions([](JpegOptions& o) {
             o.progressive = true;
             o.grayscale = true;
         })},
    };
    return list;
}

const std::vector<JpegCoding>& fourColourJpegCodings() {
    static const std::vector<JpegCoding> list = {
        {"CMYK", jpegOptions([](JpegOptions& o) { o.cmyk = JpegOptions::Cmyk::kCmyk; })},
        {"YCCK 4:2:0", jpegOptions([](JpegOptions& o) {
             o.cmyk = JpegOptions::Cmyk::kYcck;
             o.subsample420 = true;
         })},
    };
    return list;
}

int pngChannels(int colourType) {
    switch (colourType) {
        case kPngGrey:
        case kPngPalette:
            return 1;
        case kPngGreyAlpha:
            return 2;
        case kPngRgb:
            return 3;
        case kPngRgba:
            return 4;
        default:
            throw std::invalid_argument("PNG colour type " + std::to_string(colourType));
    }
}

const std::vector<PngKind>& pngKinds() {
    static const std::vector<PngKind> kinds = {
        {kPngGrey, 1, false},    {kPngGrey, 2, false},      {kPngGrey, 4, false},
        {kPngGrey, 8, false},    {kPngGrey, 16, false},     {kPngGrey, 2, true},
        {kPngGrey, 8, true},     {kPngGrey, 16, true},      {kPngRgb, 8, false},
        {kPngRgb, 16, false},    {kPngRgb, 8, true},        {kPngRgb, 16, true},
        {kPngPalette, 1, false}, {kPngPalette, 2, false},   {kPngPalette, 4, false},
        {kPngPalette, 8, false}, {kPngPalette, 2, true},    {kPngPalette, 4, true},
        {kPngPalette, 8, true},  {kPngGreyAlpha, 8, false}, {kPngGreyAlpha, 16, false},
        {kPngRgba, 8, false},    {kPngRgba, 16, false},
    };
    return kinds;
}

std::string pngKindName(const PngKind& kind) {
    return "colour type " + std::to_string(kind.colourType) + ", " + std::to_string(kind.bitDepth) +
           " bits" + (kind.transparency ? ", tRNS" : "");
}

PngImage pngPictureOf(const PngKind& kind, int width, int height, bool interlaced) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.colourType = kind.colourType;
    image.bitDepth = kind.bitDepth;
    image.interlaced = interlaced;
    const int channels = pngChannels(kind.colourType);
    const std::uint32_t most = (1u << kind.bitDepth) - 1;
    const std::uint32_t entries = kind.colourType == kPngPalette ? std::min(most + 1, 240u) : 0;
    if (kind.colourType == kPngPalette) {
        for (std::uint32_t i = 0; i < entries; ++i) image.palette.push_back(mix(i + 5) & 0xFFFFFF);
        if (kind.transparency)
            for (std::uint32_t i = 0; i < entries / 2 + 1; ++i)
                image.paletteAlpha.push_back(static_cast<std::uint8_t>(mix(i + 11)));
    } else if (kind.transparency && (kind.colourType == kPngGrey || kind.colourType == kPngRgb)) {
        for (int c = 0; c < channels; ++c)
            image.transparentKey.push_back(static_cast<std::uint16_t>(mix(c + 1) % (most + 1)));
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t h = mix(static_cast<std::uint32_t>(y * width + x));
            for (int c = 0; c < channels; ++c) {
                std::uint32_t v =
                    static_cast<std::uint32_t>(x * (c + 1) * 37 + y * 53) + (h >> (8 * c) & 0x7);
                if (kind.colourType == kPngPalette) {
                    v %= entries;
                } else if (!image.transparentKey.empty() && h % 7 == 0) {
                    v = image.transparentKey[static_cast<std::size_t>(c)];
                } else if (h % 11 == 1) {
                    v = (h & 0x100) ? most : 0;
                } else {
                    v = kind.bitDepth == 16 ? (v * 97) & most : v & most;
                }
                image.samples.push_back(static_cast<std::uint16_t>(v));
            }
        }
    }
    return image;
}

Bytes encodeStripedPng(int width, int height) {
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, pngFail, pngIgnore);
    if (!writer.png) throw std::runtime_error("png_create_write_struct failed");
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info) throw std::runtime_error("png_create_info_struct failed");
    if (!runStripedEncode(writer, width, height))
        throw std::runtime_error(std::string("libpng encode: ") + writer.message);
    return std::move(writer.out);
}

Rgb stripes(int width, int height) {
    Rgb picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (striped(x, y)) std::fill_n(picture.at(x, y), kRgbChannels, std::uint8_t{255});
    return picture;
}

// Interleaves the optional alpha with the colour. A null pointer selects RGB with 3 samples per
// pixel, otherwise RGBA with 4; alpha needs one value per pixel, in the picture's order.
Bytes encodePng(const Rgb& picture, const std::vector<std::uint8_t>* alpha, bool interlaced) {
    PngImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    image.interlaced = interlaced;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    if (alpha && alpha->size() != pixels) throw std::invalid_argument("encodePng: alpha size");
    image.samples.reserve(pixels * (alpha ? 4 : 3));
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < kRgbChannels; ++c)
            image.samples.push_back(picture.pixels[i * kRgbChannels + c]);
        if (alpha) image.samples.push_back((*alpha)[i]);
    }
    return encodePngImage(image);
}

// ---------------------------------------------------------------------------
// GIF

std::vector<std::uint32_t> gifColours(int count, unsigned seed) {
    std::vector<std::uint32_t> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back(mix(static_cast<std::uint32_t>(i) * 3 + seed) & 0xFFFFFF);
    return list;
}

GifFrame gifFrameOf(int left, int top, int width, int height, int colours, unsigned seed) {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f.indices.push_back(static_cast<std::uint8_t>(
                ((x / 3 + y / 2) * 7 +
                 (mix(static_cast<std::uint32_t>(y * width + x) + seed) & 1)) %
                colours));
    return f;
}

Bytes encodeGifImage(const GifImage& image) {
    // Declared before writer and so destroyed after it, which keeps the buffer there for the bytes
    // giflib writes when an exception closes the handle.
    Bytes out;
    GifWriter writer(out);
    GifFileType* gif = writer.get();
    const GifMap global = makeGifMap(image.globalColours);
    // EGifPutScreenDesc writes the signature, so the version must be set before it. true asks for
    // GIF89a, the version that has the graphics control extension used below.
    EGifSetGifVersion(gif, true);
    writer.check(EGifPutScreenDesc(gif, image.screenWidth, image.screenHeight, 8, 0, global.get()),
                 "EGifPutScreenDesc");
    for (const GifFrame& frame : image.frames) {
        if (frame.indices.size() != static_cast<std::size_t>(frame.width) * frame.height)
            throw std::invalid_argument("encodeGifImage: index count");
        // The extension applies to the image that follows, so it goes before the image descriptor.
        // A negative index writes none.
        if (frame.transparentIndex >= 0) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.TransparentColor = frame.transparentIndex;
            GifByteType extension[4];
            const std::size_t length = EGifGCBToExtension(&control, extension);
            writer.check(
                EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
                "EGifPutExtension");
        }
        const GifMap local = makeGifMap(frame.localColours);
        writer.check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                                      frame.interlaced, local.get()),
                     "EGifPutImageDesc");
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
        // EGifPutLine takes a buffer it may change, so each row is copied first. The indices are
        // stored top-down for both layouts; interlacing changes only the order in which rows are
        // sent.
        auto putRow = [&](int y) {
            std::copy_n(frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width,
                        frame.width, line.begin());
            writer.check(EGifPutLine(gif, line.data(), frame.width), "EGifPutLine");
        };
        if (frame.interlaced) {
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kInterlaceStart[pass]; y < frame.height; y += kInterlaceStep[pass])
                    putRow(y);
        } else {
            for (int y = 0; y < frame.height; ++y) putRow(y);
        }
    }
    // The trailer has to be in out before out is returned; the destructor would add it too late.
    writer.close();
    return out;
}

// transparentIndex counts colours in the order of distinctColours, so 0 makes the top-left pixel's
// colour transparent. A negative value means no transparency.
Bytes encodeGif(const Rgb& picture, int transparentIndex, bool interlaced) {
    const std::vector<std::uint32_t> colours = distinctColours(picture);
    if (colours.size() > 256) throw std::invalid_argument("encodeGif: more than 256 colours");
    std::unordered_map<std::uint32_t, std::uint8_t> indexOf;
    for (std::size_t i = 0; i < colours.size(); ++i)
        indexOf[colours[i]] = static_cast<std::uint8_t>(i);

    GifFrame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.interlaced = interlaced;
    frame.transparentIndex = transparentIndex;
    for (std::size_t i = 0; i < picture.pixels.size(); i += kRgbChannels)
        frame.indices.push_back(indexOf[packRgb(&picture.pixels[i])]);
    GifImage image;
    image.screenWidth = picture.width;
    image.screenHeight = picture.height;
    image.globalColours = colours;
    image.frames.push_back(std::move(frame));
    return encodeGifImage(image);
}

// ---------------------------------------------------------------------------
// BMP

Bytes encodeBmp(const Rgb& picture, const BmpOptions& options) {
    // Works out the sizes first, allocates the file once, then fills in header, palette and rows
    // at absolute offsets.
    const int bpp = options.bitsPerPixel;
    const bool core = options.headerSize == static_cast<int>(bmp::kCoreHeaderSize);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        throw std::invalid_argument("encodeBmp: bits per pixel");
    if (core && (options.topDown || bpp == 32))
        throw std::invalid_argument("encodeBmp: core headers are bottom-up, at most 24 bits");
    if (options.bitfields && bpp != 32) throw std::invalid_argument("encodeBmp: bit fields");

    std::vector<std::uint32_t> palette;
    std::unordered_map<std::uint32_t, std::uint8_t> indexOf;
    std::size_t paletteEntries = 0;
    std::uint32_t clrUsed = 0;
    if (bpp <= 8) {
        palette = distinctColours(picture);
        // 1, 4 and 8 bits allow 2, 16 and 256 colours, so an index fits its field.
        const std::size_t most = std::size_t{1} << bpp;
        if (palette.size() > most) throw std::invalid_argument("encodeBmp: too many colours");
        for (std::size_t i = 0; i < palette.size(); ++i)
            indexOf[palette[i]] = static_cast<std::uint8_t>(i);
        // With three colours at 4 bits, 0 gives the full 16 entries and a clrUsed of 0, which BMP
        // reads as a full table; a negative value gives 3 entries and 10 gives 10, the rest black.
        // A core header has no field for the count, so it needs the full table.
        if (core || options.paletteEntries == 0) {
            paletteEntries = most;
        } else if (options.paletteEntries < 0) {
            paletteEntries = palette.size();
            clrUsed = static_cast<std::uint32_t>(paletteEntries);
        } else {
            paletteEntries = static_cast<std::size_t>(options.paletteEntries);
            clrUsed = static_cast<std::uint32_t>(paletteEntries);
            if (paletteEntries < palette.size())
                throw std::invalid_argument("encodeBmp: palette smaller than the colours used");
        }
        palette.resize(paletteEntries, 0);
    }

    const std::size_t entrySize = core ? bmp::kRgbTripleSize : bmp::kRgbQuadSize;
    // The masks follow a 40-byte header as a block of their own, while larger headers contain
    // them. Both layouts put them at kMasksAt, so one loop below writes either.
    const std::size_t masksSize =
        options.bitfields && options.headerSize == static_cast<int>(bmp::kInfoHeaderSize)
            ? bmp::kTrailingMasksSize
            : 0;
    const std::size_t pixelOffset =
        bmp::kInfoAt + options.headerSize + masksSize + paletteEntries * entrySize;
    const auto stride = static_cast<std::size_t>(
        bmp::rowBytes(static_cast<std::uint64_t>(picture.width), static_cast<std::uint64_t>(bpp)));
    const std::size_t imageSize = stride * picture.height;
    // The zero fill provides the row padding and any field not set below. The packed pixels rely
    // on it too, as they are ORed in.
    Bytes out(pixelOffset + imageSize, 0);

    putLittle16(out, bmp::kFileTypeAt, bmp::kFileType);
    putLittle32(out, bmp::kFileSizeAt, static_cast<std::uint32_t>(out.size()));
    putLittle32(out, bmp::kPixelOffsetAt, static_cast<std::uint32_t>(pixelOffset));
    putLittle32(out, bmp::kInfoSizeAt, static_cast<std::uint32_t>(options.headerSize));
    if (core) {
        putLittle16(out, bmp::kWidthAt, static_cast<std::uint32_t>(picture.width));
        putLittle16(out, bmp::kCoreHeightAt, static_cast<std::uint32_t>(picture.height));
        putLittle16(out, bmp::kCorePlanesAt, 1);
        putLittle16(out, bmp::kCoreBitCountAt, static_cast<std::uint32_t>(bpp));
    } else {
        putLittle32(out, bmp::kWidthAt, static_cast<std::uint32_t>(picture.width));
        // A negative height marks rows stored from the top; its two's complement bits come back as
        // negative in readBmp.
        putLittle32(out, bmp::kHeightAt,
                    static_cast<std::uint32_t>(options.topDown ? -picture.height : picture.height));
        putLittle16(out, bmp::kPlanesAt, 1);
        putLittle16(out, bmp::kBitCountAt, static_cast<std::uint32_t>(bpp));
        putLittle32(out, bmp::kCompressionAt, options.bitfields ? bmp::kBitfields : bmp::kRgb);
        putLittle32(out, bmp::kImageSizeAt, static_cast<std::uint32_t>(imageSize));
        putLittle32(out, bmp::kColoursUsedAt, clrUsed);
        // Headers past 40 bytes carry the masks whatever the compression.
        if (options.bitfields || options.headerSize > static_cast<int>(bmp::kInfoHeaderSize))
            for (std::size_t i = 0; i < 3; ++i)
                putLittle32(out, bmp::kMasksAt + bmp::kMaskSize * i, kStandardMasks[i]);
    }
    // Starts behind the header and any masks, and the loop ends exactly at pixelOffset. In a
    // four-byte entry the last byte stays zero.
    std::size_t at = bmp::kInfoAt + options.headerSize + masksSize;
    for (std::uint32_t c : palette) {
        out[at] = blueOf(c);
        out[at + 1] = greenOf(c);
        out[at + 2] = redOf(c);
        at += entrySize;
    }

    for (int y = 0; y < picture.height; ++y) {
        const int fileRow = options.topDown ? y : picture.height - 1 - y;
        std::uint8_t* row = &out[pixelOffset + static_cast<std::size_t>(fileRow) * stride];
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            if (bpp == 24 || bpp == 32) {
                std::uint8_t* q = row + static_cast<std::size_t>(x) * (bpp / 8);
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                if (bpp == 32) q[3] = options.unusedByte;
            } else {
                // Cannot miss, as the palette was built from this same picture.
                const unsigned index = indexOf.at(packRgb(p));
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                // The leftmost pixel takes the highest bits. At 4 bits pixel 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half.
                const int shift = 8 - bpp - static_cast<int>(bit % 8);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << shift));
            }
        }
    }
    return out;
}

Bytes encodeBmp(const Rgb& picture, int bitsPerPixel, bool topDown) {
    BmpOptions options;
    options.bitsPerPixel = bitsPerPixel;
    options.topDown = topDown;
    return encodeBmp(picture, options);
}

// ---------------------------------------------------------------------------
// Comparisons

Rgb topLeft(const Rgb& picture, int width, int height) {
    Rgb part(std::min(width, picture.width), std::min(height, picture.height));
    for (int y = 0; y < part.height; ++y)
        std::copy_n(picture.at(0, y), static_cast<std::size_t>(part.width) * 3, part.at(0, y));
    return part;
}

std::string firstDifference(const Rgb& expected, const Rgb& actual, int tolerance) {
    // Sizes are compared first, since the loops use the expected size to index both pictures.
    if (expected.width != actual.width || expected.height != actual.height)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) +
               ", expected " + std::to_string(expected.width) + " x " +
               std::to_string(expected.height);
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const std::uint8_t* e = expected.at(x, y);
            const std::uint8_t* a = actual.at(x, y);
            for (int c = 0; c < kRgbChannels; ++c) {
                // The bytes promote to int before the subtraction, so a negative difference works.
                // The first channel over the tolerance ends the search in reading order; an empty
                // string means a match.
                if (std::abs(e[c] - a[c]) > tolerance) {
                    auto text = [](const std::uint8_t* p) {
                        return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                               std::to_string(p[2]) + ")";
                    };
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                           text(a) + ", expected " + text(e);
                }
            }
        }
    }
    return {};
}

double meanDifference(const Rgb& a, const Rgb& b) {
    // An empty picture is refused as well, because the mean would divide by zero.
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        throw std::invalid_argument("meanDifference: sizes differ");
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / static_cast<double>(a.pixels.size());
}

// ---------------------------------------------------------------------------
// GuardedRaster

GuardedRaster::GuardedRaster(int width, int height, bool bottomUp, int bytesPerPixel)
    : m_width(width), m_height(height), m_bytesPerPixel(bytesPerPixel) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel + kRowGuard;
    // Each row is its pixels plus 8 guard bytes, with 64 more at either end. A 10 x 3 raster of
    // 4-byte pixels has rows of 48 bytes and 128 + 144 = 272 in all.
    m_memory.assign(2 * kEdgeGuard + rowBytes * height, kGuardByte);
    std::uint8_t* first = m_memory.data() + kEdgeGuard;
    m_stride = static_cast<std::ptrdiff_t>(rowBytes);
    m_top = first;
    // Bottom-up puts the top row last in memory and steps backwards: in that raster m_top is first
    // + 96 and the stride -48, so row 2 lands on first. Height 0 is left out, as height - 1 would
    // point outside the buffer.
    if (bottomUp && height > 0) {
        m_top = first + rowBytes * (height - 1);
        m_stride = -m_stride;
    }
}

bool GuardedRaster::guardsIntact() const {
    const std::size_t rowBytes = static_cast<std::size_t>(m_width) * m_bytesPerPixel + kRowGuard;
    const std::size_t pixelBytes = static_cast<std::size_t>(m_width) * m_bytesPerPixel;
    for (std::size_t i = 0; i < m_memory.size(); ++i) {
        // Skips pixel bytes by their place within a row and tests the rest, whichever way the rows
        // run. In the 10 x 3 raster offsets 64 to 103 are pixels and 104 to 111 the first row's
        // guard.
        if (i >= kEdgeGuard && i < m_memory.size() - kEdgeGuard &&
            (i - kEdgeGuard) % rowBytes < pixelBytes)
            continue;
        if (m_memory[i] != kGuardByte) return false;
    }
    return true;
}

bool GuardedRaster::unusedBytesZero() const {
    // With three bytes per pixel there is no unused byte, so the answer is true.
    if (m_bytesPerPixel != kBgrxBytes) return true;
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* row = m_top + y * m_stride;
        for (int x = 0; x < m_width; ++x)
            if (row[x * kBgrxBytes + 3] != 0) return false;
    }
    return true;
}

Rgb GuardedRaster::rgb() const {
    Rgb picture(m_width, m_height);
    for (int y = 0; y < m_height; ++y) {
        // m_stride may be negative; going through m_top yields picture order in both layouts.
        const std::uint8_t* row = m_top + y * m_stride;
        for (int x = 0; x < m_width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            // Reads blue, green, red at 3 or 4 bytes per pixel and ignores a fourth byte, which
            // unusedBytesZero looks at instead.
            const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * m_bytesPerPixel;
            p[0] = pixel[2];
            p[1] = pixel[1];
            p[2] = pixel[0];
        }
    }
    return picture;
}

}  // namespace fixtures
