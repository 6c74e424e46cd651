// What holds for every format: recognition by content, the allocator
// contract, and no crash, throw or stray write on damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/bmp_forms.h"
#include "tests/support/decoding.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using namespace runtime::posix;

// Runs one decode over bytes held in memory, through a source of its own, so no read position
// carries over from one call to the next. A caller that passes no budget gets the default one.
DecodeResult decodeWith(const Bytes& bytes, const RasterAllocator& allocate,
                        const MemoryBudget& budget = {}) {
    runtime::posix::MemorySource source(bytes);
    return runtime::posix::decodePicture(source, allocate, budget);
}

// An allocator for input that must be turned down before any rows are asked for. A call marks the
// test as failed but lets it go on, and the empty target gives the decoder nowhere to write.
RasterTarget unexpected(int, int, int) {
    ADD_FAILURE() << "the allocator was called";
    return {};
}

// Each byte is the low eight bits of mix over its index plus a seed offset, so a seed gives the
// same bytes on every run. Seeds start 7919 apart: 4096 bytes from seed 1 use inputs 7919 to
// 12014, and seed 2 begins at 15838, so these sequences share no input.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(mix(static_cast<std::uint32_t>(i) + seed * 7919u));
    return bytes;
}

// The whole literal, embedded zero bytes included (not a C string).
template <std::size_t N>
Bytes bytesOf(const char (&text)[N]) {
    // N counts the terminating zero that the compiler adds, hence the minus one: "BM" arrives with
    // N = 3 and gives two bytes.
    return Bytes(text, text + N - 1);
}

// One valid file together with what its decode must ask of the allocator. The tests loop over
// these, so a format added to samples() is put through all those loops.
struct Sample {
    const char* format;
    Bytes bytes;
    int width;
    int height;
    int bytesPerPixel;           // what the decoder asks the allocator for
    // Selects the larger allowance in the memory test, where a tight limit would otherwise refuse
    // a picture that ought to fit.
    bool decoderMemory = false;  // counts memory of its own beside the rows
};

// The picture as an RLE8 BMP.
Bytes rleBmp(const Rgb& picture) {
    fixtures::BmpForm form;
    form.width = picture.width;
    form.height = picture.height;
    form.compression = fixtures::kBmpRle8;
    // The palette has to be set before the pixel data, since the indices below are positions in
    // this very list.
    form.palette = fixtures::distinctColours(picture);
    form.pixelData = fixtures::rleEncode(fixtures::indicesIn(picture, form.palette), picture.width,
                                         picture.height, 8);
    return fixtures::encodeBmpForm(form);
}

// One small sound file of each format, 7 x 5.
std::vector<Sample> samples() {
    // A width of 7 makes row padding matter: 21 bytes at three per pixel become 24, and 7 one-byte
    // indices become 8. Only the four-byte rows, 28 long, need none.
    const Rgb picture = fixtures::fewColours(7, 5, 16, 1);
    fixtures::JpegOptions progressive;
    progressive.progressive = true;
    fixtures::JpegOptions cmyk;
    cmyk.cmyk = fixtures::JpegOptions::Cmyk::kCmyk;
    fixtures::BmpForm sixteen;
    sixteen.width = 7;
    sixteen.height = 5;
    sixteen.bitsPerPixel = 16;
    sixteen.compression = fixtures::kBmpBitfields;
    // Five, six and five bits that do not overlap and together fill the 16-bit value.
    sixteen.masks[0] = 0xF800;
    sixteen.masks[1] = 0x07E0;
    sixteen.masks[2] = 0x001F;
    std::vector<std::uint32_t> values;
    // One value for each of the 7 x 5 = 35 pixels. The largest is 34 * 1871 = 63614, which still
    // fits in 16 bits, so packing loses nothing.
    for (std::uint32_t i = 0; i < 35; ++i) values.push_back(i * 1871u);
    sixteen.pixelData = fixtures::packedRows(values, 7, 5, 16);
    // Three bytes per pixel are expected only for the JPEGs that are not CMYK; the rest are asked
    // for with four.
    return {
        {"JPEG", fixtures::encodeJpeg(picture), 7, 5, 3, true},
        {"progressive JPEG", fixtures::encodeJpeg(picture, progressive), 7, 5, 3, true},
        {"CMYK JPEG", fixtures::encodeJpeg(picture, cmyk), 7, 5, 4, true},
        {"PNG", fixtures::encodePng(picture), 7, 5, 4},
        {"GIF", fixtures::encodeGif(picture), 7, 5, 4},
        {"BMP", fixtures::encodeBmp(picture, 8), 7, 5, 4},
        {"RLE8 BMP", rleBmp(picture), 7, 5, 4},
        {"16-bit BMP", fixtures::encodeBmpForm(sixteen), 7, 5, 4},
    };
}

