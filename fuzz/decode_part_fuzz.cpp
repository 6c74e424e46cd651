// The decoders asked for the canvas's part and for a small one against the
// same input decoded whole: every format, by content. A part of a picture
// that decodes is its top-left corner, bit for bit; an input refused whole
// as no picture is refused as a part too. Anything else is a bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "fuzz/scratch_folder.h"

namespace runtime = hueframe::runtime;

namespace {

using runtime::posix::DecodeResult;
using runtime::posix::DecodeStatus;
using runtime::posix::MemoryBudget;
using runtime::posix::MemorySource;
using runtime::posix::RasterTarget;
using runtime::posix::Region;

[[noreturn]] void bug(const char* what) { fuzzing::finding("decode_part", what); }

// Within the fuzzer's 2 GB: the whole picture and the libraries' memory.
constexpr std::uint64_t kFuzzMemory = std::uint64_t{256} << 20;

struct Decoded {
    DecodeResult result;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> rows;
};

Decoded decode(std::span<const std::uint8_t> bytes, Region region) {
    Decoded d;
    MemorySource source(bytes);
    d.result = runtime::posix::decodePicture(
        source,
        [&d](int width, int height, int bytesPerPixel) -> RasterTarget {
            d.width = width;
            d.height = height;
            d.bytesPerPixel = bytesPerPixel;
            d.stride = (static_cast<std::size_t>(width) * bytesPerPixel + 3) / 4 * 4;
            d.rows.assign(d.stride * static_cast<std::size_t>(height), 0xA5);
            return {d.rows.data(), static_cast<std::ptrdiff_t>(d.stride)};
        },
        MemoryBudget{kFuzzMemory, {}, {}, 0}, region);
    return d;
}

constexpr Region kRegions[] = {{629, 561}, {5, 3}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Decoded whole = decode(bytes, Region{});
    if (whole.result.status == DecodeStatus::kTooLarge) return 0;
    for (const Region& region : kRegions) {
        const Decoded part = decode(bytes, region);
        if (whole.result.status != DecodeStatus::kOk) {
            if (part.result.status != whole.result.status) bug("a refused input decodes as a part");
            continue;
        }
        if (part.result.status != DecodeStatus::kOk) bug("a picture's part is refused");
        if (part.width != std::min(whole.width, region.width) ||
            part.height != std::min(whole.height, region.height) ||
            part.bytesPerPixel != whole.bytesPerPixel)
            bug("the part has the wrong size");
        const auto rowBytes = static_cast<std::size_t>(part.width) * part.bytesPerPixel;
        for (int y = 0; y < part.height; ++y)
            if (std::memcmp(part.rows.data() + part.stride * static_cast<std::size_t>(y),
                            whole.rows.data() + whole.stride * static_cast<std::size_t>(y),
                            rowBytes) != 0)
                bug("the part differs from the whole picture's corner");
    }
    return 0;
}
