// Decoding into a guarded raster: every decoder test goes through this, so
// that stray writes around the rows and more than one allocation are caught;
// and the one checker of the decoders' tables of malformed files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/bytes.h"
#include "tests/support/images.h"

namespace fixtures {

// Rasters larger than this are refused by the tests' allocator.
inline constexpr long long kLargestTestRaster = 1LL << 24;

struct Decoded {
    hueframe::runtime::posix::DecodeResult result;
    std::unique_ptr<fixtures::GuardedRaster> raster;
    int allocations = 0;
};

// `decoder(source, allocate, budget, region)` over the bytes into a
// guarded raster.
template <typename Decoder>
Decoded decodeWith(const Decoder& decoder, const fixtures::Bytes& bytes, bool bottomUp = false,
                   const hueframe::runtime::posix::MemoryBudget& budget = {},
                   hueframe::runtime::posix::Region region = {}) {
    Decoded d;
    hueframe::runtime::posix::MemorySource source(bytes);
    d.result = decoder(
        source,
        [&d, bottomUp](int width, int height,
                       int bytesPerPixel) -> hueframe::runtime::posix::RasterTarget {
            ++d.allocations;
            if (static_cast<long long>(width) * height > kLargestTestRaster) return {};
            d.raster =
                std::make_unique<fixtures::GuardedRaster>(width, height, bottomUp, bytesPerPixel);
            return {d.raster->top(), d.raster->stride()};
        },
        budget, region);
    return d;
}

inline Decoded decode(const fixtures::Bytes& bytes, bool bottomUp = false,
                      const hueframe::runtime::posix::MemoryBudget& budget = {},
                      hueframe::runtime::posix::Region region = {}) {
    return decodeWith(hueframe::runtime::posix::decodePicture, bytes, bottomUp, budget, region);
}

// Checks everything but the pixels of a decode; returns them.
inline fixtures::Rgb pixelsOf(const Decoded& d) {
    EXPECT_EQ(d.result.status, hueframe::runtime::posix::DecodeStatus::kOk) << d.result.message;
    if (d.result.status != hueframe::runtime::posix::DecodeStatus::kOk || !d.raster) return {};
    EXPECT_EQ(d.allocations, 1);
    EXPECT_TRUE(d.raster->guardsIntact());
    EXPECT_TRUE(d.raster->unusedBytesZero());
    return d.raster->rgb();
}

// Decodes and checks everything but the pixels; returns them.
inline fixtures::Rgb decodeOk(const fixtures::Bytes& bytes, bool bottomUp = false) {
    return pixelsOf(decode(bytes, bottomUp));
}

// Decodes the file: refused with exactly this status and message, before the
// raster was asked for.
inline void expectRefusedUnallocated(const fixtures::Bytes& file,
                                     hueframe::runtime::posix::DecodeStatus status,
                                     const std::string& message,
                                     const hueframe::runtime::posix::MemoryBudget& budget = {}) {
    const Decoded d = decode(file, false, budget);
    EXPECT_EQ(d.result.status, status) << d.result.message;
    EXPECT_EQ(d.result.message, message);
    EXPECT_EQ(d.allocations, 0);
}

// A malformed file and how the decoder must refuse it. The name says what was
// done to the file ("IDAT CRC flipped"), so that a failure names its case.
struct Malformed {
    std::string name;
    fixtures::Bytes bytes;
    hueframe::runtime::posix::DecodeStatus status;
    std::string messagePart;  // expected within the message
    // The damage lies past the headers, so the rows may have been asked for.
    bool mayAllocate = false;
};

// Every case refused with its status and message, and, unless it may
// allocate, before the raster was asked for.
inline void expectRefused(const std::string& format, const std::vector<Malformed>& cases) {
    for (const Malformed& m : cases) {
        SCOPED_TRACE(format + ": " + m.name);
        const Decoded d = decode(m.bytes);
        EXPECT_EQ(d.result.status, m.status) << d.result.message;
        EXPECT_NE(d.result.message.find(m.messagePart), std::string::npos) << d.result.message;
        if (!m.mayAllocate) {
            EXPECT_EQ(d.allocations, 0);
        }
    }
}

}  // namespace fixtures
