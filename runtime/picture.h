// Pictures: a decoded picture held as a platform bitmap, loaded from a file
// and saved as a BMP file. A cDIBSection takes one with CreateFromPicture.
#pragma once

#include <memory>
#include <string>

#include <hueframe/winapi/types.h>

namespace platform {

// A decoded picture held as a platform bitmap. Copies share the bitmap:
// pictures are read-only once made, and the last copy frees it.
class StdPicture {
public:
    StdPicture() = default;
    // Takes ownership of a bitmap (it is deleted with the last copy).
    static StdPicture adopt(HBITMAP hBitmap);

    HBITMAP Handle() const noexcept;
    LONG Width() const noexcept;
    LONG Height() const noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(m_data); }

    struct Data;

private:
    friend StdPicture loadPicture(const std::string& path);
    std::shared_ptr<const Data> m_data;
};

// Reads a picture file, recognised by its content (JPEG, BMP, PNG, GIF).
// Raises 53 / 76 for a missing file or folder, 75 for a file that cannot be
// read or is not a regular file, 481 for one that is no picture or cannot be
// decoded completely, 7 when its pixels, with the two 24-bit surfaces of its
// size a run copies them into, would not fit the memory the process can have
// (refused before they are decoded).
//
// While the picture last loaded is alive, it is shared rather than decoded
// again: a load of its path reads the file it came from, kept open, whatever
// the name holds by then (481 when that file's bytes have changed), so that
// two loads of one path give one picture; a load of another path gives it
// when that file holds the same bytes, and decodes that file otherwise.
StdPicture loadPicture(const std::string& path);

// Writes a picture as an uncompressed 24-bit BMP file, replacing a file of that
// name only once the new one is complete. First removes the temporary files
// for that name which runs that have ended left behind (never a live run's).
// Raises 75 / 76 on failure.
void savePicture(const StdPicture& picture, const std::string& path);

}  // namespace platform
