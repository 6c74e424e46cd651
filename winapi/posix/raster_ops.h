// Raster operations as data: a ROP3 code's 8-bit truth table picks the row
// kernel that combines destination, source and pattern bytes, a fast path for
// the common tables and the table's sum of minterms for every other one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::winapi::posix {

inline constexpr int kTruthTableEntries = 8;

// The truth table as a sum of minterms: for every set entry, the AND of each
// operand or its complement. `invert*` is all ones where the operand enters
// complemented.
struct RopTerms {
    int count = 0;
    std::uint64_t invertP[kTruthTableEntries] = {};
    std::uint64_t invertS[kTruthTableEntries] = {};
    std::uint64_t invertD[kTruthTableEntries] = {};
};

// Destination bytes with source and pattern bytes already in the
// destination's format. Every format combines byte by byte, so the kernels
// see plain byte runs. s and p may alias d (an operand the table ignores is
// passed as d): every word is loaded before it is stored. The source of a
// kernel that reads it is never the destination's own memory: a bitmap copied
// onto itself is read through a row buffer.
using CombineRow = void (*)(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
                            std::size_t bytes, const RopTerms& terms);

struct RasterOp {
    CombineRow combine = nullptr;
    bool readsPattern = false;
    // What the general kernel evaluates; empty for a fast path.
    RopTerms terms;
};

RasterOp rasterOp(std::uint8_t truthTable);

}  // namespace hueframe::winapi::posix
