/*
 * Builds BMP files byte by byte in memory. Pixel data is prepared first, either as padded rows by
 * packedRows or as a run-length stream by RleStream, which rleEncode drives from plain indices.
 * The caller puts those bytes in a BmpForm, and encodeBmpForm sets headers, masks and palette in
 * front of them. Nothing checks that the form's size, depth and compression agree with its pixel
 * data, so the caller must keep them in step.
 */
#include "tests/support/bmp_forms.h"

#include <stdexcept>

#include "tests/support/bytes.h"

namespace bmp = hueframe::base::bmp;

namespace fixtures {

namespace {

// The colour masks written: three, and the alpha mask too in the headers
// that hold one.
constexpr std::size_t kColourMasks = 3;
constexpr std::size_t kColourAndAlphaMasks = 4;

// After an escape byte, the counts 0, 1 and 2 mean end of line, end of bitmap and delta, so a
// shorter literal run cannot be expressed.
constexpr int kMinAbsolute = bmp::kRleFirstAbsolute;
// The count is stored in a single byte.
constexpr int kMaxRun = 255;

}  // namespace

// Fixes all offsets first, allocates everything before the pixels as zeros, then fills in fields
// by position. Fields not written here, such as the resolution, therefore stay zero. Throws
// std::invalid_argument for a header shorter than the 40-byte one.
Bytes encodeBmpForm(const BmpForm& form) {
    if (form.headerSize < static_cast<int>(bmp::kInfoHeaderSize))
        throw std::invalid_argument("encodeBmpForm: header size");
    const std::size_t header = static_cast<std::size_t>(form.headerSize);
    // Only a 40-byte header has its masks behind it; larger ones hold them inside, so no extra
    // room is added. With bit fields and no palette, the pixels then start at 14 + 40 + 12 = 66.
    const std::size_t trailingMasks =
        form.compression == kBmpBitfields && header == bmp::kInfoHeaderSize
            ? bmp::kTrailingMasksSize
            : 0;
    const std::size_t paletteAt = bmp::kInfoAt + header + trailingMasks;
    const std::size_t pixelsAt = paletteAt + bmp::kRgbQuadSize * form.palette.size();
    Bytes out(pixelsAt, 0);
    out.insert(out.end(), form.pixelData.begin(), form.pixelData.end());

    putLittle16(out, bmp::kFileTypeAt, bmp::kFileType);
    // Needs the pixel data already appended, since the size covers the whole file.
    putLittle32(out, bmp::kFileSizeAt, static_cast<std::uint32_t>(out.size()));
    putLittle32(out, bmp::kPixelOffsetAt, static_cast<std::uint32_t>(pixelsAt));
    putLittle32(out, bmp::kInfoSizeAt, static_cast<std::uint32_t>(header));
    putLittle32(out, bmp::kWidthAt, static_cast<std::uint32_t>(form.width));
    putLittle32(out, bmp::kHeightAt,
                static_cast<std::uint32_t>(form.topDown ? -form.height : form.height));
    putLittle16(out, bmp::kPlanesAt, 1);
    putLittle16(out, bmp::kBitCountAt, static_cast<std::uint32_t>(form.bitsPerPixel));
    putLittle32(out, bmp::kCompressionAt, form.compression);
    putLittle32(out, bmp::kImageSizeAt, static_cast<std::uint32_t>(form.pixelData.size()));
    putLittle32(out, bmp::kColoursUsedAt, static_cast<std::uint32_t>(form.palette.size()));
    // Masks inside a larger header begin at the same offset as those trailing a 40-byte one, so
    // one loop serves both. In a 40-byte file without bit fields that offset already belongs to
    // the palette or pixels and must be left alone.
    if (trailingMasks != 0 || header > bmp::kInfoHeaderSize) {
        const std::size_t count =
            header >= bmp::kV3HeaderSize ? kColourAndAlphaMasks : kColourMasks;
        for (std::size_t i = 0; i < count; ++i)
            putLittle32(out, bmp::kMasksAt + bmp::kMaskSize * i, form.masks[i]);
    }
    for (std::size_t i = 0; i < form.palette.size(); ++i) {
        const std::uint32_t c = form.palette[i];
        const std::size_t at = paletteAt + bmp::kRgbQuadSize * i;
        // Stored blue, green, red: 0x112233 becomes 33 22 11, and the fourth byte keeps its zero.
        out[at] = static_cast<std::uint8_t>(c);
        out[at + 1] = static_cast<std::uint8_t>(c >> 8);
        out[at + 2] = static_cast<std::uint8_t>(c >> 16);
    }
    return out;
}

// Values are written low byte first, which puts 0xRRGGBB in the file as blue, green, red. Three
// 24-bit pixels take 9 bytes and the row 12, the last 3 staying zero. Too few values make
// values.at throw.
Bytes packedRows(const std::vector<std::uint32_t>& values, int width, int height, int bitsPerPixel,
                 bool topDown) {
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        throw std::invalid_argument("packedRows: 16, 24 or 32 bits");
    const std::size_t bytes = static_cast<std::size_t>(bitsPerPixel / 8);
    const auto stride = static_cast<std::size_t>(
        bmp::rowBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bitsPerPixel)));
    Bytes out(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // With three rows bottom-up, picture row 0 lands in file row 2.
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

// A count of 0 would read as the escape byte, hence the lower limit. RLE4 packs both indices into
// one byte, the first in the high half: 2 and 5 give 0x25. RLE8 ignores the second.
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
    m_data.push_back(bmp::kRleEscape);
    m_data.push_back(static_cast<std::uint8_t>(count));
    std::size_t written = 0;
    if (m_bitsPerPixel == 4) {
        for (int i = 0; i < count; i += 2, ++written) {
            // An odd count leaves the last low half without a pixel; it is filled with 0.
            const int low = i + 1 < count ? indices[static_cast<std::size_t>(i) + 1] : 0;
            m_data.push_back(
                static_cast<std::uint8_t>((indices[static_cast<std::size_t>(i)] << 4) | low));
        }
    } else {
        m_data.insert(m_data.end(), indices.begin(), indices.end());
        written = indices.size();
    }
    // Five RLE4 indices take 3 bytes and get one byte of padding. The escape and count are two
    // bytes themselves, so they do not affect the alignment.
    if (written % bmp::kRleAlignment != 0) m_data.push_back(0);
    return *this;
}

