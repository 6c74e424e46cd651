// Encoding BMP rows as a JPEG file with libjpeg.
#pragma once

#include <cstdint>

#include "atomic_file.h"
#include "kesto_status.h"
#include "pixel_rows.h"

namespace kesto {

// The largest width or height a JPEG frame may have in libjpeg.
inline constexpr std::int32_t kMaxJpegDimension = 65500;

struct JpegSettings {
    std::int32_t quality = 100;  // 1..100
    bool progressive = false;
    bool grey = false;  // one channel; the picture must satisfy pictureIsGrey
};

// Writes the whole JPEG to out; the view's sides must not exceed
// kMaxJpegDimension. kTooLarge when memory runs out, kWriteFailed
// on any other encoder or write failure.
Status writeJpeg(const PixelView& view, const JpegSettings& settings, AtomicFile& out) noexcept;

}  // namespace kesto
