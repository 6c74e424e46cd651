// What each platform's runtime gives the picture code shared by both
// (runtime/picture.cpp): the file a load reads, and the decoding of its bytes.
// Internal to the runtime; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <hueframe/winapi/types.h>

namespace platform {

// A picture file opened by a load. The picture made from it keeps it open,
// with the bytes read from it, while the picture lives: a later load of the
// same path reads this file, not whatever the name holds by then.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // The path it was opened by.
    const std::string& path() const noexcept { return m_path; }
    // Its size when it was opened.
    virtual std::size_t size() const noexcept = 0;

    // Moves back to the file's start. Raises 75 when that fails.
    virtual void rewind() = 0;
    // Reads up to `count` bytes from where the file stands; fewer when it
    // ends first. Raises 75 when a read fails.
    virtual std::size_t readUpTo(std::uint8_t* to, std::size_t count) = 0;

    // Reads the whole file from its start, into memory of the platform's
    // choosing; bytes() then holds what was read.
    virtual void readAll() = 0;
    virtual std::span<const std::uint8_t> bytes() const noexcept = 0;

protected:
    explicit PictureSource(std::string path) : m_path(std::move(path)) {}

private:
    std::string m_path;
};

// Opens a picture file for reading. Raises 53 / 76 when the file or its
// folder is missing, 75 when it cannot be opened or is not a regular file,
// 481 when it is larger than any picture the runtime takes.
std::unique_ptr<PictureSource> openPictureSource(const std::string& path);

// Decodes a picture file's bytes into a new bitmap of the platform's picture
// format. Raises 7 when the picture, with the surfaces a run makes of it,
// would not fit the memory there is (before it is decoded), 481 when the
// bytes are no picture or cannot be decoded completely; `path` names the
// file in the error.
HBITMAP decodePictureBytes(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace platform
