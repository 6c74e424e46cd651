// Format sniffing and dispatch, and the helpers all the decoders share.
#include <hueframe/runtime/posix/decode/decode.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include <hueframe/runtime/posix/decode/formats.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime::posix {

// Feeds a picture file's bytes forward through one buffer, picks a decoder by the first bytes, and
// holds the size, work and memory checks decoders make before they take memory for the pixels. The
// unread bytes lie between m_begin and m_end, m_position counts the consumed ones, and m_ended
// stops further fetches. decodePicture peeks at the signature, so the chosen decoder still starts
// at the first byte. A decoder's result stands only if the source did not fail meanwhile.
ByteSource::ByteSource(std::uint64_t size)
    : m_size(size), m_buffer(std::make_unique<std::uint8_t[]>(kBufferBytes)) {}

// The first reason is kept and later ones are dropped. An empty reason is replaced, so m_failure
// is non-empty after any failure. Bytes already buffered can still be consumed, but nothing more
// is fetched.
void ByteSource::fail(std::string why) {
    if (m_failure.empty()) m_failure = why.empty() ? std::string("read error") : std::move(why);
    m_ended = true;
}

// Fetches into the start of m_buffer and overwrites what is there, so it may run only when no
// unread bytes are left. skip keeps to this by using up the buffered bytes first.
std::uint64_t ByteSource::discard(std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        const std::size_t n =
            fetch(m_buffer.get(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kBufferBytes)));
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Returns how many unread bytes are buffered: often more than asked for, fewer than the capped
// count only once the source has ended.
std::size_t ByteSource::buffer(std::size_t count) {
    count = std::min(count, kBufferBytes);
    if (m_end - m_begin >= count || m_ended) return m_end - m_begin;
    // Unread bytes move to the front to make room behind them, which invalidates spans handed out
    // earlier. With m_begin 60 and m_end 100, 40 bytes move to offset 0 and m_end becomes 40.
    if (m_begin > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end < count && !m_ended) {
        // Asks for all the free room, not just the missing bytes, so that many small reads share
        // one fetch. A short fetch is no end; only 0 is.
        const std::size_t n = fetch(m_buffer.get() + m_end, kBufferBytes - m_end);
        if (n == 0) m_ended = true;
        m_end += n;
    }
    return m_end;
}

// The span points into the buffer and holds until a later call refills it. It may be shorter than
// asked for; when most is not 0, an empty span means the end or a failure.
std::span<const std::uint8_t> ByteSource::next(std::size_t most) {
    if (most == 0) return {};
    // buffer must run before m_begin is used below, as it may reset it to 0.
    const std::size_t have = std::min(buffer(1), most);
    const std::span<const std::uint8_t> bytes(m_buffer.get() + m_begin, have);
    m_begin += have;
    m_position += have;
    return bytes;
}

// Neither m_begin nor m_position moves, so the next read returns the same bytes again. A result
// shorter than the capped count means the source holds no more.
std::span<const std::uint8_t> ByteSource::peek(std::size_t count) {
    count = std::min(count, kMostPeeked);
    const std::size_t have = std::min(buffer(count), count);  // may move the bytes
    return {m_buffer.get() + m_begin, have};
}

// Loops because next gives only what is buffered at the time; a count below the one asked for
// therefore means the end or a failure.
std::size_t ByteSource::read(std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::span<const std::uint8_t> bytes = next(count - done);
        if (bytes.empty()) break;
        std::memcpy(to + done, bytes.data(), bytes.size());
        done += bytes.size();
    }
    return done;
}

// Buffered bytes go first, the rest through discard: skipping 100 with 30 buffered discards 70.
// m_position advances by what was really passed, also when the source ends early.
std::uint64_t ByteSource::skip(std::uint64_t count) {
    const std::size_t buffered =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, m_end - m_begin));
    m_begin += buffered;
    m_position += buffered;
    std::uint64_t done = buffered;
    if (done < count && !m_ended) {
        const std::uint64_t skipped = discard(count - done);
        if (skipped < count - done) m_ended = true;
        done += skipped;
        m_position += skipped;
    }
    return done;
}

