#include "bmp_reader.h"

#include <new>

#include "base/bmp_layout.h"

namespace hueframe::encoder {

namespace {

namespace bmp = base::bmp;

// The pixels the encoder reads: blue, green, red, with or without an unused
// fourth byte, one plane.
constexpr std::uint16_t kPlanes = 1;
constexpr std::uint16_t kBitsBgr = 24;
constexpr std::uint16_t kBitsBgrx = 32;
constexpr std::uint16_t kBitsPerByte = 8;

constexpr std::size_t kLongestHeaders = bmp::kInfoAt + bmp::kV5HeaderSize;

std::uint16_t readU16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t readI32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(readU32(p));
}

bool knownInfoHeaderSize(std::uint32_t size) noexcept {
    return size == bmp::kInfoHeaderSize || size == bmp::kV2HeaderSize ||
           size == bmp::kV3HeaderSize || size == bmp::kV4HeaderSize || size == bmp::kV5HeaderSize;
}

// The only masks that describe a byte-per-channel B, G, R, unused pixel.
// masks points at the red mask; green and blue follow it in the same order
// whether the masks sit in the header or after a 40-byte one.
bool standardMasks(const std::uint8_t* masks) noexcept {
    return readU32(masks) == bmp::kRgb888RedMask &&
           readU32(masks + bmp::kMaskSize) == bmp::kRgb888GreenMask &&
           readU32(masks + 2 * bmp::kMaskSize) == bmp::kRgb888BlueMask;
}

}  // namespace

Status readBmpLayout(InputFile& file, std::int32_t maxSide, BmpLayout& layout) noexcept {
    const std::uint64_t fileSize = file.size();
    std::uint8_t headers[kLongestHeaders + bmp::kTrailingMasksSize] = {};
    constexpr std::uint64_t kInfoSizeEnd = bmp::kInfoSizeAt + sizeof(std::uint32_t);
    if (fileSize < kInfoSizeEnd) return Status::kUnsupportedBmp;
    const std::size_t headBytes =
        fileSize < sizeof headers ? static_cast<std::size_t>(fileSize) : sizeof headers;
    if (!file.readAt(0, headers, headBytes)) return Status::kCannotReadInput;

    if (readU16(headers + bmp::kFileTypeAt) != bmp::kFileType) return Status::kUnsupportedBmp;
    const std::uint32_t infoSize = readU32(headers + bmp::kInfoSizeAt);
    if (!knownInfoHeaderSize(infoSize)) return Status::kUnsupportedBmp;
    if (fileSize < bmp::kInfoAt + infoSize) return Status::kUnsupportedBmp;

    const std::int32_t width = readI32(headers + bmp::kWidthAt);
    const std::int32_t height = readI32(headers + bmp::kHeightAt);
    const std::uint16_t planes = readU16(headers + bmp::kPlanesAt);
    const std::uint16_t bitCount = readU16(headers + bmp::kBitCountAt);
    const std::uint32_t compression = readU32(headers + bmp::kCompressionAt);

    if (planes != kPlanes || (bitCount != kBitsBgr && bitCount != kBitsBgrx))
        return Status::kUnsupportedBmp;
    std::uint64_t headersEnd = bmp::kInfoAt + infoSize;
    if (compression == bmp::kBitfields) {
        if (bitCount != kBitsBgrx) return Status::kUnsupportedBmp;
        // In the header from the 52-byte one on, else right after it: at
        // the same offset either way.
        if (infoSize == bmp::kInfoHeaderSize) {
            headersEnd += bmp::kTrailingMasksSize;
            if (fileSize < headersEnd) return Status::kUnsupportedBmp;
        }
        const std::uint8_t* masks = headers + bmp::kMasksAt;
        if (!standardMasks(masks)) return Status::kUnsupportedBmp;
    } else if (compression != bmp::kRgb) {
        return Status::kUnsupportedBmp;
    }

    if (width <= 0 || height == 0) return Status::kUnsupportedBmp;
    // 64-bit throughout: INT32_MIN has no 32-bit magnitude, and stride times
    // rows passes 2^32 well within the sides a JPEG allows.
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    const std::uint64_t bytesPerPixel = bitCount / kBitsPerByte;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * bytesPerPixel;
    const std::uint64_t rowStride = bmp::rowBytes(static_cast<std::uint64_t>(width), bitCount);
    const std::uint64_t pixelBytes = rowStride * static_cast<std::uint64_t>(rows - 1) + rowBytes;
    if (width > maxSide || rows > maxSide || pixelBytes > kMaxPixelBytes) return Status::kTooLarge;

    // Pixels overlapping the headers are a malformed file, not a layout we honour.
    const std::uint64_t pixelOffset = readU32(headers + bmp::kPixelOffsetAt);
    if (pixelOffset < headersEnd || pixelOffset > fileSize || fileSize - pixelOffset < pixelBytes)
        return Status::kUnsupportedBmp;

    layout.width = width;
    layout.height = static_cast<std::int32_t>(rows);
    layout.topDown = height < 0;
    layout.bytesPerPixel = static_cast<std::int32_t>(bytesPerPixel);
    layout.pixelOffset = pixelOffset;
    layout.rowStride = rowStride;
    layout.pixelBytes = pixelBytes;
    return Status::kOk;
}

