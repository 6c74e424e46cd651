// PNG through libpng: every colour type and depth, turned into blue, green,
// red, 0 by libpng's own transforms, except palette pictures, whose indices
// are looked up here so that one past the palette is refused; alpha is
// composed over white here.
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
#include <string>

#include "runtime/posix/decode/formats.h"
#include "runtime/posix/decode/on_demand_library.h"
#include "runtime/posix/loader_memory.h"

namespace platform::posix::decode {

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

// libpng's functions, looked up the first time a PNG is decoded.
#define HUEFRAME_LIBPNG_FUNCTIONS(X)  \
    X(png_create_info_struct)         \
    X(png_create_read_struct)         \
    X(png_destroy_read_struct)        \
    X(png_error)                      \
    X(png_get_IHDR)                   \
    X(png_get_PLTE)                   \
    X(png_get_tRNS)                   \
    X(png_get_error_ptr)              \
    X(png_get_io_ptr)                 \
    X(png_get_rowbytes)               \
    X(png_get_valid)                  \
    X(png_longjmp)                    \
    X(png_read_end)                   \
    X(png_read_info)                  \
    X(png_read_row)                   \
    X(png_read_update_info)           \
    X(png_set_bgr)                    \
    X(png_set_chunk_malloc_max)       \
    X(png_set_crc_action)             \
    X(png_set_expand_gray_1_2_4_to_8) \
    X(png_set_filler)                 \
    X(png_set_gray_to_rgb)            \
    X(png_set_interlace_handling)     \
    X(png_set_longjmp_fn)             \
    X(png_set_packing)                \
    X(png_set_read_fn)                \
    X(png_set_strip_16)               \
    X(png_set_tRNS_to_alpha)          \
    X(png_set_user_limits)

HUEFRAME_ON_DEMAND_TABLE(Libpng, lib, HUEFRAME_LIBPNG_SONAME, HUEFRAME_LIBPNG_FUNCTIONS)

// What png_jmpbuf gives: the buffer libpng's errors jump to.
std::jmp_buf& jumpBuffer(png_structp png) {
    return *lib().png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
}

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    char message[kMessageSize] = {};

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool hasAlpha = false;
    bool paletted = false;  // rows of one index a byte, looked up in `palette`
    PaletteTable palette{};
    int passes = 1;

