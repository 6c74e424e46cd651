// Format sniffing and dispatch, and the helpers all the decoders share.
#include "runtime/posix/decode/decode.h"

#include <exception>
#include <new>
#include <utility>

#include "base/bmp_layout.h"
#include "runtime/posix/decode/formats.h"

namespace platform::posix {

namespace decode {

// Picks a decoder from a file's first bytes and gives the decoders their common result builders,
// limit checks and route to the caller's allocator. Control enters at decodePicture, which hands
// the data, allocator and budget to one format decoder and turns exceptions that reach it into a
// DecodeResult. The checks work from the declared sides alone, and checkSize has to pass first,
// because the later arithmetic relies on its bound. checkMemory and decoderMemory weigh the same
// budget, one to accept or refuse a picture, the other to tell a decoder how much it may use
// itself.
DecodeResult success() { return {DecodeStatus::kOk, {}}; }

DecodeResult notAPicture(std::string message) {
    return {DecodeStatus::kNotAPicture, std::move(message)};
}

DecodeResult tooLarge(std::uint64_t width, std::uint64_t height) {
    return {DecodeStatus::kTooLarge,
            "picture too large (" + std::to_string(width) + " x " + std::to_string(height) + ")"};
}

DecodeResult checkSize(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return notAPicture("empty picture");
    // Divides instead of multiplying, so no pair of sides can overflow.
    const std::uint64_t maxPixels = kMaxPixelBytes / kOutputBytesPerPixel;
    // The zero test above makes this division legal. The limit is 536870911 pixels, so a width of
    // 65536 allows a height of at most 8191.
    if (width > maxPixels || height > maxPixels / width) return tooLarge(width, height);
    return success();
}

DecodeResult checkWork(const char* format, std::uint64_t width, std::uint64_t height,
                       std::size_t fileSize) {
    // Cannot wrap, since checkSize has already bounded the product.
    const std::uint64_t pixels = width * height;
    // The subtraction runs only once pixels exceeds kFreePixels, so it cannot wrap below zero. A
    // 10000 x 10000 picture is 32891136 pixels past the free 67108864 and needs a file of at least
    // 513924 bytes.
    if (pixels <= kFreePixels || pixels - kFreePixels <= kPixelsPerFileByte * fileSize)
        return success();
    return {DecodeStatus::kTooLarge, std::string(format) + ": too many pixels for the file size (" +
                                         std::to_string(width) + " x " + std::to_string(height) +
                                         ")"};
}

std::uint64_t rasterBytes(std::uint64_t width, std::uint64_t height, int bytesPerPixel) {
    // The allocator's bitmaps pad their rows as BMP files do.
    constexpr std::uint64_t kBitsPerByte = 8;
    // The row size is worked out from bits: 5 pixels of 3 bytes are 120 bits, or 15 bytes, padded
    // to 16.
    return bmp::rowBytes(width, kBitsPerByte * static_cast<std::uint64_t>(bytesPerPixel)) * height;
}

namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

std::uint64_t workingMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                            int bytesPerPixel) {
    const std::uint64_t picture = rasterBytes(width, height, bytesPerPixel);
    // Calling an empty std::function would throw, so a missing callback counts as no extra memory.
    const std::uint64_t besides = budget.besidesPicture ? budget.besidesPicture(width, height) : 0;
    return picture + besides;
}

// The memory the decode may count on for a picture needing `needed`.
std::uint64_t availableFor(const MemoryBudget& budget, std::uint64_t needed) {
    // Once `measure` is set, `available` is ignored.
    if (!budget.measure) return budget.available;
    return needed <= budget.unmeasuredUpTo ? budget.unmeasuredUpTo : budget.measure();
}

}  // namespace

