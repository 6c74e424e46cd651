// PNG through libpng: every colour type and depth, turned into blue, green,
// red, 0 by libpng's own transforms, except palette pictures, whose indices
// are looked up here so that one past the palette is refused; alpha is
// composed over white here. Every row of the file is read, through one row
// of the picture's width; only the part's pixels are written.
//
// libpng leaves its errors with longjmp, so each `run...` step arms the jump
// buffer itself and keeps nothing with a destructor on its frame; the plain
// C++ caller owns the session and does all allocating.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/formats.h>

namespace hueframe::runtime::posix::decode {

namespace {

// The IHDR chunk always comes first, right after the signature.
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kOffFirstChunkType = kSignatureSize + 4;
constexpr std::size_t kOffIhdrWidth = kSignatureSize + 8;
constexpr std::size_t kOffIhdrHeight = kSignatureSize + 12;
constexpr std::size_t kIhdrSidesEnd = kSignatureSize + 16;

// Ancillary chunks (text, profiles) are metadata we never use; a large one
// is refused rather than inflated.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

constexpr std::size_t kMessageSize = 128;

constexpr int kMaxPaletteEntries = 256;
constexpr std::uint8_t kBadEntry = 0xFF;  // marks an index past the palette
constexpr std::uint8_t kOpaque = 0xFF;

// Every index as an output pixel, its transparency composed over white;
// indices past the palette carry kBadEntry in the unused byte.
using PaletteTable = std::array<std::array<std::uint8_t, kOutputBytesPerPixel>, kMaxPaletteEntries>;

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSource* source = nullptr;
    char message[kMessageSize] = {};

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool hasAlpha = false;
    bool paletted = false;  // rows of one index a byte, looked up in `palette`
    PaletteTable palette{};
    bool interlaced = false;
    std::size_t fileRowBytes = 0;  // of a row as stored, before the transforms

