// Shared by the format decoders: the size and memory checks, the one way to
// call the caller's allocator, and each format's entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>

// Ends the calling decoder with the result of `check`, a DecodeResult, unless
// it is kOk: the one way a decoder gives up on a failed step.
#define HUEFRAME_RETURN_IF_FAILED(check)                                             \
    do {                                                                             \
        if (::hueframe::runtime::posix::DecodeResult hueframeFailed_ = (check);      \
            hueframeFailed_.status != ::hueframe::runtime::posix::DecodeStatus::kOk) \
            return hueframeFailed_;                                                  \
    } while (false)

namespace hueframe::runtime::posix::decode {

inline constexpr int kOutputBytesPerPixel = 4;
inline constexpr int kPackedBytesPerPixel = 3;
// Byte positions inside one output pixel.
inline constexpr int kBlue = 0;
inline constexpr int kGreen = 1;
inline constexpr int kRed = 2;
inline constexpr int kUnused = 3;

inline constexpr std::uint8_t kWhite = 0xFF;

DecodeResult success();
DecodeResult notAPicture(std::string message);
DecodeResult tooLarge(std::uint64_t width, std::uint64_t height);

// kOk when a picture of this size may be decoded: both sides positive and its
// 32-bit pixels within kMaxPixelBytes. Safe for any 64-bit sides.
DecodeResult checkSize(std::uint64_t width, std::uint64_t height);

// The longest side any picture may have: a row of it alone fills
// kMaxPixelBytes.
inline constexpr std::uint64_t kMaxSide = kMaxPixelBytes / kOutputBytesPerPixel;

// kOk when a picture of this size may be decoded to the part `region` asks
// of it: both sides positive and within kMaxSide, the part's 32-bit pixels
// within kMaxPixelBytes. For a decoder that holds the part and a few rows,
// not the whole picture. Safe for any 64-bit sides.
DecodeResult checkSize(std::uint64_t width, std::uint64_t height, Region region);

// PNG and GIF let a small file stand for a huge picture, and their decoding
// costs time for every pixel. Up to kFreePixels any file may go; past that a
// picture needs a byte of file per kPixelsPerFileByte pixels, which no real
// photograph lacks, so that a small file cannot ask for a long decode.
inline constexpr std::uint64_t kFreePixels = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kPixelsPerFileByte = 64;

// kOk when a picture (or frame) of this size, already within checkSize, is
// worth decoding from a file of this size; kTooLarge otherwise.
DecodeResult checkWork(const char* format, std::uint64_t width, std::uint64_t height,
                       std::size_t fileSize);

// The bytes of the rows the allocator is asked for: each padded to 4 bytes.
// Safe for sides within checkSize.
std::uint64_t rasterBytes(std::uint64_t width, std::uint64_t height, int bytesPerPixel);

// The size of the part wanted of a picture of this size: at least 1 x 1
// for a picture within checkSize.
struct PartSize {
    int width = 0;
    int height = 0;
};
PartSize partOf(Region region, int width, int height);
// All of a picture within checkSize, as a part.
inline PartSize whole(std::uint64_t width, std::uint64_t height) {
    return {static_cast<int>(width), static_cast<int>(height)};
}

// kOk when the part's rows (rasterBytes), what the caller makes of the part
// and `workingBytes` of the decoder's own memory, all at once, fit the
// budget; kTooLarge, with the figures, otherwise. `width` x `height` is the
// picture's size, for the message.
DecodeResult checkMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                         PartSize part, int bytesPerPixel, std::uint64_t workingBytes);

// What the budget leaves for the decoder's own memory beside the part's rows,
// at least 1 byte, for a decoder that checkMemory let through with
// `workingBytes` (which decide whether the budget's figure is measured).
std::uint64_t decoderMemory(const MemoryBudget& budget, PartSize part, int bytesPerPixel,
                            std::uint64_t workingBytes);

// Checks the size, then asks the caller for the rows of the part. Never
// throws: an allocator that throws or gives a null top is a kTooLarge.
DecodeResult acquireRaster(const RasterAllocator& allocate, PartSize part, int bytesPerPixel,
                           RasterTarget& target);
// The same for the whole picture (a part that is all of it).
DecodeResult acquireRaster(const RasterAllocator& allocate, int width, int height,
                           int bytesPerPixel, RasterTarget& target);

// Reads the rest of the source into memory: for a decoder that works on the
// whole file. False on a read error (the source tells it) or when the memory
// cannot be had.
bool readRest(ByteSource& source, std::vector<std::uint8_t>& bytes);

// For a decoder that writes the whole picture: it decodes into rows of its
// own through allocator(), and finish() hands the caller's allocator the
// part and copies it there.
class WholeThenPart {
public:
    WholeThenPart(const RasterAllocator& allocate, Region region);
    RasterAllocator allocator();
    DecodeResult finish(DecodeResult decoded);

private:
    const RasterAllocator& m_allocate;
    Region m_region;
    PartSize m_part;
    RasterTarget m_target;
    int m_bytesPerPixel = 0;
    std::size_t m_stride = 0;
    std::vector<std::uint8_t> m_rows;
};

inline std::uint8_t* rowAt(const RasterTarget& target, int y) {
    return target.top + static_cast<std::ptrdiff_t>(y) * target.stride;
}

// Alpha over white, rounded: the one composition rule every format uses.
inline std::uint8_t overWhite(unsigned colour, unsigned alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Each format from the file's first bytes (ByteSource::peek).
bool looksLikeJpeg(std::span<const std::uint8_t> start);
bool looksLikePng(std::span<const std::uint8_t> start);
bool looksLikeGif(std::span<const std::uint8_t> start);
bool looksLikeBmp(std::span<const std::uint8_t> start);
// The most bytes any of them looks at.
inline constexpr std::size_t kSignatureBytes = 8;

// Each format's decoder, as decodePicture: the source stands at the file's
// start, and is read to the picture's end.
DecodeResult decodeJpeg(ByteSource& source, const RasterAllocator& allocate,
                        const MemoryBudget& budget, Region region);
DecodeResult decodePng(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region);
DecodeResult decodeGif(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region);
DecodeResult decodeBmp(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region);

}  // namespace hueframe::runtime::posix::decode