DecodeResult checkMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                         int bytesPerPixel) {
    const std::uint64_t needed = workingMemory(budget, width, height, bytesPerPixel);
    const std::uint64_t available = availableFor(budget, needed);
    if (needed <= available) return success();
    // Needed memory is rounded up and available memory down, so a refusal by a few bytes still
    // shows a larger figure needed than available.
    return {DecodeStatus::kTooLarge, "not enough memory for the picture (" + std::to_string(width) +
                                         " x " + std::to_string(height) + "): " +
                                         std::to_string((needed + kMegabyte - 1) / kMegabyte) +
                                         " MB needed with its copies, " +
                                         std::to_string(available / kMegabyte) + " MB available"};
}

std::uint64_t decoderMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                            int bytesPerPixel) {
    const std::uint64_t picture = rasterBytes(width, height, bytesPerPixel);
    // Passes the same total as checkMemory, caller's share included, so both choose alike between
    // the unmeasured figure and a measurement. Only the rows are then subtracted.
    const std::uint64_t available =
        availableFor(budget, workingMemory(budget, width, height, bytesPerPixel));
    // The comparison keeps the unsigned subtraction from wrapping when the rows alone use up the
    // budget.
    return picture < available ? available - picture : 1;
}

DecodeResult acquireRaster(const RasterAllocator& allocate, int width, int height,
                           int bytesPerPixel, RasterTarget& target) {
    // A negative side becomes 0 and is refused as empty; cast directly, it would turn into a huge
    // unsigned number.
    DecodeResult checked = checkSize(static_cast<std::uint64_t>(width < 0 ? 0 : width),
                                     static_cast<std::uint64_t>(height < 0 ? 0 : height));
    if (checked.status != DecodeStatus::kOk) return checked;
    try {
        target = allocate(width, height, bytesPerPixel);
    } catch (const std::bad_alloc&) {
        // A throw leaves `target` unassigned, so it is cleared here to reach the null test below
        // instead of passing with an earlier value. This handler must precede the std::exception
        // one, its base class.
        target = {};
    } catch (const std::exception& e) {
        return {DecodeStatus::kTooLarge, std::string("picture memory refused: ") + e.what()};
    } catch (...) {
        target = {};
    }
    if (!target.top)
        return {DecodeStatus::kTooLarge, "out of memory for the picture (" + std::to_string(width) +
                                             " x " + std::to_string(height) + ")"};
    return success();
}

namespace {

constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kGif87Signature[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89Signature[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kBmpSignature[] = {'B', 'M'};

template <std::size_t N>
bool startsWith(const std::uint8_t* data, std::size_t size, const std::uint8_t (&magic)[N]) {
    // Must come before the loop, which would otherwise read past the end of a short file.
    if (size < N) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (data[i] != magic[i]) return false;
    return true;
}

}  // namespace

bool looksLikeJpeg(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, kJpegSignature);
}
bool looksLikePng(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, kPngSignature);
}
bool looksLikeGif(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, kGif87Signature) || startsWith(data, size, kGif89Signature);
}
bool looksLikeBmp(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, kBmpSignature);
}

}  // namespace decode

DecodeResult decodePicture(const std::uint8_t* data, std::size_t size,
                           const RasterAllocator& allocate, const MemoryBudget& budget) {
    try {
        if (!data || size == 0) return decode::notAPicture("not a picture (empty file)");
        // The signatures differ in their first byte, so the order of these tests does not affect
        // the result.
        if (decode::looksLikeJpeg(data, size))
            return decode::decodeJpeg(data, size, allocate, budget);
        if (decode::looksLikePng(data, size))
            return decode::decodePng(data, size, allocate, budget);
        if (decode::looksLikeGif(data, size))
            return decode::decodeGif(data, size, allocate, budget);
        if (decode::looksLikeBmp(data, size))
            return decode::decodeBmp(data, size, allocate, budget);
        return decode::notAPicture("not a picture");
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing against the file, so it is kept apart from the
        // kNotAPicture results below.
        return {DecodeStatus::kTooLarge, "out of memory"};
    } catch (const std::exception& e) {
        return decode::notAPicture(std::string("not a picture: ") + e.what());
    } catch (...) {
        return decode::notAPicture("not a picture");
    }
}

}  // namespace platform::posix
