// What each platform's runtime gives the picture code shared by both
// (runtime/picture.cpp): a picture file read and decoded into a bitmap.
// Internal to the runtime; not installed.
#pragma once

#include <string>

#include <hueframe/winapi/types.h>

#include <hueframe/runtime/picture.h>

namespace hueframe::runtime {

// Opens the picture file, reads it once from its start and decodes the part
// wanted into a new bitmap of the platform's picture format, with the errors
// loadPicture raises; `path` names the file in them.
winapi::HBITMAP loadPictureFile(const std::string& path, PicturePart part);

}  // namespace hueframe::runtime