// Only a view of the bytes is kept, so they must outlive the source.
MemorySource::MemorySource(std::span<const std::uint8_t> bytes)
    : ByteSource(bytes.size()), m_rest(bytes) {}

std::size_t MemorySource::fetch(std::uint8_t* to, std::size_t count) {
    const std::size_t n = std::min(count, m_rest.size());
    // The data pointer of an empty span may be null, which memcpy does not allow even for 0 bytes.
    if (n > 0) std::memcpy(to, m_rest.data(), n);
    m_rest = m_rest.subspan(n);
    return n;
}

// Shortens the view without copying anything through the buffer.
std::uint64_t MemorySource::discard(std::uint64_t count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_rest.size()));
    m_rest = m_rest.subspan(n);
    return n;
}

namespace decode {

DecodeResult success() { return {DecodeStatus::kOk, {}}; }

DecodeResult notAPicture(std::string message) {
    return {DecodeStatus::kNotAPicture, std::move(message)};
}

DecodeResult tooLarge(std::uint64_t width, std::uint64_t height) {
    return {DecodeStatus::kTooLarge,
            "picture too large (" + std::to_string(width) + " x " + std::to_string(height) + ")"};
}

// kMaxSide bounds each side and also the number of pixels. The zero test comes first because width
// is a divisor below.
DecodeResult checkSize(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return notAPicture("empty picture");
    // Divides instead of multiplying, so no pair of sides can overflow.
    if (width > kMaxSide || height > kMaxSide / width) return tooLarge(width, height);
    return success();
}

// Here each side of the whole picture is bounded, but the pixel count only for the part wanted, so
// a large picture can pass when its region is small.
DecodeResult checkSize(std::uint64_t width, std::uint64_t height, Region region) {
    if (width == 0 || height == 0) return notAPicture("empty picture");
    if (width > kMaxSide || height > kMaxSide) return tooLarge(width, height);
    // A region side of 0 or less counts as 1. This happens before the cast, which would turn a
    // negative side into a huge one.
    const std::uint64_t partWidth =
        std::min(width, static_cast<std::uint64_t>(std::max(region.width, 1)));
    const std::uint64_t partHeight =
        std::min(height, static_cast<std::uint64_t>(std::max(region.height, 1)));
    if (partHeight > kMaxSide / partWidth) return tooLarge(width, height);
    return success();
}

DecodeResult checkWork(const char* format, std::uint64_t width, std::uint64_t height,
                       std::size_t fileSize) {
    // The sides must have passed checkSize, or this product could wrap.
    const std::uint64_t pixels = width * height;
    // The first test also keeps the subtraction from going below zero.
    if (pixels <= kFreePixels || pixels - kFreePixels <= kPixelsPerFileByte * fileSize)
        return success();
    return {DecodeStatus::kTooLarge, std::string(format) + ": too many pixels for the file size (" +
                                         std::to_string(width) + " x " + std::to_string(height) +
                                         ")"};
}

std::uint64_t rasterBytes(std::uint64_t width, std::uint64_t height, int bytesPerPixel) {
    // The allocator's bitmaps pad their rows as BMP files do.
    constexpr std::uint64_t kBitsPerByte = 8;
    return bmp::rowBytes(width, kBitsPerByte * static_cast<std::uint64_t>(bytesPerPixel)) * height;
}

// Clamps as checkSize does, so the part allocated is the part that was checked: a 100 x 50 picture
// with a 200 x 0 region gives 100 x 1.
PartSize partOf(Region region, int width, int height) {
    return {std::max(1, std::min(width, region.width)),
            std::max(1, std::min(height, region.height))};
}

namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// The part's rows and the caller's share of them.
std::uint64_t partMemory(const MemoryBudget& budget, PartSize part, int bytesPerPixel) {
    const auto width = static_cast<std::uint64_t>(part.width);
    const auto height = static_cast<std::uint64_t>(part.height);
    const std::uint64_t rows = rasterBytes(width, height, bytesPerPixel);
    const std::uint64_t besides = budget.besidesPicture ? budget.besidesPicture(width, height) : 0;
    return rows + besides;
}

// The memory the decode may count on for a picture needing `needed`.
std::uint64_t availableFor(const MemoryBudget& budget, std::uint64_t needed) {
    if (!budget.measure) return budget.available;
    // Small needs are granted without calling measure. The value returned is then the whole
    // threshold, not the need.
    return needed <= budget.unmeasuredUpTo ? budget.unmeasuredUpTo : budget.measure();
}

}  // namespace

