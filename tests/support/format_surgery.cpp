#include "tests/support/format_surgery.h"

#include <algorithm>
#include <stdexcept>

#include "base/bmp_layout.h"
#include "tests/support/bytes.h"

namespace fixtures {

std::vector<JpegSegment> jpegSegments(const Bytes& jpeg) {
    std::vector<JpegSegment> segments;
    for (std::size_t at = kJpegSegmentsAt; at + 4 <= jpeg.size() && jpeg[at] == kJpegMarker;) {
        const std::size_t size = kJpegLengthAt + big16(jpeg, at + kJpegLengthAt);
        segments.push_back({at, jpeg[at + 1], size});
        if (jpeg[at + 1] == kJpegSos) break;
        at += size;
    }
    return segments;
}

JpegSegment findJpegSegment(const Bytes& jpeg,
                            const std::function<bool(std::uint8_t marker)>& match) {
    for (const JpegSegment& s : jpegSegments(jpeg))
        if (match(s.marker)) return s;
    throw std::runtime_error("no such JPEG segment");
}

JpegSegment findJpegSegment(const Bytes& jpeg, std::uint8_t marker) {
    return findJpegSegment(jpeg, [marker](std::uint8_t m) { return m == marker; });
}

std::size_t jpegScanDataAt(const Bytes& jpeg) { return findJpegSegment(jpeg, kJpegSos).end(); }

std::vector<std::size_t> jpegMarkersAt(const Bytes& jpeg,
                                       const std::function<bool(std::uint8_t marker)>& match,
                                       std::size_t from) {
    std::vector<std::size_t> at;
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == kJpegMarker && match(jpeg[i + 1])) at.push_back(i);
    return at;
}

Bytes withoutJpegSegments(const Bytes& jpeg,
                          const std::function<bool(std::uint8_t marker)>& match) {
    Bytes out(jpeg.begin(), jpeg.begin() + kJpegSegmentsAt);
    std::size_t copied = kJpegSegmentsAt;
    for (const JpegSegment& s : jpegSegments(jpeg)) {
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.offset));
        copied = s.offset;
        if (match(s.marker)) copied += s.size;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

Bytes withoutJpegSegments(const Bytes& jpeg, std::uint8_t marker) {
    return withoutJpegSegments(jpeg, [marker](std::uint8_t m) { return m == marker; });
}

bool isJpegFrameHeader(std::uint8_t marker) {
    // DHT, JPG and DAC share the range.
    constexpr std::uint8_t kJpg = 0xC8;
    constexpr std::uint8_t kDac = 0xCC;
    return marker >= kJpegSof0 && marker <= 0xCF && marker != kJpegDht && marker != kJpg &&
           marker != kDac;
}

Bytes withJpegSides(const Bytes& jpeg, std::uint32_t width, std::uint32_t height) {
    const JpegSegment sof = findJpegSegment(jpeg, isJpegFrameHeader);
    Bytes out = jpeg;
    putBig16(out, sof.offset + kJpegSofHeightAt, height);
    putBig16(out, sof.offset + kJpegSofWidthAt, width);
    return out;
}

Bytes withJpegScanCutTo(const Bytes& jpeg, std::size_t kept) {
    const std::size_t end = jpegScanDataAt(jpeg) + kept;
    if (end > jpeg.size()) throw std::invalid_argument("withJpegScanCutTo: past the file");
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    out.insert(out.end(), {kJpegMarker, kJpegEoi});
    return out;
}

Bytes withJpegFrameMarker(const Bytes& jpeg, std::uint8_t marker) {
    Bytes out = jpeg;
    out.at(findJpegSegment(jpeg, isJpegFrameHeader).offset + 1) = marker;
    return out;
}

Bytes withJpegPrecision(const Bytes& jpeg, std::uint8_t bits) {
    Bytes out = jpeg;
    out.at(findJpegSegment(jpeg, isJpegFrameHeader).offset + kJpegSofPrecisionAt) = bits;
    return out;
}

std::vector<PngChunk> pngChunks(const Bytes& png) {
    std::vector<PngChunk> list;
    for (std::size_t at = kPngSignatureSize; at + kPngChunkOverhead <= png.size();) {
        const std::size_t length = big32(png, at);
        list.push_back({at,
                        std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                        length});
        at += kPngChunkOverhead + length;
    }
    return list;
}

PngChunk findPngChunk(const Bytes& png, const std::string& type, bool last) {
    const std::vector<PngChunk> list = pngChunks(png);
    const auto matches = [&](const PngChunk& c) { return c.type == type; };
    if (last) {
        const auto it = std::find_if(list.rbegin(), list.rend(), matches);
        if (it != list.rend()) return *it;
    } else {
        const auto it = std::find_if(list.begin(), list.end(), matches);
        if (it != list.end()) return *it;
    }
    throw std::runtime_error("no " + type + " chunk");
}

void fixPngCrc(Bytes& png, const PngChunk& chunk) {
    putBig32(png, chunk.crcAt(), crc32(&png.at(chunk.offset + 4), chunk.length + 4));
}

Bytes withPngCrcBroken(const Bytes& png, const std::string& type, bool last) {
    Bytes out = png;
    out.at(findPngChunk(png, type, last).crcAt()) ^= 0x01;
    return out;
}

Bytes makePngChunk(const std::string& type, const Bytes& data) {
    Bytes chunk(kPngChunkOverhead + data.size());
    putBig32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + kPngChunkDataAt);
    fixPngCrc(chunk, PngChunk{0, type, data.size()});
    return chunk;
}

