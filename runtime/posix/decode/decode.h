// Picture decoders: a file's bytes in, device-format pixels out: 24-bit for
// a JPEG in YCbCr, RGB or grey, 32-bit otherwise.
//
// The decoders know nothing of bitmaps or handles: the caller hands them an
// allocator that gives the rows to decode into, so the pixels land in their
// final place without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace platform::posix {

// Where decoded rows go: `top` is the picture's top row, rows `stride` bytes
// apart, each pixel as many bytes as the allocator was asked for: blue,
// green, red, and with 4 bytes a 0.
struct RasterTarget {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
};

// Called once the picture's size is known and accepted, with the bytes a
// pixel the decoder writes: 3 (B, G, R) for a JPEG in YCbCr, RGB or grey,
// whose pixels need no fourth byte to be cleared, 4 (B, G, R, 0) for every
// other picture. Returns a target with a null `top` when the memory cannot be
// had.
using RasterAllocator = std::function<RasterTarget(int width, int height, int bytesPerPixel)>;

enum class DecodeStatus {
    kOk,
    kNotAPicture,  // unknown format, corrupt, truncated, unsupported variant
    kTooLarge,     // dimensions beyond the limits, or the allocator said no
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::kNotAPicture;
    std::string message;  // short and plain: "JPEG: premature end of data"
};

// The largest picture accepted: its 32-bit pixel memory must stay within
// 2^31 - 1 bytes, the platform's bitmap limit.
inline constexpr std::uint64_t kMaxPixelBytes = 0x7FFFFFFF;

// The memory a decode may count on, all of it at once: the picture's rows
// (as the allocator is asked for them, each padded to 4 bytes), what the
// caller makes of the picture (`besidesPicture` for its size; nothing when
// empty) and the decoder's own working memory. A picture whose rows and the
// caller's share do not fit in `available` is a kTooLarge before anything as
// large as it is allocated; the decoder's own memory gets what they leave.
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

// Recognises the format by its content and decodes it. Never throws; every
// error of the C libraries is caught at their boundary.
DecodeResult decodePicture(const std::uint8_t* data, std::size_t size,
                           const RasterAllocator& allocate, const MemoryBudget& budget = {});

}  // namespace platform::posix