DecodeResult checkMemory(const MemoryBudget& budget, std::uint64_t width, std::uint64_t height,
                         PartSize part, int bytesPerPixel, std::uint64_t workingBytes) {
    const std::uint64_t held = partMemory(budget, part, bytesPerPixel);
    // Saturates instead of wrapping: held at kMost - 10 plus 20 working bytes would wrap to 9 and
    // pass the check.
    const std::uint64_t needed = workingBytes < kMost - held ? held + workingBytes : kMost;
    const std::uint64_t available = availableFor(budget, needed);
    if (needed <= available) return success();
    // The need is rounded up and the available memory down, so 1.5 MB against 1.2 MB reads as 2 MB
    // needed and 1 MB available.
    return {DecodeStatus::kTooLarge,
            "not enough memory for the picture (" + std::to_string(width) + " x " +
                std::to_string(height) +
                "): " + std::to_string(needed / kMegabyte + (needed % kMegabyte != 0 ? 1 : 0)) +
                " MB needed with its copies, " + std::to_string(available / kMegabyte) +
                " MB available"};
}

// What a decoder may use besides its raster: the total need only selects the limit, from which the
// rows are then taken. A limit of 100 MB with 30 MB of rows leaves 70 MB; if nothing is left the
// result is 1, not 0.
std::uint64_t decoderMemory(const MemoryBudget& budget, PartSize part, int bytesPerPixel,
                            std::uint64_t workingBytes) {
    const std::uint64_t held = partMemory(budget, part, bytesPerPixel);
    const std::uint64_t needed = workingBytes < kMost - held ? held + workingBytes : kMost;
    const std::uint64_t rows = rasterBytes(static_cast<std::uint64_t>(part.width),
                                           static_cast<std::uint64_t>(part.height), bytesPerPixel);
    const std::uint64_t available = availableFor(budget, needed);
    return rows < available ? available - rows : 1;
}

DecodeResult acquireRaster(const RasterAllocator& allocate, PartSize part, int bytesPerPixel,
                           RasterTarget& target) {
    return acquireRaster(allocate, part.width, part.height, bytesPerPixel, target);
}

