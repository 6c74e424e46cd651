// Encoding BMP rows as a JPEG file with libjpeg.
#pragma once

#include <cstdint>

#include "base/atomic_output.h"
#include "bmp_reader.h"
#include "kesto_status.h"
#include "pixel_rows.h"

namespace hueframe::encoder {

// The largest width or height a JPEG frame may have in libjpeg.
inline constexpr std::int32_t kMaxJpegDimension = 65500;

struct JpegSettings {
    std::int32_t quality = 100;  // 1..100
    bool progressive = false;
    bool grey = false;  // one channel; the picture must satisfy pictureIsGrey
};

// Writes the whole JPEG of the rows to out; the picture's sides must not
// exceed kMaxJpegDimension. kOutOfMemory when memory runs out, kCannotReadInput
// when the rows cannot be read, kWriteFailed on any other encoder or write
// failure.
Status writeJpeg(BmpRows& rows, const JpegSettings& settings, base::AtomicOutput& out) noexcept;

}  // namespace hueframe::encoder
