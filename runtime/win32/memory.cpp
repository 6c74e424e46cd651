// The memory check of a picture before a loader decodes it: the loaders
// decode a whole picture before they tell its size.
#include <hueframe/runtime/win32/memory.h>

#include "base/win32/windows_api.h"

#include <limits>

#include <hueframe/runtime/picture_limits.h>
#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/runtime.h>
#include <hueframe/runtime/win32/picture_header.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime::win32 {

namespace {

// With the picture's own 32-bit bitmap the copies must fit the memory the
// process can have. (The loader's own bitmap, alive while ours is filled, is
// smaller than the two surfaces.)
constexpr std::uint64_t kCopyBytesPerPixel = kCopyBitsPerPixel / 8;
constexpr std::uint64_t kPictureBytesPerPixel = 4;

// A DIB's rows are padded as a BMP file's are.
std::uint64_t alignedRow(std::uint64_t width, std::uint64_t bytesPerPixel) {
    return bmp::rowBytes(width, 8 * bytesPerPixel);
}

}  // namespace

std::uint64_t availableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::numeric_limits<std::uint64_t>::max();
    return status.ullAvailPhys;
}

void checkPictureMemory(std::span<const std::uint8_t> bytes, const std::string& path,
                        std::uint64_t available) {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (!statedSides(bytes, width, height) || width == 0 || height == 0) return;
    // Past the bitmap limit, refused here as on Linux: the platform's JPEG
    // loader does not refuse every such picture itself, and crashes on some.
    if (width > kMaxPictureBitmapBytes / kPictureBytesPerPixel / height)
        raiseError(err::kOutOfMemory, exeName(),
                   "Out of memory: picture too large (" + std::to_string(width) + " x " +
                       std::to_string(height) + "): " + path);
    const std::uint64_t needed = (alignedRow(width, kPictureBytesPerPixel) +
                                  kPictureCopies * alignedRow(width, kCopyBytesPerPixel)) *
                                 height;
    if (available == kProcessMemory) available = availableMemory();
    if (needed <= available) return;
    raiseError(
        err::kOutOfMemory, exeName(),
        "Out of memory: " + notEnoughMemoryText(width, height, needed, available) + ": " + path);
}

}  // namespace hueframe::runtime::win32