DecodeResult acquireRaster(const RasterAllocator& allocate, int width, int height,
                           int bytesPerPixel, RasterTarget& target) {
    // Negative sides become 0 and are refused as empty, where a plain cast would make them huge.
    HUEFRAME_RETURN_IF_FAILED(checkSize(static_cast<std::uint64_t>(width < 0 ? 0 : width),
                                        static_cast<std::uint64_t>(height < 0 ? 0 : height)));
    // No exception of the allocator gets out. Those without a useful message clear the target and
    // end in the null test below, like an allocator that returns no memory.
    try {
        target = allocate(width, height, bytesPerPixel);
    } catch (const std::bad_alloc&) {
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

bool readRest(ByteSource& source, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // The size only serves to reserve; the loop reads to the real end. The comparison keeps the
    // difference from wrapping when the position has reached or passed the size.
    if (source.size() > source.position())
        bytes.reserve(static_cast<std::size_t>(source.size() - source.position()));
    for (;;) {
        const std::span<const std::uint8_t> chunk = source.next();
        // The end and a read error both give an empty chunk; only failed tells them apart. On
        // false, bytes holds what arrived before the error.
        if (chunk.empty()) return !source.failed();
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
}

WholeThenPart::WholeThenPart(const RasterAllocator& allocate, Region region)
    : m_allocate(allocate), m_region(region) {}

// The allocator captures this object, which must stay alive and in place while the decoder runs.
// Call finish after the decode, or a smaller part never reaches the caller's rows.
RasterAllocator WholeThenPart::allocator() {
    // The caller's rows are asked for when the decoder asks for its own, as
    // the decoder would; a part that is all of the picture is decoded there.
    return [this](int width, int height, int bytesPerPixel) -> RasterTarget {
        m_part = partOf(m_region, width, height);
        m_bytesPerPixel = bytesPerPixel;
        m_target = m_allocate(m_part.width, m_part.height, bytesPerPixel);
        if (!m_target.top || (m_part.width == width && m_part.height == height)) return m_target;
        m_stride = static_cast<std::size_t>(
            rasterBytes(static_cast<std::uint64_t>(width), 1, bytesPerPixel));
        // The decoder draws the whole picture here, and the returned target points into this
        // vector, which must not be resized before finish.
        m_rows.assign(m_stride * static_cast<std::size_t>(height), 0);
        return {m_rows.data(), static_cast<std::ptrdiff_t>(m_stride)};
    };
}

DecodeResult WholeThenPart::finish(DecodeResult decoded) {
    // Empty m_rows means the decoder drew straight into the caller's rows. After a failed decode
    // nothing is copied.
    if (decoded.status != DecodeStatus::kOk || m_rows.empty()) return decoded;
    // Pixel bytes without padding: the two rasters can differ in stride, so each row is copied by
    // itself.
    const auto rowBytes = static_cast<std::size_t>(m_part.width) * m_bytesPerPixel;
    for (int y = 0; y < m_part.height; ++y)
        std::memcpy(rowAt(m_target, y), m_rows.data() + m_stride * static_cast<std::size_t>(y),
                    rowBytes);
    return decoded;
}

namespace {

constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kGif87Signature[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89Signature[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kBmpSignature[] = {'B', 'M'};

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> start, const std::uint8_t (&magic)[N]) {
    // The caller peeks at kSignatureBytes only, so a longer signature could never match.
    static_assert(N <= kSignatureBytes);
    // The length test comes first, as std::equal would read past the end of a very short file.
    return start.size() >= N && std::equal(magic, magic + N, start.begin());
}

}  // namespace

bool looksLikeJpeg(std::span<const std::uint8_t> start) {
    return startsWith(start, kJpegSignature);
}
bool looksLikePng(std::span<const std::uint8_t> start) { return startsWith(start, kPngSignature); }
bool looksLikeGif(std::span<const std::uint8_t> start) {
    return startsWith(start, kGif87Signature) || startsWith(start, kGif89Signature);
}
bool looksLikeBmp(std::span<const std::uint8_t> start) { return startsWith(start, kBmpSignature); }

}  // namespace decode

namespace {

DecodeResult decodeByFormat(ByteSource& source, const RasterAllocator& allocate,
                            const MemoryBudget& budget, Region region) {
    try {
        const std::span<const std::uint8_t> start = source.peek(decode::kSignatureBytes);
        if (start.empty()) return decode::notAPicture("not a picture (empty file)");
        if (decode::looksLikeJpeg(start))
            return decode::decodeJpeg(source, allocate, budget, region);
        if (decode::looksLikePng(start)) return decode::decodePng(source, allocate, budget, region);
        if (decode::looksLikeGif(start)) return decode::decodeGif(source, allocate, budget, region);
        if (decode::looksLikeBmp(start)) return decode::decodeBmp(source, allocate, budget, region);
        return decode::notAPicture("not a picture");
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as too large, any other exception as not a picture.
        // This handler must precede the std::exception one, which would catch bad_alloc too.
        return {DecodeStatus::kTooLarge, "out of memory"};
    } catch (const std::exception& e) {
        return decode::notAPicture(std::string("not a picture: ") + e.what());
    } catch (...) {
        return decode::notAPicture("not a picture");
    }
}

}  // namespace

DecodeResult decodePicture(ByteSource& source, const RasterAllocator& allocate,
                           const MemoryBudget& budget, Region region) {
    // To a decoder a failed read looks like a file that ends early, so its verdict, success
    // included, gives way to the read error.
    DecodeResult result = decodeByFormat(source, allocate, budget, region);
    // Whatever the decoder made of the bytes that never came.
    if (source.failed()) return {DecodeStatus::kReadError, source.failure()};
    return result;
}

}  // namespace hueframe::runtime::posix