TEST(DecodeCommon, AnythingElseIsNotAPicture) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Besides plainly foreign data, the list has near misses: bare signatures with no picture
    // behind them, a PNG signature wrong only in its last byte, and a GIF whose version digits are
    // unknown. A decoder that matched just the first few bytes would let some of these through.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"random bytes", randomBytes(4096, 1)},
        {"more random bytes", randomBytes(17, 2)},
        {"text", bytesOf("hello, this is not a picture\n")},
        {"PDF", bytesOf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n")},
        {"TIFF", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
        {"WebP", bytesOf("RIFF\x24\x00\x00\x00WEBPVP8 ")},
        {"JPEG signature alone", {0xFF, 0xD8, 0xFF}},
        {"SOI then nothing useful", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"PNG signature alone", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"PNG signature damaged", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00, 0, 0, 0, 13}},
        {"GIF signature alone", bytesOf("GIF89a")},
        {"GIF of an unknown version", bytesOf("GIF88a\x01\x00\x01\x00\x00\x00\x00;")},
        {"BMP signature alone", bytesOf("BM")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing unexpected checks the order as well as the verdict: the input must be rejected
        // before rows are requested.
        const DecodeResult r = decodeWith(c.bytes, unexpected);
        EXPECT_EQ(r.status, DecodeStatus::kNotAPicture);
        EXPECT_FALSE(r.message.empty());
    }
    const DecodeResult empty = decodeWith({}, unexpected);
    EXPECT_EQ(empty.status, DecodeStatus::kNotAPicture);
    // The exact wording is pinned for unrecognised data that is not empty; for the cases above any
    // message will do.
    EXPECT_EQ(decodeWith(randomBytes(64, 3), unexpected).message, "not a picture");
}

TEST(DecodeCommon, TheFormatIsToldByContentAlone) {
    // The same bytes behind any leading junk are no picture: no scanning for
    // a signature further in.
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        Bytes shifted = s.bytes;
        // One zero byte in front moves the signature to offset 1 and leaves the rest of the file
        // valid, so only a search past the start could still find it.
        shifted.insert(shifted.begin(), 0x00);
        EXPECT_EQ(decodeWith(shifted, unexpected).status, DecodeStatus::kNotAPicture);
    }
}

TEST(DecodeCommon, TheAllocatorIsAskedOnceForThePictureSize) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        int calls = 0;
        // Declared outside the lambda so that the rows outlive the decode and their guards can be
        // examined afterwards.
        std::unique_ptr<fixtures::GuardedRaster> raster;
        const DecodeResult r =
            decodeWith(s.bytes, [&](int width, int height, int bytesPerPixel) -> RasterTarget {
                ++calls;
                EXPECT_EQ(width, s.width);
                EXPECT_EQ(height, s.height);
                EXPECT_EQ(bytesPerPixel, s.bytesPerPixel);
                raster =
                    std::make_unique<fixtures::GuardedRaster>(width, height, true, bytesPerPixel);
                return {raster->top(), raster->stride()};
            });
        EXPECT_EQ(r.status, DecodeStatus::kOk) << r.message;
        EXPECT_EQ(calls, 1);
        // Stops the test here if the allocator was not called, because the next line dereferences
        // the raster.
        ASSERT_TRUE(raster);
        EXPECT_TRUE(raster->guardsIntact());
    }
}

// What a decoder of rows holds besides the picture's part: a few rows of a
// 7-pixel-wide picture and an inflate window.
constexpr std::uint64_t kFewRows = std::uint64_t{64} << 10;

