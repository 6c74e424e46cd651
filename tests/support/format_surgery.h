// Walkers over JPEG, PNG and GIF files and the changes the tests make to
// them: segments found and dropped, frame sides redeclared; chunks found,
// damaged and given their CRC again, palettes cut short; screens and colour
// tables redeclared. Written from the formats' published
// layouts; the CRC is our own (tests/support/bytes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/files.h"

namespace fixtures {

// ---------------------------------------------------------------------------
// JPEG: SOI, then segments of a 0xFF marker and a big-endian length that
// counts itself, up to the first scan.

inline constexpr std::uint8_t kJpegMarker = 0xFF;
inline constexpr std::uint8_t kJpegSof0 = 0xC0;  // baseline
inline constexpr std::uint8_t kJpegSof1 = 0xC1;  // extended sequential
inline constexpr std::uint8_t kJpegSof2 = 0xC2;  // progressive
inline constexpr std::uint8_t kJpegSof3 = 0xC3;  // lossless
inline constexpr std::uint8_t kJpegDht = 0xC4;
inline constexpr std::uint8_t kJpegSof5 = 0xC5;  // hierarchical
inline constexpr std::uint8_t kJpegSof9 = 0xC9;  // sequential, arithmetic coding
inline constexpr std::uint8_t kJpegRst0 = 0xD0;
inline constexpr std::uint8_t kJpegRst7 = 0xD7;
inline constexpr std::uint8_t kJpegSoi = 0xD8;
inline constexpr std::uint8_t kJpegEoi = 0xD9;
inline constexpr std::uint8_t kJpegSos = 0xDA;
inline constexpr std::uint8_t kJpegDqt = 0xDB;
inline constexpr std::uint8_t kJpegApp0 = 0xE0;
inline constexpr std::uint8_t kJpegApp14 = 0xEE;
inline constexpr std::uint8_t kJpegCom = 0xFE;
inline constexpr std::size_t kJpegSegmentsAt = 2;  // past SOI
// Offsets inside a segment, from its marker.
inline constexpr std::size_t kJpegLengthAt = 2;
inline constexpr std::size_t kJpegSofPrecisionAt = 4;
inline constexpr std::size_t kJpegSofHeightAt = 5;
inline constexpr std::size_t kJpegSofWidthAt = 7;
inline constexpr std::size_t kJpegSofComponentsAt = 9;
inline constexpr std::size_t kJpegSofFirstSamplingAt = 11;  // past the first component's id
inline constexpr std::size_t kJpegSofComponentBytes = 3;

struct JpegSegment {
    std::size_t offset = 0;  // of the marker
    std::uint8_t marker = 0;
    std::size_t size = 0;  // marker and length included
    std::size_t end() const { return offset + size; }
};

// The segments from SOI's end up to and including the first SOS.
std::vector<JpegSegment> jpegSegments(const Bytes& jpeg);
// The first of them with the marker, or that the predicate takes. Throws if
// none.
JpegSegment findJpegSegment(const Bytes& jpeg, std::uint8_t marker);
JpegSegment findJpegSegment(const Bytes& jpeg,
                            const std::function<bool(std::uint8_t marker)>& match);
// Where the first scan's entropy-coded data begins.
std::size_t jpegScanDataAt(const Bytes& jpeg);
// Where each marker the predicate takes stands (its 0xFF), from `from` on,
// in the headers and the entropy-coded data alike.
std::vector<std::size_t> jpegMarkersAt(const Bytes& jpeg,
                                       const std::function<bool(std::uint8_t marker)>& match,
                                       std::size_t from = kJpegSegmentsAt);
// The file without the header segments the predicate takes.
Bytes withoutJpegSegments(const Bytes& jpeg, const std::function<bool(std::uint8_t marker)>& match);
Bytes withoutJpegSegments(const Bytes& jpeg, std::uint8_t marker);
// Whether the marker starts a frame header (SOF0 to SOF15, of any coding).
bool isJpegFrameHeader(std::uint8_t marker);
// The file with other sides in its first frame header; the data keeps its
// own.
Bytes withJpegSides(const Bytes& jpeg, std::uint32_t width, std::uint32_t height);
// The file cut `kept` bytes into its first scan's data, then ended by EOI.
Bytes withJpegScanCutTo(const Bytes& jpeg, std::size_t kept);
// The file whose first frame header says another coding (lossless SOF3, a
// progressive SOF2 over baseline scans) or another sample precision.
Bytes withJpegFrameMarker(const Bytes& jpeg, std::uint8_t marker);
Bytes withJpegPrecision(const Bytes& jpeg, std::uint8_t bits);

// ---------------------------------------------------------------------------
// PNG

inline constexpr std::size_t kPngSignatureSize = 8;
inline constexpr std::size_t kPngIhdrDataAt = kPngSignatureSize + 8;
// A chunk: its length, its type, its data, its CRC.
inline constexpr std::size_t kPngChunkDataAt = 8;
inline constexpr std::size_t kPngChunkOverhead = 12;

struct PngChunk {
    std::size_t offset = 0;  // of the length field
    std::string type;
    std::size_t length = 0;  // of the data
    std::size_t dataAt() const { return offset + kPngChunkDataAt; }
    std::size_t crcAt() const { return dataAt() + length; }
    std::size_t end() const { return crcAt() + 4; }
};

// Every chunk after the signature, in file order.
std::vector<PngChunk> pngChunks(const Bytes& png);
// The first chunk of the type; the last one when `last`. Throws if none.
PngChunk findPngChunk(const Bytes& png, const std::string& type, bool last = false);
// Recomputes the chunk's CRC after its data changed.
void fixPngCrc(Bytes& png, const PngChunk& chunk);
// The file with a bit of the first (or last) `type` chunk's CRC flipped.
Bytes withPngCrcBroken(const Bytes& png, const std::string& type, bool last = false);
// A whole chunk, CRC included.
Bytes makePngChunk(const std::string& type, const Bytes& data);
// The chunk put right before the first chunk of `type`.
Bytes withChunkBefore(const Bytes& png, const std::string& type, const Bytes& chunk);
// The file with its PLTE cut to its first `entries` colours.
Bytes withPaletteCutTo(const Bytes& png, std::size_t entries);
// The file with other sides in its IHDR, its CRC made good.
Bytes withIhdrSides(const Bytes& png, std::uint32_t width, std::uint32_t height);

// ---------------------------------------------------------------------------
// GIF

inline constexpr std::size_t kGifScreenWidthAt = 6;
inline constexpr std::size_t kGifScreenHeightAt = 8;
inline constexpr std::size_t kGifScreenFlagsAt = 10;
inline constexpr std::size_t kGifGlobalTableAt = 13;
inline constexpr std::size_t kGifDescriptorSize = 10;  // from the separator
inline constexpr std::size_t kGifDescriptorWidthAt = 5;
inline constexpr std::size_t kGifDescriptorHeightAt = 7;
inline constexpr std::uint8_t kGifGlobalTableFlag = 0x80;  // in the screen's flags
inline constexpr std::uint8_t kGifExtensionIntroducer = 0x21;

std::size_t gifGlobalTableBytes(const Bytes& gif);
// The first image descriptor's separator, past any extensions.
std::size_t gifFirstImageDescriptor(const Bytes& gif);
// Where the first image's data sub-blocks begin (past its minimum code size)
// and where they end (past the empty block that closes them).
struct GifImageData {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t lastBlock = 0;  // the size byte of the last non-empty block
};
GifImageData gifFirstImageData(const Bytes& gif);
// Declares a smaller global table (2^(bits + 1) entries) and drops the rest
// of its bytes; the image data keeps its code size, so its indices may now
// lie beyond the table.
Bytes withGifGlobalTableBits(const Bytes& gif, int bits);
Bytes withGifScreen(const Bytes& gif, unsigned width, unsigned height);
// Other sides in the first image descriptor; the data keeps its own.
Bytes withGifFrameSides(const Bytes& gif, unsigned width, unsigned height);
// The file without its global colour table, the screen's flag cleared.
Bytes withoutGifGlobalTable(const Bytes& gif);

// ---------------------------------------------------------------------------
// BMP: the fields of base/bmp_layout.h, each changed alone.

// The height field (negative: top-down), as the file stores it.
Bytes withBmpHeight(const Bytes& bmp, std::uint32_t height);
// The info header's own size field; the header's bytes stay as they are.
Bytes withBmpInfoSize(const Bytes& bmp, std::uint32_t size);
// Where the file header says the rows start.
Bytes withBmpPixelOffset(const Bytes& bmp, std::uint32_t offset);

}  // namespace fixtures
