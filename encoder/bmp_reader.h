// Reading the BMP the converter hands us: uncompressed 24- and 32-bit
// pictures only. The file is treated as hostile: every size and offset is
// checked in 64-bit arithmetic before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input_file.h"
#include "kesto_status.h"
#include "pixel_rows.h"

namespace hueframe::encoder {

// Pixel memory we are prepared to hold.
inline constexpr std::uint64_t kMaxPixelBytes = 0x7fffffff;

// Where the pixels are and how they are laid out, as found in the headers.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // always positive; see topDown
    bool topDown = false;
    std::int32_t bytesPerPixel = 0;  // 3: B, G, R; 4: B, G, R, unused
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowStride = 0;   // rows are padded to 4 bytes in the file
    std::uint64_t pixelBytes = 0;  // up to the end of the last row's pixels
};

// Parses and validates the headers against the file's size. Allocates
// nothing. A side longer than maxSide is kTooLarge, like pixel data over
// kMaxPixelBytes: both are refused before the offsets are looked at, so a
// huge picture claimed by a tiny file reads as too large.
Status readBmpLayout(InputFile& file, std::int32_t maxSide, BmpLayout& layout) noexcept;

// The pixel rows of a validated layout, read from the file a batch at a time
// through one buffer of some 64 KB, top row first whatever the file's row
// order: the whole picture is never held, so a large BMP costs no more memory
// than a small one. The buffer is small enough to come from the C library's
// heap, whose pages an earlier call has often touched already; a larger one
// would be a mapping of its own, with every page fresh in every call, and
// reading more at a time saves little once the copy from the page cache
// dominates.
class BmpRows {
public:
    // Several readers may read the same file at once, each with its own buffer.
    BmpRows(InputFile& file, const BmpLayout& layout) noexcept;
    BmpRows(const BmpRows&) = delete;
    BmpRows& operator=(const BmpRows&) = delete;

    std::int32_t width() const noexcept { return m_layout.width; }
    std::int32_t height() const noexcept { return m_layout.height; }
    std::int32_t bytesPerPixel() const noexcept { return m_layout.bytesPerPixel; }

    // The most rows one read() gives: kMinBatchRows or more, or all of a
    // picture with fewer rows.
    std::int32_t batchRows() const noexcept { return m_batchRows; }
    static constexpr std::int32_t kMinBatchRows = 16;
    // What one read moves at most, unless kMinBatchRows rows take more.
    static constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 10;

    InputFile& file() const noexcept { return m_file; }
    const BmpLayout& layout() const noexcept { return m_layout; }

    // Rows [first, first + count) of the picture, row 0 its top, with
    // count <= batchRows(): view then shows them, its row 0 being `first`,
    // until the next call. Rows come from the file batchRows() at a time; a
    // call for rows already read does not read again. kCannotReadInput when
    // the file ends early or fails, kOutOfMemory when the buffer cannot be had.
    Status read(std::int32_t first, std::int32_t count, PixelView& view) noexcept;

private:
    // Reads the window of up to batchRows() rows that starts at `first`.
    Status load(std::int32_t first) noexcept;

    InputFile& m_file;
    BmpLayout m_layout;
    std::int32_t m_batchRows = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::int32_t m_windowFirst = 0;  // the rows the buffer holds
    std::int32_t m_windowRows = 0;
};

// True when R = G = B in every pixel, the unused byte aside; reads every row once.
Status bmpIsGrey(BmpRows& rows, bool& grey) noexcept;

}  // namespace hueframe::encoder