TEST(DecodeCommon, APictureThatDoesNotFitTheMemoryIsRefusedBeforeAnyAllocation) {
    // Beside the picture, two 24-bit copies of it, as a run makes them.
    const auto copies = [](std::uint64_t width, std::uint64_t height) {
        // Rows of three bytes per pixel, rounded up to a multiple of four. For 7 x 5 that is 21,
        // rounded to 24, times 5 rows, times 2 copies: 240 bytes.
        return 2 * ((width * 3 + 3) / 4 * 4) * height;
    };
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        // The picture's rows padded to 4 bytes, and the copies.
        const std::uint64_t rows =
            (static_cast<std::uint64_t>(s.width) * s.bytesPerPixel + 3) / 4 * 4 * s.height;
        // At four bytes per pixel this is 28 * 5 + 240 = 380 bytes, at three 24 * 5 + 240 = 360.
        const std::uint64_t needed = rows + copies(s.width, s.height);
        // A JPEG's decoder counts its own rows (and a multi-scan one its
        // coefficients) beside the picture's; the others a few rows of the
        // picture's width and their libraries' state.
        const std::uint64_t slack = s.decoderMemory ? std::uint64_t{1} << 20 : kFewRows;

        std::unique_ptr<fixtures::GuardedRaster> raster;
        // The limit here is the bare need plus the slack, 380 + 65536 = 65916 bytes for the PNG,
        // and the decode must succeed within it.
        const DecodeResult fits = decodeWith(
            s.bytes,
            [&](int width, int height, int bytesPerPixel) -> RasterTarget {
                raster =
                    std::make_unique<fixtures::GuardedRaster>(width, height, false, bytesPerPixel);
                return {raster->top(), raster->stride()};
            },
            MemoryBudget{needed + slack, copies, {}, 0});
        EXPECT_EQ(fits.status, DecodeStatus::kOk) << fits.message;

        // One byte below the bare need, 379 for the PNG, with no slack added. The refusal
        // therefore has to follow from the picture and its copies alone, whatever the decoder
        // would use itself, and has to come before the allocator is called.
        const DecodeResult refused =
            decodeWith(s.bytes, unexpected, MemoryBudget{needed - 1, copies, {}, 0});
        EXPECT_EQ(refused.status, DecodeStatus::kTooLarge);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. What follows the colon is left open.
        EXPECT_EQ(refused.message.rfind("not enough memory for the picture (7 x 5): ", 0), 0u)
            << refused.message;
    }
}

// The part wanted is the whole picture's top-left corner, as the allocator
// is asked for it, from any format.
TEST(DecodeCommon, APartIsTheTopLeftOfTheWholePicture) {
    // A single pixel, an inner corner and the exact size, then two that exceed the 7 x 5 picture
    // in one direction only: 100 rows where there are 5, and 100 columns where there are 7.
    const runtime::posix::Region regions[] = {{1, 1}, {3, 2}, {7, 5}, {6, 100}, {100, 4}};
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        // The full decode serves as the reference, so this test checks that part and whole agree,
        // not that the colours are right.
        const Rgb whole = fixtures::decodeOk(s.bytes);
        for (const runtime::posix::Region region : regions) {
            SCOPED_TRACE(std::to_string(region.width) + " x " + std::to_string(region.height));
            const fixtures::Decoded part = fixtures::decode(s.bytes, true, {}, region);
            const Rgb pixels = fixtures::pixelsOf(part);
            EXPECT_EQ(fixtures::firstDifference(
                          fixtures::topLeft(whole, region.width, region.height), pixels),
                      "");
        }
    }
}

