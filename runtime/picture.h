// Pictures: a decoded picture held as a platform bitmap, loaded from a file
// and saved as a BMP file. A cDIBSection takes one with CreateFromPicture.
#pragma once

#include <memory>
#include <string>

#include <hueframe/winapi/types.h>

namespace hueframe::runtime {

// A decoded picture held as a platform bitmap. Copies share the bitmap:
// pictures are read-only once made, and the last copy frees it.
class StdPicture {
public:
    StdPicture() = default;
    // Takes ownership of a bitmap (it is deleted with the last copy).
    static StdPicture adopt(winapi::HBITMAP hBitmap);

    winapi::HBITMAP Handle() const noexcept;
    winapi::LONG Width() const noexcept;
    winapi::LONG Height() const noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(m_data); }

    struct Data;

private:
    std::shared_ptr<const Data> m_data;
};

// How much of a picture a load makes: its top-left min(width, the picture's
// width) x min(height, the picture's height) pixels. The default is all of
// it.
struct PicturePart {
    static constexpr winapi::LONG kWhole = 0x7FFFFFFF;
    winapi::LONG width = kWhole;
    winapi::LONG height = kWhole;
};

// Reads a picture file, recognised by its content (JPEG, BMP, PNG, GIF), and
// makes a new picture of the part asked for, whose size is the part's. All of
// the file is read and checked whatever the part. Raises 53 / 76 for a
// missing file or folder, 75 for a file that cannot be read or is not a
// regular file, 481 for one that is no picture, cannot be decoded completely
// or was changed while it was read, 7 when the part's pixels, with the two
// 24-bit surfaces of its size a run copies them into and the decoder's own
// memory, would not fit the memory the process can have (refused before they
// are decoded).
//
// Every call reads the file the name holds then; nothing is kept between
// calls. Where the platform's own loader decodes only whole pictures
// (Windows), the picture is the whole one whatever the part: its top-left
// part is the same.
StdPicture loadPicture(const std::string& path, PicturePart part = {});

// Writes a picture as an uncompressed 24-bit BMP file, replacing a file of that
// name only once the new one is complete. First removes the temporary files
// for that name which runs that have ended left behind (never a live run's).
// Raises 75 / 76 on failure.
void savePicture(const StdPicture& picture, const std::string& path);

}  // namespace hueframe::runtime
