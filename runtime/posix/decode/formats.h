// Shared by the format decoders: the size check, the one way to call the
// caller's allocator, and each format's entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/posix/decode/decode.h"

namespace platform::posix::decode {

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

// kOk when a picture of this size, within checkSize, fits the budget with
// what the caller makes of it; kTooLarge, with the figures, otherwise.
DecodeResult checkMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                         int bytesPerPixel);

// What the budget leaves for the decoder's own memory while the picture's
// rows exist, at least 1 byte.
std::uint64_t decoderMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                            int bytesPerPixel);

// Checks the size, then asks the caller for the rows. Never throws: an
// allocator that throws or gives a null top is a kTooLarge.
DecodeResult acquireRaster(const RasterAllocator& allocate, int width, int height,
                           int bytesPerPixel, RasterTarget& target);

inline std::uint8_t* rowAt(const RasterTarget& target, int y) {
    return target.top + static_cast<std::ptrdiff_t>(y) * target.stride;
}

// Alpha over white, rounded: the one composition rule every format uses.
inline std::uint8_t overWhite(unsigned colour, unsigned alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

bool looksLikeJpeg(const std::uint8_t* data, std::size_t size);
bool looksLikePng(const std::uint8_t* data, std::size_t size);
bool looksLikeGif(const std::uint8_t* data, std::size_t size);
bool looksLikeBmp(const std::uint8_t* data, std::size_t size);

DecodeResult decodeJpeg(const std::uint8_t* data, std::size_t size, const RasterAllocator& allocate,
                        const MemoryBudget& budget);

DecodeResult decodePng(const std::uint8_t* data, std::size_t size, const RasterAllocator& allocate,
                       const MemoryBudget& budget);
DecodeResult decodeGif(const std::uint8_t* data, std::size_t size, const RasterAllocator& allocate,
                       const MemoryBudget& budget);
DecodeResult decodeBmp(const std::uint8_t* data, std::size_t size, const RasterAllocator& allocate,
                       const MemoryBudget& budget);

}  // namespace platform::posix::decode