// A file that cannot be read to its end is a read error, never a damaged
// picture, wherever the reading stops.
TEST(DecodeCommon, AReadErrorIsToldFromDamagedData) {
    // Hands out the first failAt bytes and then reports an error. The base class is told the full
    // size, so the data stops short of the length announced.
    class FailingSource final : public runtime::posix::ByteSource {
    public:
        FailingSource(const Bytes& bytes, std::size_t failAt)
            : ByteSource(bytes.size()), m_bytes(bytes), m_failAt(failAt) {}

    protected:
        std::size_t fetch(std::uint8_t* to, std::size_t count) override {
            // m_done grows by at most this difference, so it cannot pass failAt and the unsigned
            // subtraction cannot wrap. With failAt 2 and a request for 16, the first call returns
            // 2 bytes and the next one fails.
            const std::size_t n = std::min(count, m_failAt - m_done);
            if (n == 0) {
                fail("Input/output error");
                return 0;
            }
            std::copy_n(m_bytes.data() + m_done, n, to);
            m_done += n;
            return n;
        }

    private:
        // A reference, not a copy: the bytes must outlive the source, as the sample does in the
        // loop below.
        const Bytes& m_bytes;
        std::size_t m_failAt;
        std::size_t m_done = 0;
    };
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        // A GIF is read up to its first image's end: its trailer never is.
        const std::size_t end = s.bytes.size() - (std::string(s.format) == "GIF" ? 1 : 0);
        // Failure before the first byte, after two bytes, halfway, and with just the last needed
        // byte missing. For a GIF that last point is two bytes before the end of the file; one
        // byte later the decode would not notice the failure.
        for (const std::size_t failAt :
             {std::size_t{0}, std::size_t{2}, s.bytes.size() / 2, end - 1}) {
            SCOPED_TRACE(failAt);
            FailingSource source(s.bytes, failAt);
            std::unique_ptr<fixtures::GuardedRaster> raster;
            const DecodeResult r = runtime::posix::decodePicture(
                source, [&](int width, int height, int bytesPerPixel) -> RasterTarget {
                    raster = std::make_unique<fixtures::GuardedRaster>(width, height, false,
                                                                       bytesPerPixel);
                    return {raster->top(), raster->stride()};
                });
            // This holds even when rows were already handed out and partly filled, and the
            // source's own text must come through unchanged.
            EXPECT_EQ(r.status, DecodeStatus::kReadError) << r.message;
            EXPECT_EQ(r.message, "Input/output error");
        }
    }
}

// A figure that costs something to have is asked for only by a picture larger
// than the budget lets through unasked, and then decides.
TEST(DecodeCommon, AMeasuredFigureIsAskedForOnlyAboveTheUnmeasuredSize) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        const std::uint64_t rows =
            (static_cast<std::uint64_t>(s.width) * s.bytesPerPixel + 3) / 4 * 4 * s.height;
        int asked = 0;
        MemoryBudget budget;
        budget.measure = [&asked] {
            ++asked;
            // The counter is captured by reference, so calls are seen here even if the budget is
            // copied on the way.
            return std::uint64_t{1};  // far too little for any picture
        };
        std::unique_ptr<fixtures::GuardedRaster> raster;
        const RasterAllocator allocate = [&](int width, int height,
                                             int bytesPerPixel) -> RasterTarget {
            raster = std::make_unique<fixtures::GuardedRaster>(width, height, false, bytesPerPixel);
            return {raster->top(), raster->stride()};
        };

        // A mebibyte above the picture's rows leaves room for what a decoder counts beside them,
        // so the figure must not be asked for.
        budget.unmeasuredUpTo = rows + (std::uint64_t{1} << 20);
        const DecodeResult small = decodeWith(s.bytes, allocate, budget);
        EXPECT_EQ(small.status, DecodeStatus::kOk) << small.message;
        EXPECT_EQ(asked, 0);

        // One byte below the rows alone, 139 for a 7 x 5 picture at four bytes per pixel, so the
        // figure has to be asked for. Its answer of 1 byte then forces the refusal before any
        // allocation.
        budget.unmeasuredUpTo = rows - 1;
        const DecodeResult measured = decodeWith(s.bytes, unexpected, budget);
        EXPECT_EQ(measured.status, DecodeStatus::kTooLarge);
        // The count was still 0 after the first decode, so 1 means exactly one call in the second.
        EXPECT_EQ(asked, 1);
    }
}

