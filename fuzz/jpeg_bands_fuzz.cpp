// The JPEG decoder's bands against its one pass: every input must end the
// same way in both (status, message and every pixel), and neither may crash.
// Bands are asked for on pictures of any size, so that small inputs reach
// every band boundary.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/posix/decode/formats.h"

namespace {

namespace decode = platform::posix::decode;

// Bounds the fuzzer's memory: larger pictures are refused by both decodes.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;
// Never written by a decoder, so rows that no band wrote show.
constexpr std::uint8_t kUnwritten = 0xA5;

struct Raster {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
};

platform::posix::DecodeResult decodeInto(const std::uint8_t* data, std::size_t size, int bands,
                                         Raster& raster) {
    return decode::decodeJpeg(
        data, size,
        [&raster](int width, int height, int bytesPerPixel,
                  int /*writers*/) -> platform::posix::RasterTarget {
            if (std::int64_t{width} * height > kMaxPixels) return {};
            raster.width = width;
            raster.height = height;
            raster.bytesPerPixel = bytesPerPixel;
            raster.bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                    static_cast<std::size_t>(bytesPerPixel),
                                kUnwritten);
            return {raster.bytes.data(), static_cast<std::ptrdiff_t>(width) * bytesPerPixel};
        },
        {bands, 1});
}

[[noreturn]] void bug(const char* what, const platform::posix::DecodeResult& onePass,
                      const platform::posix::DecodeResult& banded) {
    std::fprintf(stderr, "jpeg_bands: %s\n  one pass: %s\n  in bands: %s\n", what,
                 onePass.message.c_str(), banded.message.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!decode::looksLikeJpeg(data, size)) return 0;
    Raster onePass;
    Raster banded;
    const platform::posix::DecodeResult one = decodeInto(data, size, 1, onePass);
    const platform::posix::DecodeResult bands =
        decodeInto(data, size, decode::kMaxJpegBands, banded);
    if (one.status != bands.status || one.message != bands.message)
        bug("the bands end otherwise than the one pass", one, bands);
    if (one.status == platform::posix::DecodeStatus::kOk &&
        (onePass.width != banded.width || onePass.height != banded.height ||
         onePass.bytesPerPixel != banded.bytesPerPixel || onePass.bytes != banded.bytes))
        bug("the bands' pixels differ from the one pass's", one, bands);
    return 0;
}
