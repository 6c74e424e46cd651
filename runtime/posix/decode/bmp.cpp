// BMP: every header size Windows has written; plain rows of 1 to 32 bits,
// 16 and 32-bit bit fields with any contiguous masks, and RLE8 / RLE4 streams.
// Pixels come out as GDI gives them, the widening of narrow fields included.
// The file is read once, forward: the headers, then the rows or the stream,
// of which only the part wanted is drawn and all is checked.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include <hueframe/runtime/posix/decode/formats.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime::posix::decode {

namespace {

// The file's layout and the RLE codes are base/bmp_layout.h's. The core
// header (12 bytes) has 16-bit sides and is always bottom-up.

constexpr int kMaxPaletteEntries = 256;
constexpr std::uint8_t kBadEntry = 0xFF;  // marks an index past the palette

constexpr int kBitsPerByte = 8;

std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Every palette slot as an output pixel; slots past the palette carry kBadEntry
// in the unused byte, which the row kernels collect instead of branching.
using PaletteTable = std::array<std::array<std::uint8_t, kOutputBytesPerPixel>, kMaxPaletteEntries>;

// One colour field of a 16 or 32-bit pixel, from its contiguous mask.
struct Field {
    int shift = 0;   // of its lowest bit
    int length = 0;  // in bits, 1 to 32
};

// The three fields of a pixel, red, green, blue.
using Fields = std::array<Field, 3>;

// A field widened to 8 bits as GDI does it: its top bits move to the top of
// the byte, and the byte's top bits are repeated once below them, so 5 bits v
// give v << 3 | v >> 2, 6 bits v << 2 | v >> 4, 1 bit 0 or 0xC0; of a field
// wider than 8 bits only the top 8 are kept.
std::uint8_t widen(std::uint32_t pixel, const Field& f) {
    const int toTop = f.shift - (kBitsPerByte - f.length);
    std::uint32_t v = toTop < 0 ? pixel << -toTop : pixel >> toTop;
    const int kept = f.length < kBitsPerByte ? f.length : kBitsPerByte;
    v &= (0xFFu << (kBitsPerByte - kept)) & 0xFFu;
    if (f.length < kBitsPerByte) v |= v >> f.length;
    return static_cast<std::uint8_t>(v);
}

// The field a contiguous mask describes.
constexpr Field fieldOf(std::uint32_t mask) {
    return {std::countr_zero(mask), std::popcount(mask)};
}

// Only a mask of one run of bits describes a field.
bool isField(std::uint32_t mask) {
    if (mask == 0) return false;
    const Field f = fieldOf(mask);
    return (((std::uint64_t{1} << f.length) - 1) << f.shift) == mask;
}

struct RowContext {
    const PaletteTable* palette = nullptr;
    Fields fields{};
};

using RowKernel = std::uint8_t (*)(const std::uint8_t* src, int width, const RowContext& context,
                                   std::uint8_t* dst);

std::uint8_t row1(const std::uint8_t* src, int width, const RowContext& context,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = (*context.palette)[(src[x >> 3] >> (7 - (x & 7))) & 0x1];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

std::uint8_t row4(const std::uint8_t* src, int width, const RowContext& context,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = (*context.palette)[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

std::uint8_t row8(const std::uint8_t* src, int width, const RowContext& context,
                  std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < width; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = (*context.palette)[src[x]];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

std::uint8_t row16(const std::uint8_t* src, int width, const RowContext& context,
                   std::uint8_t* dst) {
    const Fields& f = context.fields;
    for (int x = 0; x < width; ++x, src += 2, dst += kOutputBytesPerPixel) {
        const std::uint32_t pixel = read16(src);
        dst[kRed] = widen(pixel, f[0]);
        dst[kGreen] = widen(pixel, f[1]);
        dst[kBlue] = widen(pixel, f[2]);
        dst[kUnused] = 0;
    }
    return 0;
}

std::uint8_t row24(const std::uint8_t* src, int width, const RowContext&, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += 3, dst += kOutputBytesPerPixel) {
        dst[kBlue] = src[0];
        dst[kGreen] = src[1];
        dst[kRed] = src[2];
        dst[kUnused] = 0;
    }
    return 0;
}

// The fourth byte is no alpha in BI_RGB files; it is dropped.
std::uint8_t row32(const std::uint8_t* src, int width, const RowContext&, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += 4, dst += kOutputBytesPerPixel) {
        dst[kBlue] = src[0];
        dst[kGreen] = src[1];
        dst[kRed] = src[2];
        dst[kUnused] = 0;
    }
    return 0;
}

std::uint8_t row32Fields(const std::uint8_t* src, int width, const RowContext& context,
                         std::uint8_t* dst) {
    const Fields& f = context.fields;
    for (int x = 0; x < width; ++x, src += 4, dst += kOutputBytesPerPixel) {
        const std::uint32_t pixel = read32(src);
        dst[kRed] = widen(pixel, f[0]);
        dst[kGreen] = widen(pixel, f[1]);
        dst[kBlue] = widen(pixel, f[2]);
        dst[kUnused] = 0;
    }
    return 0;
}

// Palette indices checked, not drawn: columns [begin, end) of a row.
using IndexCheck = std::uint8_t (*)(const std::uint8_t* src, int begin, int end,
                                    const PaletteTable& palette);

std::uint8_t check1(const std::uint8_t* src, int begin, int end, const PaletteTable& palette) {
    std::uint8_t bad = 0;
    for (int x = begin; x < end; ++x) bad |= palette[(src[x >> 3] >> (7 - (x & 7))) & 0x1][kUnused];
    return bad;
}

std::uint8_t check4(const std::uint8_t* src, int begin, int end, const PaletteTable& palette) {
    std::uint8_t bad = 0;
    for (int x = begin; x < end; ++x)
        bad |= palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF][kUnused];
    return bad;
}

std::uint8_t check8(const std::uint8_t* src, int begin, int end, const PaletteTable& palette) {
    std::uint8_t bad = 0;
    for (int x = begin; x < end; ++x) bad |= palette[src[x]][kUnused];
    return bad;
}

enum class Coding { kRows, kRle8, kRle4 };

struct BmpLayout {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // positive
    bool topDown = false;
    int bitsPerPixel = 0;
    Coding coding = Coding::kRows;
    Fields fields{};             // 16 and 32 bits
    bool standardFields = true;  // 32 bits: blue, green, red, unused bytes
    std::size_t paletteOffset = 0;
    std::size_t paletteEntries = 0;
    std::size_t paletteEntrySize = 0;
    std::size_t pixelOffset = 0;
};

bool knownHeaderSize(std::uint32_t size) {
    return size == bmp::kCoreHeaderSize || size == bmp::kInfoHeaderSize ||
           size == bmp::kV2HeaderSize || size == bmp::kV3HeaderSize || size == bmp::kV4HeaderSize ||
           size == bmp::kV5HeaderSize;
}

DecodeResult readFields(const std::uint8_t* masks, BmpLayout& layout) {
    const std::uint32_t red = read32(masks);
    const std::uint32_t green = read32(masks + bmp::kMaskSize);
    const std::uint32_t blue = read32(masks + 2 * bmp::kMaskSize);
    if (!isField(red) || !isField(green) || !isField(blue))
        return notAPicture("BMP: unsupported bit fields");
    layout.fields = {fieldOf(red), fieldOf(green), fieldOf(blue)};
    layout.standardFields = red == bmp::kRgb888RedMask && green == bmp::kRgb888GreenMask &&
                            blue == bmp::kRgb888BlueMask;
    return success();
}

// The most bytes the headers and the palette take.
constexpr std::size_t kMostHeaderBytes =
    bmp::kInfoAt + bmp::kV5HeaderSize + kMaxPaletteEntries * bmp::kRgbQuadSize;
static_assert(kMostHeaderBytes <= ByteSource::kMostPeeked);

// Reads and checks the headers from the file's first `size` bytes (all of
// them, or kMostHeaderBytes at least) of a file of `fileSize` bytes; every
// offset it returns lies within the file.
DecodeResult readLayout(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize,
                        BmpLayout& layout) {
    if (size < bmp::kInfoSizeAt + 4) return notAPicture("BMP: truncated header");
    layout.headerSize = read32(data + bmp::kInfoSizeAt);
    if (!knownHeaderSize(layout.headerSize)) return notAPicture("BMP: unsupported header size");
    if (size < bmp::kInfoAt + layout.headerSize) return notAPicture("BMP: truncated header");

    std::size_t afterHeader = bmp::kInfoAt + layout.headerSize;
    if (layout.headerSize == bmp::kCoreHeaderSize) {
        layout.width = read16(data + bmp::kWidthAt);
        layout.height = read16(data + bmp::kCoreHeightAt);
        layout.bitsPerPixel = read16(data + bmp::kCoreBitCountAt);
        layout.paletteEntrySize = bmp::kRgbTripleSize;
        if (layout.bitsPerPixel != 1 && layout.bitsPerPixel != 4 && layout.bitsPerPixel != 8 &&
            layout.bitsPerPixel != 24)
            return notAPicture("BMP: unsupported bit depth");
        if (layout.bitsPerPixel <= 8) layout.paletteEntries = std::size_t{1} << layout.bitsPerPixel;
    } else {
        const auto width = static_cast<std::int32_t>(read32(data + bmp::kWidthAt));
        const auto height = static_cast<std::int32_t>(read32(data + bmp::kHeightAt));
        if (height == std::numeric_limits<std::int32_t>::min())
            return notAPicture("BMP: bad height");
        layout.width = width;
        layout.topDown = height < 0;
        layout.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
        layout.bitsPerPixel = read16(data + bmp::kBitCountAt);
        layout.paletteEntrySize = bmp::kRgbQuadSize;
        const int bits = layout.bitsPerPixel;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return notAPicture("BMP: unsupported bit depth");

        const std::uint32_t compression = read32(data + bmp::kCompressionAt);
        if (compression == bmp::kBitfields) {
            if (bits != 16 && bits != 32) return notAPicture("BMP: unsupported compression");
            // Inside the longer headers; after a 40-byte one, at the same place.
            const std::uint8_t* masks = data + bmp::kMasksAt;
            if (layout.headerSize == bmp::kInfoHeaderSize) {
                if (size < afterHeader + bmp::kTrailingMasksSize)
                    return notAPicture("BMP: truncated header");
                afterHeader += bmp::kTrailingMasksSize;
            }
            HUEFRAME_RETURN_IF_FAILED(readFields(masks, layout));
        } else if (compression == bmp::kRle8 || compression == bmp::kRle4) {
            // Streams are stored bottom-up only, each at its own depth.
            if (bits != (compression == bmp::kRle8 ? 8 : 4))
                return notAPicture("BMP: unsupported compression");
            if (layout.topDown) return notAPicture("BMP: top-down RLE");
            layout.coding = compression == bmp::kRle8 ? Coding::kRle8 : Coding::kRle4;
        } else if (compression != bmp::kRgb) {
            return notAPicture("BMP: unsupported compression");
        } else if (bits == 16) {
            layout.fields = {fieldOf(bmp::kRgb555RedMask), fieldOf(bmp::kRgb555GreenMask),
                             fieldOf(bmp::kRgb555BlueMask)};
        }

        if (bits <= 8) {
            const std::uint32_t used = read32(data + bmp::kColoursUsedAt);
            const std::size_t most = std::size_t{1} << bits;
            if (used > most) return notAPicture("BMP: bad palette size");
            layout.paletteEntries = used == 0 ? most : used;
        }
    }
    if (layout.width <= 0 || layout.height <= 0) return notAPicture("BMP: empty picture");

    layout.paletteOffset = afterHeader;
    const std::size_t paletteEnd =
        layout.paletteOffset + layout.paletteEntries * layout.paletteEntrySize;
    if (paletteEnd > size) return notAPicture("BMP: truncated palette");

    const std::uint32_t offBits = read32(data + bmp::kPixelOffsetAt);
    if (offBits > fileSize) return notAPicture("BMP: pixel data offset past the end");
    if (offBits < paletteEnd) return notAPicture("BMP: pixel data inside the header");
    layout.pixelOffset = offBits;
    return success();
}

RowKernel rowKernelFor(const BmpLayout& layout) {
    switch (layout.bitsPerPixel) {
        case 1:
            return row1;
        case 4:
            return row4;
        case 8:
            return row8;
        case 16:
            return row16;
        case 24:
            return row24;
        default:
            return layout.standardFields ? row32 : row32Fields;
    }
}

// An RLE stream, read once and drawn as it goes: every run and every move is
// checked against the picture, and one that leaves it, an index past the
// palette or a stream that ends before its end-of-bitmap escape refuses the
// file. Only what falls into the part is drawn; pixels that a move or an
// early end skips stay black, as GDI leaves them.
class RleWalk {
public:
    RleWalk(const BmpLayout& layout, const PaletteTable& palette, const RasterTarget& target,
            PartSize part)
        : m_width(layout.width),
          m_height(layout.height),
          m_four(layout.coding == Coding::kRle4),
          m_palette(palette),
          m_target(target),
          m_part(part) {}

    DecodeResult walk(ByteSource& source) {
        std::int64_t x = 0;
        std::int64_t y = 0;  // counted from the bottom row
        std::uint8_t op[2];
        std::array<std::uint8_t, kMostLiteralBytes> literal{};
        for (;;) {
            if (source.read(op, 2) < 2) return truncated();
            const std::uint8_t count = op[0];
            const std::uint8_t value = op[1];
            if (count != bmp::kRleEscape) {
                if (!fits(x, y, count)) return outside();
                const auto first = static_cast<std::uint8_t>(m_four ? value >> 4 : value);
                const auto second = static_cast<std::uint8_t>(m_four ? value & 0xF : value);
                if (m_palette[first][kUnused] != 0 ||
                    (count > 1 && m_palette[second][kUnused] != 0))
                    return badIndex();
                drawRun(x, y, count, first, second);
                x += count;
                continue;
            }
            switch (value) {
                case bmp::kRleEndOfLine:
                    x = 0;
                    if (++y > m_height) return outside();
                    break;
                case bmp::kRleEndOfBitmap:
                    return success();
                case bmp::kRleDelta:
                    if (source.read(op, 2) < 2) return truncated();
                    x += op[0];
                    y += op[1];
                    if (x > m_width || y > m_height) return outside();
                    break;
                default: {
                    const std::size_t bytes = m_four ? (value + 1u) / 2 : value;
                    const std::size_t stored =
                        (bytes + bmp::kRleAlignment - 1) / bmp::kRleAlignment * bmp::kRleAlignment;
                    if (source.read(literal.data(), stored) < stored) return truncated();
                    if (!fits(x, y, value)) return outside();
                    for (int i = 0; i < value; ++i) {
                        const std::uint8_t index =
                            m_four ? ((i & 1) ? literal[i >> 1] & 0xF : literal[i >> 1] >> 4)
                                   : literal[i];
                        if (m_palette[index][kUnused] != 0) return badIndex();
                        if (inPart(x + i, y)) put(x + i, y, index);
                    }
                    x += value;
                    break;
                }
            }
        }
    }

private:
    // An absolute run's bytes: up to 255 indices, padded to 16 bits.
    static constexpr std::size_t kMostLiteralBytes = 256;

    static DecodeResult truncated() { return notAPicture("BMP: truncated RLE data"); }
    static DecodeResult outside() { return notAPicture("BMP: RLE data outside the picture"); }
    static DecodeResult badIndex() { return notAPicture("BMP: palette index out of range"); }

    bool fits(std::int64_t x, std::int64_t y, int count) const {
        return y < m_height && x + count <= m_width;
    }

    bool inPart(std::int64_t x, std::int64_t y) const {
        return x < m_part.width && m_height - 1 - y < m_part.height;
    }

    void put(std::int64_t x, std::int64_t y, std::uint8_t index) const {
        std::uint8_t* row = rowAt(m_target, static_cast<int>(m_height - 1 - y));
        std::memcpy(row + x * kOutputBytesPerPixel, m_palette[index].data(), kOutputBytesPerPixel);
    }

    // A run's pixels that fall into the part; RLE4 runs alternate two indices.
    void drawRun(std::int64_t x, std::int64_t y, int count, std::uint8_t first,
                 std::uint8_t second) const {
        if (m_height - 1 - y >= m_part.height) return;
        const std::int64_t end = std::min<std::int64_t>(x + count, m_part.width);
        for (std::int64_t at = x; at < end; ++at) put(at, y, ((at - x) & 1) ? second : first);
    }

    std::int64_t m_width;
    std::int64_t m_height;
    bool m_four;
    const PaletteTable& m_palette;
    const RasterTarget& m_target;
    PartSize m_part;
};

IndexCheck indexCheckFor(const BmpLayout& layout) {
    switch (layout.bitsPerPixel) {
        case 1:
            return check1;
        case 4:
            return check4;
        default:
            return check8;
    }
}

// Plain rows in file order: the part's rows drawn (their columns past the
// part checked), the others checked where an index can lie past the
// palette and skipped where nothing in them can be wrong.
DecodeResult readRows(ByteSource& source, const BmpLayout& layout, const PaletteTable& palette,
                      const RasterTarget& target, PartSize part, std::size_t stride) {
    const bool indexed = layout.bitsPerPixel <= kBitsPerByte;
    const bool checked = indexed && layout.paletteEntries < (std::size_t{1} << layout.bitsPerPixel);
    const RowKernel kernel = rowKernelFor(layout);
    const IndexCheck check = indexCheckFor(layout);
    const RowContext context{&palette, layout.fields};
    const int width = static_cast<int>(layout.width);
    const auto rows = static_cast<std::uint64_t>(layout.height);
    const auto partRows = static_cast<std::uint64_t>(part.height);
    std::vector<std::uint8_t> row(stride);

    const auto truncated = [] { return notAPicture("BMP: truncated pixel data"); };
    const auto badIndex = [] { return notAPicture("BMP: palette index out of range"); };
    const auto passOver = [&](std::uint64_t count) -> DecodeResult {
        if (!checked) {
            if (source.skip(count * stride) < count * stride) return truncated();
            return success();
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            if (source.read(row.data(), stride) < stride) return truncated();
            if (check(row.data(), 0, width, palette) != 0) return badIndex();
        }
        return success();
    };

    // A bottom-up file stores the part's rows last, a top-down one first.
    if (!layout.topDown) HUEFRAME_RETURN_IF_FAILED(passOver(rows - partRows));
    for (int i = 0; i < part.height; ++i) {
        if (source.read(row.data(), stride) < stride) return truncated();
        const int y = layout.topDown ? i : part.height - 1 - i;
        std::uint8_t bad = kernel(row.data(), part.width, context, rowAt(target, y));
        if (checked && part.width < width) bad |= check(row.data(), part.width, width, palette);
        if (bad != 0) return badIndex();
    }
    if (layout.topDown) return passOver(rows - partRows);
    return success();
}

}  // namespace

DecodeResult decodeBmp(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region) {
    BmpLayout layout;
    PaletteTable palette{};
    {
        // The headers and the palette, read in place before anything is consumed.
        const std::span<const std::uint8_t> head = source.peek(kMostHeaderBytes);
        HUEFRAME_RETURN_IF_FAILED(readLayout(head.data(), head.size(), source.size(), layout));
        for (auto& entry : palette) entry = {0, 0, 0, kBadEntry};
        for (std::size_t i = 0; i < layout.paletteEntries; ++i) {
            const std::uint8_t* p =
                head.data() + layout.paletteOffset + i * layout.paletteEntrySize;
            palette[i] = {p[0], p[1], p[2], 0};
        }
    }

    const auto width = static_cast<std::uint64_t>(layout.width);
    const auto height = static_cast<std::uint64_t>(layout.height);
    HUEFRAME_RETURN_IF_FAILED(checkSize(width, height, region));
    const PartSize part = partOf(region, static_cast<int>(width), static_cast<int>(height));
    const bool rle = layout.coding != Coding::kRows;
    // Sides are below 2^29 here, so none of this can overflow 64 bits.
    const std::uint64_t stride =
        bmp::rowBytes(width, static_cast<std::uint64_t>(layout.bitsPerPixel));
    // Plain rows pass through one row of the file's; a stream needs none.
    HUEFRAME_RETURN_IF_FAILED(
        checkMemory(budget, width, height, part, kOutputBytesPerPixel, rle ? 0 : stride));

    if (rle) {
        // A few bytes of stream can stand for a huge picture: bounded as
        // PNG and GIF are.
        HUEFRAME_RETURN_IF_FAILED(checkWork("BMP", width, height, source.size()));
    } else if (stride * height > source.size() - layout.pixelOffset) {
        return notAPicture("BMP: truncated pixel data");
    }
    if (source.skip(layout.pixelOffset) < layout.pixelOffset)
        return notAPicture("BMP: truncated pixel data");
    RasterTarget target;
    HUEFRAME_RETURN_IF_FAILED(acquireRaster(allocate, part, kOutputBytesPerPixel, target));
    if (!rle)
        return readRows(source, layout, palette, target, part, static_cast<std::size_t>(stride));
    for (int y = 0; y < part.height; ++y)
        std::memset(rowAt(target, y), 0,
                    static_cast<std::size_t>(part.width) * kOutputBytesPerPixel);
    return RleWalk(layout, palette, target, part).walk(source);
}

}  // namespace hueframe::runtime::posix::decode