TEST(DecodeCommon, AnAllocatorThatRefusesOrThrowsGivesAResult) {
    struct Allocator {
        const char* name;
        RasterAllocator allocate;
    };
    // The ways an allocator can say no. The target with a stride but no rows shows that the
    // pointer decides, and the thrown int is not derived from std::exception, so a handler for
    // that class alone would let it escape.
    const std::vector<Allocator> allocators = {
        {"null top", [](int, int, int) { return RasterTarget{}; }},
        {"null top with a stride",
         [](int w, int, int) {
             return RasterTarget{nullptr, w * 4};
         }},
        {"std::bad_alloc", [](int, int, int) -> RasterTarget { throw std::bad_alloc(); }},
        {"std::runtime_error",
         [](int, int, int) -> RasterTarget { throw std::runtime_error("no bitmap today"); }},
        {"not an exception class", [](int, int, int) -> RasterTarget { throw 42; }},
    };
    for (const Sample& s : samples()) {
        for (const Allocator& a : allocators) {
            SCOPED_TRACE(std::string(s.format) + ", " + a.name);
            DecodeResult r;
            EXPECT_NO_THROW(r = decodeWith(s.bytes, a.allocate));
            // A refusal and an exception of any type end in the same status, so a caller need not
            // tell them apart.
            EXPECT_EQ(r.status, DecodeStatus::kTooLarge) << r.message;
            EXPECT_FALSE(r.message.empty());
        }
    }
}

TEST(DecodeCommon, DamagedFilesNeverCrashThrowOrWriteOutsideTheRows) {
    // Deterministic damage: runs of bytes overwritten, bits flipped, cuts.
    // Whatever the verdict, it comes back as a result, and a picture that
    // decodes stays within the rows it was given.
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.format);
        // The seed picks the kind of damage by its remainder modulo 3, so each sample gets 100
        // files of each kind, and the seed printed on a failure is enough to rebuild the file.
        for (std::uint32_t seed = 0; seed < 300; ++seed) {
            Bytes damaged = s.bytes;
            const std::uint32_t h = mix(seed + 1);
            const std::size_t at = h % damaged.size();
            switch (seed % 3) {
                case 0:
                    // Overwrites one to four bytes, stopping at the end of the file. With at = 10
                    // and h % 4 = 3, bytes 10 to 13 change.
                    for (std::size_t i = at; i < std::min(damaged.size(), at + 1 + h % 4); ++i)
                        damaged[i] =
                            static_cast<std::uint8_t>(mix(h + static_cast<std::uint32_t>(i)));
                    break;
                case 1:
                    // The remainder binds tighter than the shift, so exactly one bit flips: if h
                    // >> 8 leaves 5 modulo 8, the mask is 0x20.
                    damaged[at] ^= static_cast<std::uint8_t>(1u << (h >> 8) % 8);
                    break;
                default:
                    // Forces one byte to an extreme value, then cuts zero to seven bytes off the
                    // end. The minimum keeps the cut within the file's length.
                    damaged[at] = (h & 0x100) ? 0xFF : 0x00;
                    damaged.erase(damaged.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                      damaged.size(), (h >> 12) % 8)),
                                  damaged.end());
                    break;
            }
            std::unique_ptr<fixtures::GuardedRaster> raster;
            DecodeResult r;
            EXPECT_NO_THROW(
                r = decodeWith(damaged,
                               [&](int width, int height, int bytesPerPixel) -> RasterTarget {
                                   // A damaged header may claim a huge size, so anything above
                                   // 4194304 pixels is refused; 2048 x 2048 is just allowed. The
                                   // multiplication is done in long long because two large ints
                                   // could overflow.
                                   if (static_cast<long long>(width) * height > (1LL << 22))
                                       return {};
                                   raster = std::make_unique<fixtures::GuardedRaster>(
                                       width, height, false, bytesPerPixel);
                                   return {raster->top(), raster->stride()};
                               }));
            // Checked whatever the verdict, since a decode that fails midway may already have
            // written rows. Without a raster the allocator was not reached or turned the size
            // down.
            if (raster) {
                ASSERT_TRUE(raster->guardsIntact()) << "seed " << seed;
            }
            if (r.status == DecodeStatus::kOk) {
                // Success without rows would be a contradiction, and the next line needs the
                // raster.
                ASSERT_TRUE(raster) << "seed " << seed;
                EXPECT_TRUE(raster->unusedBytesZero()) << "seed " << seed;
            } else {
                EXPECT_FALSE(r.message.empty());
            }
        }
    }
}

}  // namespace
