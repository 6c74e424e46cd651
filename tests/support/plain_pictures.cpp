/*
 * Builds small PNG and GIF files byte by byte without an image library, and adds an orientation
 * tag to an existing JPEG. Nothing is really compressed: PNG rows go into stored deflate blocks
 * and GIF indices into literal LZW codes, so the bytes follow directly from the input. The PNG
 * path collects filtered rows, wraps them in a zlib stream and frames that as a checksummed chunk.
 * No state is shared between calls; each returns a new buffer.
 */
#include "tests/support/plain_pictures.h"

#include <array>
#include <stdexcept>
#include <string>

#include "tests/support/bytes.h"

namespace fixtures {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kAdlerModulus = 65521;
constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::uint8_t kZlibDeflate32K = 0x78;
constexpr std::uint8_t kZlibCheckBits = 0x01;  // makes the header a multiple of 31
constexpr std::uint8_t kFilterNone = 0;

constexpr int kGifCodeSize = 8;  // every index a literal of 9 bits
constexpr int kGifClear = 1 << kGifCodeSize;
constexpr int kGifEnd = kGifClear + 1;
// A clear before the table would need a tenth bit: with 9-bit codes, the
// first code after a clear adds nothing, each later one a string, and the
// width grows once 512 codes are in the table.
constexpr int kGifCodesPerClear = (1 << (kGifCodeSize + 1)) - (kGifClear + 2);
constexpr std::size_t kGifMaxSubBlock = 255;

// The length field counts the data alone, while the CRC covers type and data, so `start` is taken
// after the length is written. It is an offset because the inserts may reallocate `out`. `type`
// must have at least four characters.
void putChunk(Bytes& out, const char* type, const Bytes& data) {
    appendBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBig32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored deflate blocks.
Bytes stored(const Bytes& raw) {
    Bytes out = {kZlibDeflate32K, kZlibCheckBits};
    std::size_t at = 0;
    // The body runs at least once, so empty input still yields one final block of length 0. 70000
    // bytes become blocks of 65535 and 4465, with the final flag on the second.
    do {
        const std::size_t n = std::min(kMaxStoredBlock, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);  // the final flag; type 0, stored
        appendLittle16(out, static_cast<unsigned>(n));
        // A stored block repeats its length as a one's complement, which inflaters check.
        appendLittle16(out, static_cast<unsigned>(~n & 0xFFFF));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 of the uncompressed bytes. Reducing at each step keeps both sums below 65536, so
    // they pack into 32 bits: bytes 1, 2 give a = 4, b = 6, hence 0x00060004.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    appendBig32(out, b << 16 | a);
    return out;
}

}  // namespace

Bytes plainPng(const PlainPng& png) {
    // Zero marks an unsupported colour type and leads to the throw below.
    const int channels = png.colourType == 6 ? 4 : png.colourType == 3 ? 1 : 0;
    if (channels == 0) throw std::invalid_argument("plainPng: colour type 6 or 3");
    const std::size_t rowBytes = static_cast<std::size_t>(png.width) * channels;
    if (png.samples.size() != rowBytes * static_cast<std::size_t>(png.height))
        throw std::invalid_argument("plainPng: samples");

    Bytes out(std::begin(kPngSignature), std::end(kPngSignature));
    Bytes header;
    appendBig32(header, static_cast<std::uint32_t>(png.width));
    appendBig32(header, static_cast<std::uint32_t>(png.height));
    header.insert(header.end(), {8, static_cast<std::uint8_t>(png.colourType), 0, 0, 0});
    putChunk(out, "IHDR", header);
    if (png.colourType == 3) {
        Bytes palette;
        for (std::uint32_t c : png.palette)
            palette.insert(palette.end(),
                           {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c)});
        // PNG requires PLTE before tRNS, and both before IDAT.
        putChunk(out, "PLTE", palette);
        if (!png.paletteAlpha.empty()) putChunk(out, "tRNS", png.paletteAlpha);
    }
    Bytes raw;
    for (int y = 0; y < png.height; ++y) {
        // Each row starts with its own filter byte, so a 2 x 2 RGBA picture gives 2 * (1 + 8) = 18
        // raw bytes.
        raw.push_back(kFilterNone);
        const auto row = png.samples.begin() + static_cast<std::ptrdiff_t>(rowBytes * y);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    putChunk(out, "IDAT", stored(raw));
    putChunk(out, "IEND", {});
    return out;
}

Bytes plainGif(const PlainGif& gif) {
    if (gif.colours.empty() || gif.colours.size() > 256) throw std::invalid_argument("plainGif");
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    appendLittle16(out, static_cast<unsigned>(gif.width));
    appendLittle16(out, static_cast<unsigned>(gif.height));
    out.insert(out.end(), {0xF7, 0, 0});  // a global table of 256 entries
    // The header promises 256 entries, so a shorter palette is padded with black.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t c = i < gif.colours.size() ? gif.colours[i] : 0;
        out.insert(out.end(), {static_cast<std::uint8_t>(c >> 16),
                               static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
    }
    if (gif.transparentIndex >= 0)
        out.insert(out.end(),
                   {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(gif.transparentIndex), 0});
    out.push_back(',');
    appendLittle16(out, 0);
    appendLittle16(out, 0);
    appendLittle16(out, static_cast<unsigned>(gif.width));
    appendLittle16(out, static_cast<unsigned>(gif.height));
    out.push_back(0);  // no local table, not interlaced
    out.push_back(kGifCodeSize);

    Bytes packed;
    std::uint32_t buffer = 0;
    int bits = 0;
    // Packs 9-bit codes lowest bit first, leaving at most 7 bits waiting between calls. Clear
    // (256) then index 5 emits 0x00 and 0x0B, with two bits left over.
    auto code = [&](int value) {
        buffer |= static_cast<std::uint32_t>(value) << bits;
        for (bits += kGifCodeSize + 1; bits >= 8; bits -= 8, buffer >>= 8)
            packed.push_back(static_cast<std::uint8_t>(buffer));
    };
    for (std::size_t i = 0; i < gif.indices.size(); ++i) {
        // Also true at i = 0, so the data opens with a clear; the next ones precede indices 254
        // and 508.
        if (i % kGifCodesPerClear == 0) code(kGifClear);
        code(gif.indices[i]);
    }
    code(kGifEnd);
    if (bits > 0) packed.push_back(static_cast<std::uint8_t>(buffer));
    // A sub-block's length is one byte, so 600 packed bytes split into 255, 255 and 90. The zero
    // written afterwards ends the chain.
    for (std::size_t at = 0; at < packed.size(); at += kGifMaxSubBlock) {
        const std::size_t n = std::min(kGifMaxSubBlock, packed.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.insert(out.end(), {0, ';'});
    return out;
}

Bytes withExifOrientation(const Bytes& jpeg, int orientation) {
    constexpr std::uint16_t kOrientationTag = 0x0112;
    constexpr std::uint16_t kShort = 3;
    // "Exif\0\0", then a little-endian TIFF header and one IFD of one entry.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    appendLittle16(exif, 1);  // entries
    appendLittle16(exif, kOrientationTag);
    appendLittle16(exif, kShort);
    exif.insert(exif.end(), {1, 0, 0, 0});  // one value
    appendLittle16(exif, static_cast<unsigned>(orientation));
    // Pads the two-byte value to the entry's four-byte field.
    appendLittle16(exif, 0);
    exif.insert(exif.end(), {0, 0, 0, 0});  // no next IFD
    // The new segment goes straight after the two-byte start marker, ahead of all existing
    // segments, so `jpeg` must hold at least two bytes.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The big-endian segment length includes its own two bytes: 32 bytes of Exif give 34.
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>((exif.size() + 2) >> 8),
                           static_cast<std::uint8_t>(exif.size() + 2)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace fixtures
