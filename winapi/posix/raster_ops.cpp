// The row kernels of the raster operations and the table that picks them.
#include <hueframe/winapi/posix/raster_ops.h>

#include <cstring>

#include <hueframe/winapi/posix/blit.h>
#include <hueframe/winapi/posix/row_kernels.h>
#include <hueframe/winapi/types.h>

namespace hueframe::winapi::posix {

namespace {

// A table index is 4 * P + 2 * S + D, the destination being bit 0.
constexpr int kPatternIndexBit = 2;
constexpr int kSourceIndexBit = 1;

// Turns each set bit of the table into one term. Table 0x5A has bits 1, 3, 4 and 6 set: the first
// two give D where P is 0, the last two give not D where P is 1, and together they are P ^ D.
RopTerms ropTerms(std::uint8_t table) {
    RopTerms terms;
    for (int index = 0; index < kTruthTableEntries; ++index) {
        if (((table >> index) & 1) == 0) continue;
        // The masks are XORed with the operands: 0 leaves one as it is, all ones complements it.
        terms.invertP[terms.count] = (index >> kPatternIndexBit) & 1 ? 0 : ~std::uint64_t{0};
        terms.invertS[terms.count] = (index >> kSourceIndexBit) & 1 ? 0 : ~std::uint64_t{0};
        terms.invertD[terms.count] = index & 1 ? 0 : ~std::uint64_t{0};
        ++terms.count;
    }
    return terms;
}

// ORs the terms together, working on every bit position at once. The same terms serve 64-bit words
// and single bytes, because the casts cut the masks to the width of Word. With no terms the result
// is 0.
template <class Word>
inline Word evaluate(Word p, Word s, Word d, const RopTerms& terms) {
    Word result = 0;
    for (int k = 0; k < terms.count; ++k) {
        result = static_cast<Word>(result | ((p ^ static_cast<Word>(terms.invertP[k])) &
                                             (s ^ static_cast<Word>(terms.invertS[k])) &
                                             (d ^ static_cast<Word>(terms.invertD[k]))));
    }
    return result;
}

void combineGeneral(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
                    std::size_t bytes, const RopTerms& terms) {
    std::size_t i = 0;
    // memcpy allows rows at any alignment. A run of 20 bytes takes two words here and leaves 4
    // bytes to the loop below.
    for (; i + sizeof(std::uint64_t) <= bytes; i += sizeof(std::uint64_t)) {
        std::uint64_t dw;
        std::uint64_t sw;
        std::uint64_t pw;
        std::memcpy(&dw, d + i, sizeof dw);
        std::memcpy(&sw, s + i, sizeof sw);
        std::memcpy(&pw, p + i, sizeof pw);
        const std::uint64_t result = evaluate(pw, sw, dw, terms);
        std::memcpy(d + i, &result, sizeof result);
    }
    for (; i < bytes; ++i) d[i] = evaluate(p[i], s[i], d[i], terms);
}

void combineBlackness(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    // The row becomes zeros whatever it held; source, pattern and terms are there only to match
    // CombineRow.
    std::memset(d, 0, bytes);
}

void combineWhiteness(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    std::memset(d, kAllOnes, bytes);
}

// d[i] = op(d[i], s[i]).
template <class Op>
inline void combineBytes(std::uint8_t* __restrict d, const std::uint8_t* __restrict s,
                         std::size_t bytes, Op op) {
    // The __restrict pointers promise that d and s do not overlap, so only operations that really
    // read the source may come through here. The inner loop has a fixed length, a shape compilers
    // turn into vector code.
    std::size_t i = 0;
    for (; i + kVectorBlock <= bytes; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) d[k] = op(d[k], s[k]);
    }
    for (; i < bytes; ++i) d[i] = op(d[i], s[i]);
}

// Has its own loop instead of using combineBytes, because s may be d itself when the table ignores
// the source.
void combineDstInvert(std::uint8_t* d, const std::uint8_t*, const std::uint8_t*, std::size_t bytes,
                      const RopTerms&) {
    std::size_t i = 0;
    for (; i + kVectorBlock <= bytes; i += kVectorBlock) {
        for (std::size_t k = i; k < i + kVectorBlock; ++k) d[k] = static_cast<std::uint8_t>(~d[k]);
    }
    for (; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(~d[i]);
}

void combineSrcCopy(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                    const RopTerms&) {
    // memcpy needs separate memory, which holds because this kernel reads its source.
    std::memcpy(d, s, bytes);
}

void combineNotSrcCopy(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*,
                       std::size_t bytes, const RopTerms&) {
    combineBytes(d, s, bytes,
                 [](std::uint8_t, std::uint8_t sv) { return static_cast<std::uint8_t>(~sv); });
}

void combineSrcInvert(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*,
                      std::size_t bytes, const RopTerms&) {
    // Applying the same source row twice restores the destination.
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv ^ sv);
    });
}

void combineSrcAnd(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                   const RopTerms&) {
    // A source byte of 0xFF keeps the destination byte and 0 clears it.
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv & sv);
    });
}

void combineSrcPaint(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t*, std::size_t bytes,
                     const RopTerms&) {
    // The reverse of the AND case: a source byte of 0 keeps the destination byte and 0xFF sets all
    // its bits.
    combineBytes(d, s, bytes, [](std::uint8_t dv, std::uint8_t sv) {
        return static_cast<std::uint8_t>(dv | sv);
    });
}

void combinePatCopy(std::uint8_t* d, const std::uint8_t*, const std::uint8_t* p, std::size_t bytes,
                    const RopTerms&) {
    std::memcpy(d, p, bytes);
}

// Ties one truth table to its kernel. readsPattern has to agree with what the kernel does, because
// an operand reported as unused may be passed as d.
struct FastPath {
    std::uint8_t table;
    CombineRow combine;
    bool readsPattern;
};

// The tables are all different, so the order of the entries does not affect which kernel is found.
constexpr FastPath kFastPaths[] = {
    {truthTableOf(rop::kBlackness), combineBlackness, false},
    {truthTableOf(rop::kWhiteness), combineWhiteness, false},
    {truthTableOf(rop::kDstInvert), combineDstInvert, false},
    {truthTableOf(rop::kSrcCopy), combineSrcCopy, false},
    {truthTableOf(rop::kNotSrcCopy), combineNotSrcCopy, false},
    {truthTableOf(rop::kSrcInvert), combineSrcInvert, false},
    {truthTableOf(rop::kSrcAnd), combineSrcAnd, false},
    {truthTableOf(rop::kSrcPaint), combineSrcPaint, false},
    {truthTableOf(rop::kPatCopy), combinePatCopy, true},
};

}  // namespace

// Searches the short list first. Table 0x5A is not in it, so it gets combineGeneral with four
// terms, while a listed table gets empty terms that its kernel does not read.
RasterOp rasterOp(std::uint8_t truthTable) {
    for (const FastPath& path : kFastPaths) {
        if (path.table == truthTable) return {path.combine, path.readsPattern, RopTerms{}};
    }
    return {combineGeneral, tableUsesPattern(truthTable), ropTerms(truthTable)};
}

}  // namespace hueframe::winapi::posix
