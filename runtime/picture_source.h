// What each platform's runtime gives the picture code shared by both
// (runtime/picture.cpp): a picture file read and decoded into a bitmap.
// Internal to the runtime; not installed.
#pragma once

#include <cstdint>
#include <string>

#include <hueframe/winapi/types.h>

#include <hueframe/runtime/picture.h>

namespace hueframe::runtime {

// The memory a load holds the picture to when its caller names no figure:
// what the process can still have, as the system tells it when a decode
// first asks.
inline constexpr std::uint64_t kProcessMemory = 0;

// Opens the picture file, reads it once from its start and decodes the part
// wanted into a new bitmap of the platform's picture format, with the errors
// loadPicture raises; `path` names the file in them. The picture's limits are
// held to `availableMemory` bytes, or to the process's figure
// (kProcessMemory).
winapi::HBITMAP loadPictureFile(const std::string& path, PicturePart part,
                                std::uint64_t availableMemory);

// loadPicture held to a figure of the caller's instead of the process's:
// tests and fuzz targets, which must not depend on the machine they run on,
// pass one. A figure passed in is used for pictures of every size.
StdPicture loadPictureWithin(const std::string& path, PicturePart part,
                             std::uint64_t availableMemory);

}  // namespace hueframe::runtime