BmpRows::BmpRows(InputFile& file, const BmpLayout& layout) noexcept
    : m_file(file), m_layout(layout) {
    const std::uint64_t stride = layout.rowStride > 0 ? layout.rowStride : 1;
    const std::uint64_t rows = kBatchBytes / stride;
    m_batchRows = static_cast<std::int32_t>(rows < kMinBatchRows ? kMinBatchRows : rows);
    if (m_batchRows > layout.height) m_batchRows = layout.height < 1 ? 1 : layout.height;
}

Status BmpRows::read(std::int32_t first, std::int32_t count, PixelView& view) noexcept {
    if (count <= 0 || count > m_batchRows || first < 0 || first > m_layout.height - count)
        return Status::kInternalError;
    if (first < m_windowFirst || first + count > m_windowFirst + m_windowRows) {
        const Status status = load(first);
        if (status != Status::kOk) return status;
    }
    // In the buffer the window's rows keep the file's order.
    const auto stride = static_cast<std::ptrdiff_t>(m_layout.rowStride);
    const std::int32_t at =
        m_layout.topDown ? first - m_windowFirst : m_windowFirst + m_windowRows - 1 - first;
    view.width = m_layout.width;
    view.height = count;
    view.bytesPerPixel = m_layout.bytesPerPixel;
    view.top = m_buffer.get() + stride * at;
    view.stride = m_layout.topDown ? stride : -stride;
    return Status::kOk;
}

Status BmpRows::load(std::int32_t first) noexcept {
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(
            m_layout.rowStride * static_cast<std::uint64_t>(m_batchRows))]);
        if (!m_buffer) return Status::kOutOfMemory;
    }
    const std::int32_t left = m_layout.height - first;
    const std::int32_t rows = left < m_batchRows ? left : m_batchRows;
    // The window's rows lie side by side in the file: its top row first in a
    // top-down file, last in a bottom-up one. The file's last row may end
    // without its padding, so the read stops at the pixels' end.
    const std::int32_t lowest = m_layout.topDown ? first : m_layout.height - first - rows;
    const std::uint64_t start = static_cast<std::uint64_t>(lowest) * m_layout.rowStride;
    const std::uint64_t span = static_cast<std::uint64_t>(rows) * m_layout.rowStride;
    const std::uint64_t bytes =
        span < m_layout.pixelBytes - start ? span : m_layout.pixelBytes - start;
    m_windowRows = 0;
    if (!m_file.readAt(m_layout.pixelOffset + start, m_buffer.get(),
                       static_cast<std::size_t>(bytes)))
        return Status::kCannotReadInput;
    m_windowFirst = first;
    m_windowRows = rows;
    return Status::kOk;
}

Status bmpIsGrey(BmpRows& rows, bool& grey) noexcept {
    // The windows go in the file's order, so that the file is read from its
    // start: in a bottom-up file, where the converter's canvas keeps its
    // background colour below a short picture, the first window decides.
    grey = true;
    const bool topDown = rows.layout().topDown;
    const std::int32_t height = rows.height();
    for (std::int32_t done = 0; done < height;) {
        const std::int32_t left = height - done;
        const std::int32_t count = left < rows.batchRows() ? left : rows.batchRows();
        const std::int32_t first = topDown ? done : height - done - count;
        PixelView view;
        const Status status = rows.read(first, count, view);
        if (status != Status::kOk) return status;
        if (!pictureIsGrey(view)) {
            grey = false;
            return Status::kOk;
        }
        done += count;
    }
    return Status::kOk;
}

}  // namespace hueframe::encoder
