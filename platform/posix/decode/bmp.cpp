// BMP: uncompressed rows only, every header size Windows has written.
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/posix/decode/formats.h"

namespace platform::posix::decode {

namespace {

// BITMAPFILEHEADER.
constexpr std::size_t kFileHeaderSize = 14;
// Counted from the start of the file, unlike the info header offsets below.
constexpr std::size_t kOffOffBits = 10;

// The info header, at kFileHeaderSize; offsets within it.
constexpr std::size_t kOffHeaderSize = 0;
// BITMAPCOREHEADER: 16-bit sides, always bottom-up.
constexpr std::size_t kOffCoreWidth = 4;
constexpr std::size_t kOffCoreHeight = 6;
constexpr std::size_t kOffCoreBitCount = 10;
// BITMAPINFOHEADER and its successors.
constexpr std::size_t kOffWidth = 4;
// Read as signed in these headers: a negative height marks rows stored top to bottom.
constexpr std::size_t kOffHeight = 8;
constexpr std::size_t kOffBitCount = 14;
constexpr std::size_t kOffCompression = 16;
constexpr std::size_t kOffClrUsed = 32;
constexpr std::size_t kOffRedMask = 40;  // inside headers of 52 bytes and more
constexpr std::size_t kOffGreenMask = 44;
constexpr std::size_t kOffBlueMask = 48;

constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV2HeaderSize = 52;
constexpr std::uint32_t kV3HeaderSize = 56;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
// With a 40-byte header the three masks follow it.
constexpr std::size_t kMasksAfterInfoHeader = 12;

constexpr std::uint32_t kStandardRedMask = 0x00FF0000;
constexpr std::uint32_t kStandardGreenMask = 0x0000FF00;
constexpr std::uint32_t kStandardBlueMask = 0x000000FF;

constexpr std::size_t kRgbQuadSize = 4;    // blue, green, red, reserved
constexpr std::size_t kRgbTripleSize = 3;  // core palettes
constexpr int kMaxPaletteEntries = 256;
// The row kernels OR this byte over a whole row. Valid entries hold 0 there, so a single bad index
// is enough to make the result nonzero.
constexpr std::uint8_t kBadEntry = 0xFF;  // marks an index past the palette

// Put together byte by byte, so neither the alignment of p nor the byte order of the host matters.
// The caller must have checked that both bytes exist.
std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would run into the sign bit.
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Every palette slot as an output pixel; slots past the palette carry kBadEntry
// in the unused byte, which the row kernels collect instead of branching.
using PaletteTable = std::array<std::array<std::uint8_t, kOutputBytesPerPixel>, kMaxPaletteEntries>;

using RowKernel = std::uint8_t (*)(const std::uint8_t* src, int width, const PaletteTable& palette,
                                   std::uint8_t* dst);

// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 and shifts it right by 5. The
// row is written to its end even when an index is bad; the caller learns of it from the nonzero
// return.
std::uint8_t row1(const std::uint8_t* src, int width, const PaletteTable& palette,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = palette[(src[x >> 3] >> (7 - (x & 7))) & 0x1];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

// Two pixels a byte, the left one in the high half: x = 2 takes byte 1 shifted by 4, x = 3 the low
// half of the same byte.
std::uint8_t row4(const std::uint8_t* src, int width, const PaletteTable& palette,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

// The table has a slot for each of the 256 byte values, so no index can leave it, however short
// the file's palette is.
std::uint8_t row8(const std::uint8_t* src, int width, const PaletteTable& palette,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = palette[src[x]];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

// No palette is involved, so no pixel value can be bad and the result is 0.
std::uint8_t row24(const std::uint8_t* src, int width, const PaletteTable&, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += 3, dst += kOutputBytesPerPixel) {
        dst[kBlue] = src[0];
        dst[kGreen] = src[1];
        dst[kRed] = src[2];
        dst[kUnused] = 0;
    }
    return 0;
}

// The fourth byte is no alpha in BI_RGB files; it is dropped.
std::uint8_t row32(const std::uint8_t* src, int width, const PaletteTable&, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += 4, dst += kOutputBytesPerPixel) {
        dst[kBlue] = src[0];
        dst[kGreen] = src[1];
        dst[kRed] = src[2];
        dst[kUnused] = 0;
    }
    return 0;
}

// Filled by readLayout and read by decodeBmp. Both offsets count from the start of the file.
// paletteEntries stays 0 for 24 and 32 bits per pixel.
struct BmpLayout {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // positive
    bool topDown = false;
    int bitsPerPixel = 0;
    std::size_t paletteOffset = 0;
    std::size_t paletteEntries = 0;
    std::size_t paletteEntrySize = 0;
    std::size_t pixelOffset = 0;
};

bool knownHeaderSize(std::uint32_t size) {
    return size == kCoreHeaderSize || size == kInfoHeaderSize || size == kV2HeaderSize ||
           size == kV3HeaderSize || size == kV4HeaderSize || size == kV5HeaderSize;
}

// Reads and checks the headers; every offset it returns lies within the file.
DecodeResult readLayout(const std::uint8_t* data, std::size_t size, BmpLayout& layout) {
    // The four extra bytes are the info header's own size field, which has to be read before the
    // full header length can be checked.
    if (size < kFileHeaderSize + 4) return notAPicture("BMP: truncated header");
    const std::uint8_t* info = data + kFileHeaderSize;
    layout.headerSize = read32(info + kOffHeaderSize);
    if (!knownHeaderSize(layout.headerSize)) return notAPicture("BMP: unsupported header size");
    // From here on, each field within the declared header can be read without a further check;
    // only masks stored behind a 40-byte header need their own.
    if (size < kFileHeaderSize + layout.headerSize) return notAPicture("BMP: truncated header");

    std::size_t afterHeader = kFileHeaderSize + layout.headerSize;
    if (layout.headerSize == kCoreHeaderSize) {
        layout.width = read16(info + kOffCoreWidth);
        layout.height = read16(info + kOffCoreHeight);
        layout.bitsPerPixel = read16(info + kOffCoreBitCount);
        layout.paletteEntrySize = kRgbTripleSize;
        if (layout.bitsPerPixel != 1 && layout.bitsPerPixel != 4 && layout.bitsPerPixel != 8 &&
            layout.bitsPerPixel != 24)
            return notAPicture("BMP: unsupported bit depth");
        // This header carries no colour count, so the palette is full: 4 bits per pixel means 16
        // entries of 3 bytes, 48 bytes in all.
        if (layout.bitsPerPixel <= 8) layout.paletteEntries = std::size_t{1} << layout.bitsPerPixel;
    } else {
        const auto width = static_cast<std::int32_t>(read32(info + kOffWidth));
        const auto height = static_cast<std::int32_t>(read32(info + kOffHeight));
        // The one value whose magnitude does not fit a signed 32-bit integer; without it, the
        // positive height below stays within that range.
        if (height == std::numeric_limits<std::int32_t>::min())
            return notAPicture("BMP: bad height");
        layout.width = width;
        layout.topDown = height < 0;
        layout.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
        layout.bitsPerPixel = read16(info + kOffBitCount);
        layout.paletteEntrySize = kRgbQuadSize;

        const std::uint32_t compression = read32(info + kOffCompression);
        if (compression == kBiBitfields) {
            if (layout.bitsPerPixel != 32) return notAPicture("BMP: unsupported compression");
            const std::uint8_t* masks = info + kOffRedMask;
            // The masks sit at byte 54 of the file either way. Behind a 40-byte header, though,
            // they are not covered by the header length check, and they push the palette 12 bytes
            // further on.
            if (layout.headerSize == kInfoHeaderSize) {
                if (size < afterHeader + kMasksAfterInfoHeader)
                    return notAPicture("BMP: truncated header");
                masks = data + afterHeader;
                afterHeader += kMasksAfterInfoHeader;
            }
            // The differences give offsets 0, 4 and 8 from the red mask. Only this arrangement is
            // accepted because row32 takes blue, green and red from fixed bytes and never looks at
            // the masks.
            if (read32(masks + (kOffRedMask - kOffRedMask)) != kStandardRedMask ||
                read32(masks + (kOffGreenMask - kOffRedMask)) != kStandardGreenMask ||
                read32(masks + (kOffBlueMask - kOffRedMask)) != kStandardBlueMask)
                return notAPicture("BMP: unsupported bit fields");
        } else if (compression != kBiRgb) {
            return notAPicture("BMP: unsupported compression");
        }

        if (layout.bitsPerPixel != 1 && layout.bitsPerPixel != 4 && layout.bitsPerPixel != 8 &&
            layout.bitsPerPixel != 24 && layout.bitsPerPixel != 32)
            return notAPicture("BMP: unsupported bit depth");
        if (layout.bitsPerPixel <= 8) {
            // Zero stands for a full palette. At 4 bits per pixel, 0 gives 16 entries, 5 gives 5,
            // and 17 is refused, which also keeps the count within the 256 slots of the table.
            const std::uint32_t used = read32(info + kOffClrUsed);
            const std::size_t most = std::size_t{1} << layout.bitsPerPixel;
            if (used > most) return notAPicture("BMP: bad palette size");
            layout.paletteEntries = used == 0 ? most : used;
        }
    }
    // A negative width ends here too, so decodeBmp can cast both sides to unsigned without
    // changing them.
    if (layout.width <= 0 || layout.height <= 0) return notAPicture("BMP: empty picture");

    layout.paletteOffset = afterHeader;
    // At most 256 entries of 4 bytes are added, so the sum stays small. Without a palette this is
    // simply the end of the header and masks.
    const std::size_t paletteEnd =
        layout.paletteOffset + layout.paletteEntries * layout.paletteEntrySize;
    if (paletteEnd > size) return notAPicture("BMP: truncated palette");

    const std::uint32_t offBits = read32(data + kOffOffBits);
    if (offBits > size) return notAPicture("BMP: pixel data offset past the end");
    // A gap between palette and pixels is allowed, an overlap is not.
    if (offBits < paletteEnd) return notAPicture("BMP: pixel data inside the header");
    layout.pixelOffset = offBits;
    return success();
}

}  // namespace

// The headers, the picture size and the length of the pixel data are checked before the raster is
// acquired, so a file that fails there costs no picture memory. A bad palette index shows only
// while rows are converted, when part of the raster is already written.
DecodeResult decodeBmp(const std::uint8_t* data, std::size_t size,
                       const RasterAllocator& allocate) {
    BmpLayout layout;
    if (DecodeResult r = readLayout(data, size, layout); r.status != DecodeStatus::kOk) return r;

    const auto width = static_cast<std::uint64_t>(layout.width);
    const auto height = static_cast<std::uint64_t>(layout.height);
    if (DecodeResult r = checkSize(width, height); r.status != DecodeStatus::kOk) return r;

    // Sides are below 2^29 here, so none of this can overflow 64 bits.
    const std::uint64_t stride =
        (width * static_cast<std::uint64_t>(layout.bitsPerPixel) + 31) / 32 * 4;
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4
    // = 16 bytes for 15 of data. The subtraction cannot wrap, since readLayout refuses a pixel
    // offset past the end.
    if (stride * height > size - layout.pixelOffset)
        return notAPicture("BMP: truncated pixel data");

    PaletteTable palette{};
    // Each slot starts as black and marked bad; the loop below clears the mark for the entries the
    // file really has.
    for (auto& entry : palette) entry = {0, 0, 0, kBadEntry};
    for (std::size_t i = 0; i < layout.paletteEntries; ++i) {
        const std::uint8_t* p = data + layout.paletteOffset + i * layout.paletteEntrySize;
        // The file's order of blue, green, red is kept. The fourth byte of a 4-byte entry is not
        // copied: a 0xFF there would pass for the bad-entry mark.
        palette[i] = {p[0], p[1], p[2], 0};
    }

    RowKernel kernel = nullptr;
    switch (layout.bitsPerPixel) {
        case 1:
            kernel = row1;
            break;
        case 4:
            kernel = row4;
            break;
        case 8:
            kernel = row8;
            break;
        case 24:
            kernel = row24;
            break;
        // Only 32 is left, as readLayout lets no other depth through.
        default:
            kernel = row32;
            break;
    }

    RasterTarget target;
    if (DecodeResult r = acquireRaster(allocate, static_cast<int>(width), static_cast<int>(height),
                                       kOutputBytesPerPixel, target);
        r.status != DecodeStatus::kOk)
        return r;

    const int rows = static_cast<int>(height);
    const std::uint8_t* src = data + layout.pixelOffset;
    for (int i = 0; i < rows; ++i, src += stride) {
        // Source rows are read in file order and only the target row changes: in a bottom-up
        // picture of 3 rows, the first stored row goes to y = 2.
        const int y = layout.topDown ? i : rows - 1 - i;
        if (kernel(src, static_cast<int>(width), palette, rowAt(target, y)) != 0)
            return notAPicture("BMP: palette index out of range");
    }
    return success();
}

}  // namespace platform::posix::decode
