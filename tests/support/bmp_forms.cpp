#include "tests/support/bmp_forms.h"

#include <stdexcept>

namespace fixtures {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint16_t kMagic = 0x4D42;  // "BM"
constexpr std::size_t kOffFileSize = 2;
constexpr std::size_t kOffOffBits = 10;
constexpr std::size_t kOffInfoSize = 14;
constexpr std::size_t kOffWidth = 18;
constexpr std::size_t kOffHeight = 22;
constexpr std::size_t kOffPlanes = 26;
constexpr std::size_t kOffBitCount = 28;
constexpr std::size_t kOffCompression = 30;
constexpr std::size_t kOffSizeImage = 34;
constexpr std::size_t kOffClrUsed = 46;
constexpr std::size_t kOffMasks = 54;
constexpr std::size_t kMasksAfterInfoHeader = 3;
constexpr std::size_t kMasksInV3Header = 4;
constexpr int kV3HeaderSize = 56;

constexpr std::uint8_t kEscape = 0;
constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfBitmap = 1;
constexpr std::uint8_t kDelta = 2;
constexpr int kMinAbsolute = 3;
constexpr int kMaxRun = 255;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes encodeBmpForm(const BmpForm& form) {
    if (form.headerSize < static_cast<int>(kInfoHeaderSize))
        throw std::invalid_argument("encodeBmpForm: header size");
    const std::size_t header = static_cast<std::size_t>(form.headerSize);
    const std::size_t trailingMasks = form.compression == kBmpBitfields && header == kInfoHeaderSize
                                          ? 4 * kMasksAfterInfoHeader
                                          : 0;
    const std::size_t paletteAt = kFileHeaderSize + header + trailingMasks;
    const std::size_t pixelsAt = paletteAt + 4 * form.palette.size();
    Bytes out(pixelsAt, 0);
    out.insert(out.end(), form.pixelData.begin(), form.pixelData.end());

    put16(out, 0, kMagic);
    put32(out, kOffFileSize, static_cast<std::uint32_t>(out.size()));
    put32(out, kOffOffBits, static_cast<std::uint32_t>(pixelsAt));
    put32(out, kOffInfoSize, static_cast<std::uint32_t>(header));
    put32(out, kOffWidth, static_cast<std::uint32_t>(form.width));
    put32(out, kOffHeight, static_cast<std::uint32_t>(form.topDown ? -form.height : form.height));
    put16(out, kOffPlanes, 1);
    put16(out, kOffBitCount, static_cast<std::uint32_t>(form.bitsPerPixel));
    put32(out, kOffCompression, form.compression);
    put32(out, kOffSizeImage, static_cast<std::uint32_t>(form.pixelData.size()));
    put32(out, kOffClrUsed, static_cast<std::uint32_t>(form.palette.size()));
    if (trailingMasks != 0 || header > kInfoHeaderSize) {
        const std::size_t count = header >= static_cast<std::size_t>(kV3HeaderSize)
                                      ? kMasksInV3Header
                                      : kMasksAfterInfoHeader;
        for (std::size_t i = 0; i < count; ++i) put32(out, kOffMasks + 4 * i, form.masks[i]);
    }
    for (std::size_t i = 0; i < form.palette.size(); ++i) {
        const std::uint32_t c = form.palette[i];
        out[paletteAt + 4 * i] = static_cast<std::uint8_t>(c);
        out[paletteAt + 4 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        out[paletteAt + 4 * i + 2] = static_cast<std::uint8_t>(c >> 16);
    }
    return out;
}

Bytes packedRows(const std::vector<std::uint32_t>& values, int width, int height, int bitsPerPixel,
                 bool topDown) {
    if (bitsPerPixel != 16 && bitsPerPixel != 32)
        throw std::invalid_argument("packedRows: 16 or 32 bits");
    const std::size_t bytes = static_cast<std::size_t>(bitsPerPixel / 8);
    const std::size_t stride = (static_cast<std::size_t>(width) * bytes + 3) & ~std::size_t{3};
    Bytes out(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        const int fileRow = topDown ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = values.at(static_cast<std::size_t>(y) * width + x);
            const std::size_t at = static_cast<std::size_t>(fileRow) * stride + x * bytes;
            for (std::size_t i = 0; i < bytes; ++i)
                out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    return out;
}

RleStream& RleStream::run(int count, std::uint8_t index, std::uint8_t second) {
    if (count < 1 || count > kMaxRun) throw std::invalid_argument("RleStream: run length");
    m_data.push_back(static_cast<std::uint8_t>(count));
    m_data.push_back(m_bitsPerPixel == 4 ? static_cast<std::uint8_t>((index << 4) | second)
                                         : index);
    return *this;
}

RleStream& RleStream::absolute(const std::vector<std::uint8_t>& indices) {
    const int count = static_cast<int>(indices.size());
    if (count < kMinAbsolute || count > kMaxRun)
        throw std::invalid_argument("RleStream: absolute length");
    m_data.push_back(kEscape);
    m_data.push_back(static_cast<std::uint8_t>(count));
    std::size_t written = 0;
    if (m_bitsPerPixel == 4) {
        for (int i = 0; i < count; i += 2, ++written) {
            const int low = i + 1 < count ? indices[static_cast<std::size_t>(i) + 1] : 0;
            m_data.push_back(
                static_cast<std::uint8_t>((indices[static_cast<std::size_t>(i)] << 4) | low));
        }
    } else {
        m_data.insert(m_data.end(), indices.begin(), indices.end());
        written = indices.size();
    }
    if (written % 2 != 0) m_data.push_back(0);
    return *this;
}

RleStream& RleStream::endOfLine() {
    m_data.insert(m_data.end(), {kEscape, kEndOfLine});
    return *this;
}

RleStream& RleStream::endOfBitmap() {
    m_data.insert(m_data.end(), {kEscape, kEndOfBitmap});
    return *this;
}

RleStream& RleStream::delta(int right, int up) {
    m_data.insert(m_data.end(), {kEscape, kDelta, static_cast<std::uint8_t>(right),
                                 static_cast<std::uint8_t>(up)});
    return *this;
}

RleStream& RleStream::bytes(const Bytes& raw) {
    m_data.insert(m_data.end(), raw.begin(), raw.end());
    return *this;
}

Bytes rleEncode(const std::vector<std::uint8_t>& indices, int width, int height, int bitsPerPixel) {
    RleStream stream(bitsPerPixel);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = &indices.at(static_cast<std::size_t>(y) * width);
        int x = 0;
        auto runAt = [&](int at) {
            int n = 1;
            while (at + n < width && n < kMaxRun && row[at + n] == row[at]) ++n;
            return n;
        };
        while (x < width) {
            const int repeat = runAt(x);
            if (repeat >= 2) {
                stream.run(repeat, row[x]);
                x += repeat;
                continue;
            }
            // Single pixels up to the next repeat: absolute when there are enough.
            int end = x;
            while (end < width && end - x < kMaxRun && runAt(end) < 2) ++end;
            if (end - x >= kMinAbsolute) {
                stream.absolute(std::vector<std::uint8_t>(row + x, row + end));
            } else {
                for (int i = x; i < end; ++i) stream.run(1, row[i]);
            }
            x = end;
        }
        if (y > 0) stream.endOfLine();
    }
    stream.endOfBitmap();
    return stream.data();
}

}  // namespace fixtures
