// Picture decoders: a file's bytes in, device-format pixels out: 24-bit for
// a JPEG in YCbCr, RGB or grey, 32-bit otherwise.
//
// The decoders know nothing of bitmaps, handles or files: they read the file
// through a ByteSource, in order, and the caller hands them an allocator that
// gives the rows to decode into, so the pixels land in their final place
// without a copy. A caller that shows only the picture's top-left part asks
// for just that part: the decoder writes only it, and still reads and checks
// all of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace hueframe::runtime::posix {

// The bytes of a picture file, read once from its start, in order, through a
// small buffer of its own, so that no decoder needs the whole file in memory.
// A read error is kept, not thrown (the decoders' C libraries cannot unwind):
// from then on the source reads as ended, and failed() tells the two apart.
class ByteSource {
public:
    // The buffer's size: large enough that the reads cost little beside
    // the decoding, small enough to be no picture's share of the memory.
    static constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
    // The most that peek() shows at once.
    static constexpr std::size_t kMostPeeked = std::size_t{4} << 10;

    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The data's size as it was when the source was made: what a decoder
    // may count on (the real end of the data decides where reading stops).
    std::uint64_t size() const noexcept { return m_size; }
    // The bytes consumed so far.
    std::uint64_t position() const noexcept { return m_position; }

    // Up to `count` bytes into `to`, consumed; fewer only at the end of the
    // data (or after a read error).
    std::size_t read(std::uint8_t* to, std::size_t count);
    // The next bytes, at least 1 and at most `most`, consumed; the view lasts
    // until the next call on the source. Empty only at the end of the data
    // (or after a read error).
    std::span<const std::uint8_t> next(std::size_t most = kBufferBytes);
    // The next min(count, kMostPeeked) bytes without consuming them; fewer
    // only at the end of the data (or after a read error). For recognising
    // the format.
    std::span<const std::uint8_t> peek(std::size_t count);
    // Skips `count` bytes forward; the number skipped, fewer only at the end
    // of the data (or after a read error).
    std::uint64_t skip(std::uint64_t count);

    // Whether reading failed (the end of the data is no failure), and why.
    bool failed() const noexcept { return !m_failure.empty(); }
    const std::string& failure() const noexcept { return m_failure; }

protected:
    explicit ByteSource(std::uint64_t size);

    // Up to `count` bytes (count > 0) of the data, from where the last fetch
    // ended; 0 at the end of the data. A read error is reported through
    // fail() and a return of 0.
    virtual std::size_t fetch(std::uint8_t* to, std::size_t count) = 0;
    // Skips `count` bytes of the data past where the last fetch ended; the
    // number skipped. By default fetches and discards them.
    virtual std::uint64_t discard(std::uint64_t count);

    // Records a read error; reading ends there.
    void fail(std::string why);

private:
    // Brings the buffered bytes to at least `count` (at most the buffer's
    // size) unless the data ends first; the bytes buffered then.
    std::size_t buffer(std::size_t count);

    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_begin = 0;  // the buffered bytes not yet consumed
    std::size_t m_end = 0;
    bool m_ended = false;
    std::string m_failure;
};

// A source over bytes already in memory, which must outlive it: for tests,
// the fuzz targets and callers that hold the file anyway.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes);

protected:
    std::size_t fetch(std::uint8_t* to, std::size_t count) override;
    std::uint64_t discard(std::uint64_t count) override;

private:
    std::span<const std::uint8_t> m_rest;
};

// The part of the picture wanted: its top-left width x height pixels, the
// whole picture by default. The allocator is asked for min(picture width,
// width) x min(picture height, height).
struct Region {
    static constexpr int kWhole = std::numeric_limits<int>::max();
    int width = kWhole;
    int height = kWhole;
};

// Where decoded rows go: `top` is the part's top row, rows `stride` bytes
// apart, each pixel as many bytes as the allocator was asked for: blue,
// green, red, and with 4 bytes a 0.
struct RasterTarget {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
};

// Called once the picture's size is known and accepted, with the size of the
// part wanted and the bytes a pixel the decoder writes: 3 (B, G, R) for a
// JPEG in YCbCr, RGB or grey, whose pixels need no fourth byte to be
// cleared, 4 (B, G, R, 0) for every other picture. Returns a target with a
// null `top` when the memory cannot be had.
using RasterAllocator = std::function<RasterTarget(int width, int height, int bytesPerPixel)>;

enum class DecodeStatus {
    kOk,
    kNotAPicture,  // unknown format, corrupt, truncated, unsupported variant
    kTooLarge,     // dimensions beyond the limits, or the memory is not there
    kReadError,    // the file could not be read
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::kNotAPicture;
    std::string message;  // short and plain: "JPEG: premature end of data"
};

// The largest picture accepted: its 32-bit pixel memory must stay within
// 2^31 - 1 bytes, the platform's bitmap limit.
inline constexpr std::uint64_t kMaxPixelBytes = 0x7FFFFFFF;

// The memory a decode may count on, all of it at once, for what the run will
// really hold: the part's rows (as the allocator is asked for them, each
// padded to 4 bytes), what the caller makes of the part (`besidesPicture`
// for the part's size; nothing when empty) and the decoder's own working
// memory (a few rows of the picture's width for most pictures, all of its
// coefficients for a multi-scan JPEG). A picture that needs more is a
// kTooLarge before anything as large as it is allocated.
//
// Where the figure costs more to have than a small picture costs to decode,
// the caller gives `measure` instead of `available`: it is asked only for a
// picture that needs more than `unmeasuredUpTo`, and a smaller one counts on
// that much.
struct MemoryBudget {
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    std::function<std::uint64_t(std::uint64_t width, std::uint64_t height)> besidesPicture;
    std::function<std::uint64_t()> measure;
    std::uint64_t unmeasuredUpTo = 0;
};

// Recognises the format by its first bytes and decodes the part wanted,
// reading the source to the picture's end. Never throws; every error of the
// C libraries is caught at their boundary. A read error of the source is a
// kReadError whatever the decoder made of the bytes that were missing.
DecodeResult decodePicture(ByteSource& source, const RasterAllocator& allocate,
                           const MemoryBudget& budget = {}, Region region = {});

}  // namespace hueframe::runtime::posix