RleStream& RleStream::endOfLine() {
    m_data.insert(m_data.end(), {bmp::kRleEscape, bmp::kRleEndOfLine});
    return *this;
}

RleStream& RleStream::endOfBitmap() {
    m_data.insert(m_data.end(), {bmp::kRleEscape, bmp::kRleEndOfBitmap});
    return *this;
}

// Each offset is cut to its low byte, so keep both within 0..255.
RleStream& RleStream::delta(int right, int up) {
    m_data.insert(m_data.end(), {bmp::kRleEscape, bmp::kRleDelta, static_cast<std::uint8_t>(right),
                                 static_cast<std::uint8_t>(up)});
    return *this;
}

// Appended unchecked and unpadded, which allows sequences that run and absolute refuse.
RleStream& RleStream::bytes(const Bytes& raw) {
    m_data.insert(m_data.end(), raw.begin(), raw.end());
    return *this;
}

// Indices must hold width * height entries: only the first of each row is bounds-checked, the rest
// are read through a pointer. The row 1 2 3 4 4 4 becomes an absolute run of three and a run of
// three 4s.
Bytes rleEncode(const std::vector<std::uint8_t>& indices, int width, int height, int bitsPerPixel) {
    RleStream stream(bitsPerPixel);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = &indices.at(static_cast<std::size_t>(y) * width);
        int x = 0;
        // Length of the repeat starting at a pixel, stopped at the row's end and at 255; 600 equal
        // pixels become runs of 255, 255 and 90.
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
                // One or two lone pixels are too few for an absolute run, so each becomes a run of
                // length 1.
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