    PngSession() = default;
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
    ~PngSession() {
        if (png) lib().png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void onError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(lib().png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message ? message : "error");
    lib().png_longjmp(png, 1);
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
    if (saysOutOfMemory(message)) lib().png_error(png, message);
}

void onRead(png_structp png, png_bytep out, std::size_t length) {
    auto* session = static_cast<PngSession*>(lib().png_get_io_ptr(png));
    if (length > session->size - session->position) lib().png_error(png, "premature end of data");
    std::memcpy(out, session->data + session->position, length);
    session->position += length;
}

std::uint32_t readBig32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void readPalette(PngSession& s, bool hasTransparency) {
    for (auto& entry : s.palette) entry = {0, 0, 0, kBadEntry};
    png_colorp colours = nullptr;
    int entries = 0;
    if (!lib().png_get_PLTE(s.png, s.info, &colours, &entries) || !colours) entries = 0;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (!hasTransparency || !lib().png_get_tRNS(s.png, s.info, &alpha, &alphas, nullptr) || !alpha)
        alphas = 0;
    for (int i = 0; i < std::min(entries, kMaxPaletteEntries); ++i) {
        const unsigned a = i < alphas ? alpha[i] : kOpaque;
        s.palette[static_cast<std::size_t>(i)] = {overWhite(colours[i].blue, a),
                                                  overWhite(colours[i].green, a),
                                                  overWhite(colours[i].red, a), 0};
    }
}

// Reads up to the image data and sets up the transforms, but allocates
// nothing as large as a row yet.
bool runReadInfo(PngSession& s) {
    if (setjmp(jumpBuffer(s.png))) return false;
    lib().png_set_read_fn(s.png, &s, onRead);
    // A damaged ancillary chunk means a damaged file: no silent skipping.
    lib().png_set_crc_action(s.png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    const auto maxSide = static_cast<png_uint_32>(kMaxPixelBytes / kOutputBytesPerPixel);
    lib().png_set_user_limits(s.png, maxSide, maxSide);
    lib().png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    lib().png_read_info(s.png, s.info);

    int bitDepth = 0;
    int colourType = 0;
    lib().png_get_IHDR(s.png, s.info, &s.width, &s.height, &bitDepth, &colourType, nullptr, nullptr,
                       nullptr);
    const bool hasTransparency = lib().png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    s.passes = lib().png_set_interlace_handling(s.png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // libpng would expand an index past the palette to black and only
        // warn; the indices are kept and looked up instead.
        readPalette(s, hasTransparency);
        if (bitDepth < 8) lib().png_set_packing(s.png);
        s.paletted = true;
        return true;
    }
    if (bitDepth == 16) lib().png_set_strip_16(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        lib().png_set_expand_gray_1_2_4_to_8(s.png);
    if (hasTransparency) lib().png_set_tRNS_to_alpha(s.png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) lib().png_set_gray_to_rgb(s.png);
    lib().png_set_bgr(s.png);
    s.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    if (!s.hasAlpha) lib().png_set_filler(s.png, 0, PNG_FILLER_AFTER);
    return true;
}

// Allocates libpng's row buffers: only once the size is accepted.
bool runStartRows(PngSession& s) {
    if (setjmp(jumpBuffer(s.png))) return false;
    lib().png_read_update_info(s.png, s.info);
    return true;
}

void composeRowOverWhite(std::uint8_t* row, png_uint_32 width) {
    for (png_uint_32 x = 0; x < width; ++x, row += kOutputBytesPerPixel) {
        const unsigned alpha = row[kUnused];
        row[kBlue] = overWhite(row[kBlue], alpha);
        row[kGreen] = overWhite(row[kGreen], alpha);
        row[kRed] = overWhite(row[kRed], alpha);
        row[kUnused] = 0;
    }
}

// A row of one index a byte at its start, turned into its pixels in place,
// from the last so that no index is overwritten before it is read.
std::uint8_t expandIndices(std::uint8_t* row, png_uint_32 width, const PaletteTable& palette) {
    std::uint8_t bad = 0;
    for (png_uint_32 x = width; x-- > 0;) {
        const auto& entry = palette[row[x]];
        std::memcpy(row + static_cast<std::size_t>(x) * kOutputBytesPerPixel, entry.data(),
                    kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

// Interlaced pictures are read pass by pass into the final rows, each pass
// filling in its own pixels; alpha is composed once every pass is in.
bool runReadRows(PngSession& s, const RasterTarget& target) {
    if (setjmp(jumpBuffer(s.png))) return false;
    const int height = static_cast<int>(s.height);
    for (int pass = 0; pass < s.passes; ++pass)
        for (int y = 0; y < height; ++y) lib().png_read_row(s.png, rowAt(target, y), nullptr);
    if (s.paletted) {
        std::uint8_t bad = 0;
        for (int y = 0; y < height; ++y) bad |= expandIndices(rowAt(target, y), s.width, s.palette);
        if (bad) lib().png_error(s.png, "palette index out of range");
    } else if (s.hasAlpha) {
        for (int y = 0; y < height; ++y) composeRowOverWhite(rowAt(target, y), s.width);
    }
    // Reads the chunks after the image, so a truncated or damaged end fails too.
    lib().png_read_end(s.png, nullptr);
    return true;
}

DecodeResult failureResult(const PngSession& s) {
    std::string text = s.message;
    if (saysOutOfMemory(s.message)) return {DecodeStatus::kTooLarge, "PNG: out of memory"};
    if (text.find("CRC") != std::string::npos) return notAPicture("PNG: CRC error");
    if (text.empty()) text = "corrupt data";
    return notAPicture("PNG: " + text);
}

DecodeResult decodePngBytes(const std::uint8_t* data, std::size_t size,
                            const RasterAllocator& allocate, const MemoryBudget& budget) {
    // Sides past our limit are a kTooLarge, told before libpng reads a byte;
    // its own limits (set below as a backstop) would only report an error.
    if (size >= kIhdrSidesEnd && std::memcmp(data + kOffFirstChunkType, "IHDR", 4) == 0) {
        const std::uint32_t width = readBig32(data + kOffIhdrWidth);
        const std::uint32_t height = readBig32(data + kOffIhdrHeight);
        if (DecodeResult r = checkSize(width, height); r.status == DecodeStatus::kTooLarge)
            return r;
    }

    if (*lib().failure)
        return {loaderRanOutOfMemory(lib().failure) ? DecodeStatus::kTooLarge
                                                    : DecodeStatus::kNotAPicture,
                std::string("PNG: ") + lib().failure};

    PngSession session;
    session.data = data;
    session.size = size;
    session.png = lib().png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    if (!session.png) return {DecodeStatus::kTooLarge, "PNG: out of memory"};
    session.info = lib().png_create_info_struct(session.png);
    if (!session.info) return {DecodeStatus::kTooLarge, "PNG: out of memory"};

    if (!runReadInfo(session)) return failureResult(session);
    if (DecodeResult r = checkSize(session.width, session.height); r.status != DecodeStatus::kOk)
        return r;
    if (DecodeResult r = checkWork("PNG", session.width, session.height, size);
        r.status != DecodeStatus::kOk)
        return r;
    if (DecodeResult r = checkMemory(budget, session.width, session.height,
                                     whole(session.width, session.height), kOutputBytesPerPixel, 0);
        r.status != DecodeStatus::kOk)
        return r;
    if (!runStartRows(session)) return failureResult(session);
    const std::size_t bytesPerPixel = session.paletted ? 1 : kOutputBytesPerPixel;
    if (lib().png_get_rowbytes(session.png, session.info) !=
        static_cast<std::size_t>(session.width) * bytesPerPixel)
        return notAPicture("PNG: unexpected row layout");

    RasterTarget target;
    if (DecodeResult r =
            acquireRaster(allocate, static_cast<int>(session.width),
                          static_cast<int>(session.height), kOutputBytesPerPixel, target);
        r.status != DecodeStatus::kOk)
        return r;
    if (!runReadRows(session, target)) return failureResult(session);
    return success();
}

}  // namespace

DecodeResult decodePng(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region) {
    std::vector<std::uint8_t> bytes;
    if (!readRest(source, bytes)) return notAPicture("PNG: the file cannot be read");
    WholeThenPart part(allocate, region);
    return part.finish(decodePngBytes(bytes.data(), bytes.size(), part.allocator(), budget));
}

}  // namespace platform::posix::decode