Bytes withChunkBefore(const Bytes& png, const std::string& type, const Bytes& chunk) {
    Bytes out = png;
    const std::size_t at = findPngChunk(png, type).offset;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return out;
}

Bytes withPaletteCutTo(const Bytes& png, std::size_t entries) {
    constexpr std::size_t kEntrySize = 3;
    const PngChunk plte = findPngChunk(png, "PLTE");
    const std::size_t length = entries * kEntrySize;
    Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(plte.dataAt() + length));
    out.insert(out.end(), 4, 0);  // the CRC, made good below
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(plte.end()), png.end());
    putBig32(out, plte.offset, static_cast<std::uint32_t>(length));
    fixPngCrc(out, PngChunk{plte.offset, "PLTE", length});
    return out;
}

Bytes withIhdrSides(const Bytes& png, std::uint32_t width, std::uint32_t height) {
    Bytes out = png;
    putBig32(out, kPngIhdrDataAt, width);
    putBig32(out, kPngIhdrDataAt + 4, height);
    fixPngCrc(out, findPngChunk(out, "IHDR"));
    return out;
}

namespace {

constexpr std::uint8_t kTableSizeBits = 0x07;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kLocalTableFlag = 0x80;
constexpr std::size_t kDescriptorFlagsAt = 9;
constexpr std::size_t kRgbBytes = 3;

// Past a run of sub-blocks that starts at `at` and ends with an empty one.
std::size_t pastSubBlocks(const Bytes& gif, std::size_t at, std::size_t* lastBlock = nullptr) {
    while (gif.at(at) != 0) {
        if (lastBlock) *lastBlock = at;
        at += gif[at] + 1u;
    }
    return at + 1;
}

}  // namespace

std::size_t gifGlobalTableBytes(const Bytes& gif) {
    if ((gif.at(kGifScreenFlagsAt) & kGifGlobalTableFlag) == 0) return 0;
    return kRgbBytes << ((gif[kGifScreenFlagsAt] & kTableSizeBits) + 1);
}

std::size_t gifFirstImageDescriptor(const Bytes& gif) {
    std::size_t at = kGifGlobalTableAt + gifGlobalTableBytes(gif);
    while (gif.at(at) == kGifExtensionIntroducer) at = pastSubBlocks(gif, at + 2);
    if (gif.at(at) != kImageSeparator) throw std::runtime_error("no GIF image");
    return at;
}

GifImageData gifFirstImageData(const Bytes& gif) {
    const std::size_t descriptor = gifFirstImageDescriptor(gif);
    const std::uint8_t flags = gif.at(descriptor + kDescriptorFlagsAt);
    std::size_t at = descriptor + kGifDescriptorSize;
    if (flags & kLocalTableFlag) at += kRgbBytes << ((flags & kTableSizeBits) + 1);
    GifImageData data;
    data.begin = at + 1;  // past the minimum code size
    data.end = pastSubBlocks(gif, data.begin, &data.lastBlock);
    return data;
}

Bytes withGifGlobalTableBits(const Bytes& gif, int bits) {
    Bytes out = gif;
    const std::size_t before = gifGlobalTableBytes(gif);
    out[kGifScreenFlagsAt] =
        static_cast<std::uint8_t>((out[kGifScreenFlagsAt] & ~kTableSizeBits) | bits);
    const std::size_t after = kRgbBytes << (bits + 1);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(kGifGlobalTableAt + after),
              out.begin() + static_cast<std::ptrdiff_t>(kGifGlobalTableAt + before));
    return out;
}

Bytes withGifFrameSides(const Bytes& gif, unsigned width, unsigned height) {
    Bytes out = gif;
    const std::size_t descriptor = gifFirstImageDescriptor(gif);
    putLittle16(out, descriptor + kGifDescriptorWidthAt, width);
    putLittle16(out, descriptor + kGifDescriptorHeightAt, height);
    return out;
}

Bytes withoutGifGlobalTable(const Bytes& gif) {
    Bytes out = gif;
    const std::size_t bytes = gifGlobalTableBytes(gif);
    out[kGifScreenFlagsAt] =
        static_cast<std::uint8_t>(out[kGifScreenFlagsAt] & ~kGifGlobalTableFlag);
    out.erase(out.begin() + kGifGlobalTableAt,
              out.begin() + static_cast<std::ptrdiff_t>(kGifGlobalTableAt + bytes));
    return out;
}

Bytes withGifScreen(const Bytes& gif, unsigned width, unsigned height) {
    Bytes out = gif;
    putLittle16(out, kGifScreenWidthAt, width);
    putLittle16(out, kGifScreenHeightAt, height);
    return out;
}

Bytes withBmpHeight(const Bytes& bmp, std::uint32_t height) {
    Bytes out = bmp;
    putLittle32(out, hueframe::base::bmp::kHeightAt, height);
    return out;
}

Bytes withBmpInfoSize(const Bytes& bmp, std::uint32_t size) {
    Bytes out = bmp;
    putLittle32(out, hueframe::base::bmp::kInfoSizeAt, size);
    return out;
}

Bytes withBmpPixelOffset(const Bytes& bmp, std::uint32_t offset) {
    Bytes out = bmp;
    putLittle32(out, hueframe::base::bmp::kPixelOffsetAt, offset);
    return out;
}

}  // namespace fixtures