    PngSession() = default;
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
    ~PngSession() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void onError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

// libpng and zlib tell memory that ran out in words ("Out of memory",
// "insufficient memory"): no corrupt file, and libpng may have dropped a
// chunk for it with only a warning. Allocates nothing: it runs in libpng's
// callbacks.
bool saysOutOfMemory(const char* text) {
    return text &&
           (::strcasestr(text, "out of memory") || ::strcasestr(text, "insufficient memory"));
}

void onWarning(png_structp png, png_const_charp message) {
    if (saysOutOfMemory(message)) png_error(png, message);
}

void onRead(png_structp png, png_bytep out, std::size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    if (session->source->read(out, length) < length) png_error(png, "premature end of data");
}

std::uint32_t readBig32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void readPalette(PngSession& s, bool hasTransparency) {
    for (auto& entry : s.palette) entry = {0, 0, 0, kBadEntry};
    png_colorp colours = nullptr;
    int entries = 0;
    if (!png_get_PLTE(s.png, s.info, &colours, &entries) || !colours) entries = 0;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (!hasTransparency || !png_get_tRNS(s.png, s.info, &alpha, &alphas, nullptr) || !alpha)
        alphas = 0;
    for (int i = 0; i < std::min(entries, kMaxPaletteEntries); ++i) {
        const unsigned a = i < alphas ? alpha[i] : kOpaque;
        s.palette[static_cast<std::size_t>(i)] = {overWhite(colours[i].blue, a),
                                                  overWhite(colours[i].green, a),
                                                  overWhite(colours[i].red, a), 0};
    }
}

// Reads up to the image data and sets up the transforms, but allocates
// nothing as large as a row yet. Interlaced pictures come pass by pass, each
// pass's rows holding only its own pixels: libpng's interlace handling
// would need rows of the whole picture to spread them.
bool runReadInfo(PngSession& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s, onRead);
    // A damaged ancillary chunk means a damaged file: no silent skipping.
    png_set_crc_action(s.png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    const auto maxSide = static_cast<png_uint_32>(kMaxSide);
    png_set_user_limits(s.png, maxSide, maxSide);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    png_read_info(s.png, s.info);

    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(s.png, s.info, &s.width, &s.height, &bitDepth, &colourType, &interlace, nullptr,
                 nullptr);
    s.interlaced = interlace != PNG_INTERLACE_NONE;
    s.fileRowBytes = png_get_rowbytes(s.png, s.info);
    const bool hasTransparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // libpng would expand an index past the palette to black and only
        // warn; the indices are kept and looked up instead.
        readPalette(s, hasTransparency);
        if (bitDepth < 8) png_set_packing(s.png);
        s.paletted = true;
        return true;
    }
    if (bitDepth == 16) png_set_strip_16(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (hasTransparency) png_set_tRNS_to_alpha(s.png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    s.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    if (!s.hasAlpha) png_set_filler(s.png, 0, PNG_FILLER_AFTER);
    return true;
}

// Allocates libpng's row buffers: only once the size is accepted.
bool runStartRows(PngSession& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_update_info(s.png, s.info);
    return true;
}

// Where a pass's pixels lie: columns startX + (i << shiftX) of rows
// startY + (j << shiftY); one pass of every pixel for a plain picture.
struct Pass {
    int startX = 0;
    int startY = 0;
    int shiftX = 0;
    int shiftY = 0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
};

constexpr int kAdam7Passes = 7;

Pass passOf(const PngSession& s, int pass) {
    if (!s.interlaced) return {0, 0, 0, 0, s.width, s.height};
    return {PNG_PASS_START_COL(pass), PNG_PASS_START_ROW(pass),     PNG_PASS_COL_SHIFT(pass),
            PNG_PASS_ROW_SHIFT(pass), PNG_PASS_COLS(s.width, pass), PNG_PASS_ROWS(s.height, pass)};
}

// Row kernels: `count` pixels of a pass's row put `step` pixels apart.
using PutRow = void (*)(const std::uint8_t* src, int count, int step, const PaletteTable& palette,
                        std::uint8_t* dst);

void putIndices(const std::uint8_t* src, int count, int step, const PaletteTable& palette,
                std::uint8_t* dst) {
    const std::ptrdiff_t advance = static_cast<std::ptrdiff_t>(step) * kOutputBytesPerPixel;
    for (int x = 0; x < count; ++x, dst += advance)
        std::memcpy(dst, palette[src[x]].data(), kOutputBytesPerPixel);
}

void putComposed(const std::uint8_t* src, int count, int step, const PaletteTable&,
                 std::uint8_t* dst) {
    const std::ptrdiff_t advance = static_cast<std::ptrdiff_t>(step) * kOutputBytesPerPixel;
    for (int x = 0; x < count; ++x, src += kOutputBytesPerPixel, dst += advance) {
        const unsigned alpha = src[kUnused];
        dst[kBlue] = overWhite(src[kBlue], alpha);
        dst[kGreen] = overWhite(src[kGreen], alpha);
        dst[kRed] = overWhite(src[kRed], alpha);
        dst[kUnused] = 0;
    }
}

void putOpaque(const std::uint8_t* src, int count, int step, const PaletteTable&,
               std::uint8_t* dst) {
    if (step == 1) {
        std::memcpy(dst, src, static_cast<std::size_t>(count) * kOutputBytesPerPixel);
        return;
    }
    const std::ptrdiff_t advance = static_cast<std::ptrdiff_t>(step) * kOutputBytesPerPixel;
    for (int x = 0; x < count; ++x, src += kOutputBytesPerPixel, dst += advance)
        std::memcpy(dst, src, kOutputBytesPerPixel);
}

// Every index of a row, checked against the palette.
std::uint8_t badIndices(const std::uint8_t* src, std::uint32_t count, const PaletteTable& palette) {
    std::uint8_t bad = 0;
    for (std::uint32_t x = 0; x < count; ++x) bad |= palette[src[x]][kUnused];
    return bad;
}

// Reads every row of every pass through `row`, one of the picture's width,
// and puts the pixels that fall into the part at their places; then the
// chunks after the image, so that a truncated or damaged end fails too.
bool runReadRows(PngSession& s, const RasterTarget& target, PartSize part, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    const PutRow put = s.paletted ? putIndices : s.hasAlpha ? putComposed : putOpaque;
    std::uint8_t bad = 0;
    for (int pass = 0; pass < (s.interlaced ? kAdam7Passes : 1); ++pass) {
        const Pass p = passOf(s, pass);
        // libpng skips the passes that a small picture leaves empty.
        if (p.columns == 0 || p.rows == 0) continue;
        const int inPart = p.startX < part.width
                               ? std::min(static_cast<int>(p.columns),
                                          ((part.width - p.startX - 1) >> p.shiftX) + 1)
                               : 0;
        for (std::uint32_t j = 0; j < p.rows; ++j) {
            png_read_row(s.png, row, nullptr);
            if (s.paletted) bad |= badIndices(row, p.columns, s.palette);
            const std::int64_t y = p.startY + (static_cast<std::int64_t>(j) << p.shiftY);
            if (y < part.height && inPart > 0)
                put(row, inPart, 1 << p.shiftX, s.palette,
                    rowAt(target, static_cast<int>(y)) +
                        static_cast<std::ptrdiff_t>(p.startX) * kOutputBytesPerPixel);
        }
    }
    if (bad) png_error(s.png, "palette index out of range");
    png_read_end(s.png, nullptr);
    return true;
}

DecodeResult failureResult(const PngSession& s) {
    std::string text = s.message;
    if (saysOutOfMemory(s.message)) return {DecodeStatus::kTooLarge, "PNG: out of memory"};
    if (text.find("CRC") != std::string::npos) return notAPicture("PNG: CRC error");
    if (text.empty()) text = "corrupt data";
    return notAPicture("PNG: " + text);
}

// What libpng holds while it reads rows, besides its two rows: the inflate
// state and its 32 KB window, with room to spare.
constexpr std::uint64_t kInflateBytes = std::uint64_t{48} << 10;

}  // namespace

DecodeResult decodePng(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region) {
    // Sides past our limit are a kTooLarge, told before libpng reads a byte;
    // its own limits (set below as a backstop) would only report an error.
    if (const std::span<const std::uint8_t> start = source.peek(kIhdrSidesEnd);
        start.size() >= kIhdrSidesEnd &&
        std::memcmp(start.data() + kOffFirstChunkType, "IHDR", 4) == 0) {
        const std::uint32_t width = readBig32(start.data() + kOffIhdrWidth);
        const std::uint32_t height = readBig32(start.data() + kOffIhdrHeight);
        if (DecodeResult r = checkSize(width, height, region); r.status == DecodeStatus::kTooLarge)
            return r;
    }

    PngSession session;
    session.source = &source;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    if (!session.png) return {DecodeStatus::kTooLarge, "PNG: out of memory"};
    session.info = png_create_info_struct(session.png);
    if (!session.info) return {DecodeStatus::kTooLarge, "PNG: out of memory"};

    if (!runReadInfo(session)) return failureResult(session);
    HUEFRAME_RETURN_IF_FAILED(checkSize(session.width, session.height, region));
    HUEFRAME_RETURN_IF_FAILED(checkWork("PNG", session.width, session.height, source.size()));
    const PartSize part =
        partOf(region, static_cast<int>(session.width), static_cast<int>(session.height));
    // Our row of the picture's width, and libpng's two: the row as stored
    // and the one before it, each as wide as the wider of stored and
    // transformed.
    const std::size_t bytesPerPixel = session.paletted ? 1 : kOutputBytesPerPixel;
    const std::uint64_t rowBytes = std::uint64_t{session.width} * bytesPerPixel;
    const std::uint64_t libpngRow = std::max<std::uint64_t>(session.fileRowBytes, rowBytes) + 1;
    HUEFRAME_RETURN_IF_FAILED(checkMemory(budget, session.width, session.height, part,
                                          kOutputBytesPerPixel,
                                          rowBytes + 2 * libpngRow + kInflateBytes));
    if (!runStartRows(session)) return failureResult(session);
    if (png_get_rowbytes(session.png, session.info) != rowBytes)
        return notAPicture("PNG: unexpected row layout");

    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    RasterTarget target;
    HUEFRAME_RETURN_IF_FAILED(acquireRaster(allocate, part, kOutputBytesPerPixel, target));
    if (!runReadRows(session, target, part, row.data())) return failureResult(session);
    return success();
}

}  // namespace hueframe::runtime::posix::decode
