// The file savePicture writes on every platform: an uncompressed 24-bit BMP
// with the 40-byte image header, rows bottom-up. Internal to the runtime; not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/atomic_output.h"
#include "base/bmp_layout.h"

namespace hueframe::runtime {

class SavedBmp {
public:
    static constexpr std::uint16_t kBitsPerPixel = 24;
    // The file header and the image header; the rows follow at once.
    static constexpr std::size_t kHeaderBytes = base::bmp::kInfoEndAt;

    // The file for a picture of width x height pixels (both above 0). Raises
    // 7 when it would be larger than a BMP file can say (4 GB).
    SavedBmp(std::int32_t width, std::int32_t height, const std::string& path);

    std::uint64_t rowBytes() const noexcept { return m_rowBytes; }
    std::uint64_t imageBytes() const noexcept { return m_imageBytes; }
    std::uint64_t fileBytes() const noexcept { return m_fileBytes; }

    // Writes both headers into the kHeaderBytes at `to`.
    void writeHeader(std::uint8_t* to) const noexcept;

    // The names of the file while it is written beside `path`: "." + the
    // final name + "." + six letters or digits on Linux, + a decimal number
    // of up to ten digits and ".tmp" on Windows.
    static base::TemporaryNames temporaryNames(const std::string& path);

    // The file is whole at its name or not there, but not waited for on its
    // way to the disk: the run's BMP lives only until the encoder has read it
    // and is then deleted, and writing it back cost a run about a millisecond
    // of its 7 to 13 (0.3 to 2.5 MP) for nothing any output keeps. A caller
    // that needs the file to outlive a crash of the machine syncs it.
    static constexpr base::AtomicOutput::WriteBack kWriteBack =
        base::AtomicOutput::WriteBack::kNone;

private:
    std::int32_t m_width;
    std::int32_t m_height;
    std::uint64_t m_rowBytes;
    std::uint64_t m_imageBytes;
    std::uint64_t m_fileBytes;
};

}  // namespace hueframe::runtime
