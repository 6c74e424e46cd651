// GIF through giflib: the first image only, drawn on a white canvas of the
// logical screen's size. giflib reports errors by return codes, so this is
// plain C++ throughout. The image's LZW codes are checked here first: giflib
// turns a code past its table into made-up pixels without a word.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/posix/decode/formats.h"
#include "runtime/posix/decode/on_demand_library.h"
#include "runtime/posix/loader_memory.h"

namespace platform::posix::decode {

namespace {

constexpr int kMaxColours = 256;
constexpr std::uint8_t kBadEntry = 0xFF;  // marks an index past the colour map
constexpr std::size_t kGraphicsControlSize = 4;

// giflib's functions, looked up the first time a GIF is decoded.
#define HUEFRAME_GIFLIB_FUNCTIONS(X) \
    X(DGifCloseFile)                 \
    X(DGifExtensionToGCB)            \
    X(DGifGetExtension)              \
    X(DGifGetExtensionNext)          \
    X(DGifGetImageDesc)              \
    X(DGifGetLine)                   \
    X(DGifGetRecordType)             \
    X(DGifOpen)                      \
    X(GifErrorString)

HUEFRAME_ON_DEMAND_TABLE(Giflib, lib, HUEFRAME_GIFLIB_SONAME, HUEFRAME_GIFLIB_FUNCTIONS)

// Interlaced images send rows in four passes: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
constexpr int kInterlacePasses = 4;
constexpr int kInterlaceStart[kInterlacePasses] = {0, 4, 2, 1};
constexpr int kInterlaceStep[kInterlacePasses] = {8, 8, 4, 2};

// LZW as GIF codes it: codes of 3 to 12 bits, least significant bit first,
// in sub-blocks of up to 255 bytes that end with an empty one.
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
constexpr int kMaxMinimumCodeSize = 8;

enum class LzwCheck { kSound, kBadCode, kEndsEarly };

// Walks the codes of an image's data as giflib decodes them, up to the code
// that completes `pixels`, and finds every code giflib would decode without
// a meaning: a code not yet in the table (other than the one about to be
// added, which LZW allows) or a first code after a clear that is no colour.
// Only the string lengths are kept, so no pixel is made.
class LzwCodes {
public:
    LzwCodes(const std::uint8_t* data, std::size_t size, std::size_t at, int minimumCodeSize)
        : m_data(data), m_size(size), m_at(at), m_minimumCodeSize(minimumCodeSize) {}

    LzwCheck check(std::uint64_t pixels) {
        if (m_minimumCodeSize > kMaxMinimumCodeSize) return LzwCheck::kBadCode;
        const int clear = 1 << m_minimumCodeSize;
        const int endOfData = clear + 1;
        reset(clear);
        std::uint64_t produced = 0;
        int last = -1;
        while (produced < pixels) {
            int code = 0;
            if (!readCode(code)) return LzwCheck::kEndsEarly;
            // The slot this code fills: giflib counts one ahead for every code read.
            if (m_runningCode < kTableSize + 1 && ++m_runningCode > m_maxCode &&
                m_bits < kMaxCodeBits) {
                m_maxCode <<= 1;
                ++m_bits;
            }
            if (code == clear) {
                reset(clear);
                last = -1;
                continue;
            }
            if (code == endOfData) return LzwCheck::kEndsEarly;
            const int slot = m_runningCode - 2;
            int length = 1;
            if (code >= clear) {
                if (m_length[code] != 0) {
                    length = m_length[code];
                } else if (last >= 0 && code == slot) {
                    length = lengthOf(last, clear) + 1;
                } else {
                    return LzwCheck::kBadCode;
                }
            }
            // The new string: the last one and one more pixel.
            if (last >= 0 && slot < kTableSize && m_length[slot] == 0)
                m_length[slot] = static_cast<std::uint16_t>(lengthOf(last, clear) + 1);
            produced += static_cast<std::uint64_t>(length);
            last = code;
        }
        return LzwCheck::kSound;
    }

private:
    int lengthOf(int code, int clear) const { return code < clear ? 1 : m_length[code]; }

    void reset(int clear) {
        m_length.fill(0);
        m_bits = m_minimumCodeSize + 1;
        m_maxCode = 1 << m_bits;
        m_runningCode = clear + 2;
    }

    bool readCode(int& code) {
        while (m_bitCount < m_bits) {
            if (m_blockLeft == 0) {
                if (m_at >= m_size) return false;
                m_blockLeft = m_data[m_at++];
                if (m_blockLeft == 0) return false;  // the data's end
            }
            if (m_at >= m_size) return false;
            m_buffer |= static_cast<std::uint32_t>(m_data[m_at++]) << m_bitCount;
            m_bitCount += 8;
            --m_blockLeft;
        }
        code = static_cast<int>(m_buffer & ((1u << m_bits) - 1));
        m_buffer >>= m_bits;
        m_bitCount -= m_bits;
        return true;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
    int m_minimumCodeSize;
    std::size_t m_blockLeft = 0;
    std::uint32_t m_buffer = 0;
    int m_bitCount = 0;
    int m_bits = 0;
    int m_maxCode = 0;
    int m_runningCode = 0;
    // The length of each code's string; 0 for a code not yet in the table.
    std::array<std::uint16_t, kTableSize> m_length{};
};

struct MemoryReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

int onRead(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n =
        std::min(static_cast<std::size_t>(length), reader->size - reader->position);
    std::memcpy(out, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

class GifFile {
public:
    explicit GifFile(GifFileType* gif) : m_gif(gif) {}
    ~GifFile() {
        int ignored = 0;
        if (m_gif) lib().DGifCloseFile(m_gif, &ignored);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return m_gif; }

private:
    GifFileType* m_gif;
};

// giflib reports a colour map it could not allocate while opening as a
// missing screen descriptor. With the descriptor and its map all there, that
// is what happened.
bool screenDescriptorComplete(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kDescriptorEnd = 13;  // signature 6, screen descriptor 7
    constexpr std::size_t kPackedAt = 10;
    constexpr std::uint8_t kHasGlobalMap = 0x80;
    constexpr std::uint8_t kMapSizeBits = 0x07;
    if (size < kDescriptorEnd) return false;
    if ((data[kPackedAt] & kHasGlobalMap) == 0) return true;
    return size >=
           kDescriptorEnd + std::size_t{3} * (std::size_t{2} << (data[kPackedAt] & kMapSizeBits));
}

DecodeResult failure(int code) {
    switch (code) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            return notAPicture("GIF: premature end of data");
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return {DecodeStatus::kTooLarge, "GIF: out of memory"};
        case D_GIF_ERR_NOT_GIF_FILE:
            return notAPicture("GIF: not a GIF file");
        case D_GIF_ERR_IMAGE_DEFECT:
            return notAPicture("GIF: corrupt image data");
        default: {
            const char* text = lib().GifErrorString(code);
            return notAPicture(std::string("GIF: ") + (text ? text : "corrupt data"));
        }
    }
}

// Every index as an output pixel; indices past the map carry kBadEntry in the
// unused byte, which the row kernels collect instead of branching.
using ColourTable = std::array<std::array<std::uint8_t, kOutputBytesPerPixel>, kMaxColours>;

ColourTable makeTable(const ColorMapObject& map, int transparentIndex) {
    ColourTable table;
    for (auto& entry : table) entry = {0, 0, 0, kBadEntry};
    const int count = std::min(map.ColorCount, kMaxColours);
    for (int i = 0; i < count; ++i) {
        const GifColorType& c = map.Colors[i];
        table[i] = {c.Blue, c.Green, c.Red, 0};
    }
    if (transparentIndex >= 0 && transparentIndex < kMaxColours)
        table[transparentIndex] = {kWhite, kWhite, kWhite, 0};
    return table;
}

std::uint8_t mapRow(const GifPixelType* src, int count, const ColourTable& table,
                    std::uint8_t* dst) {
    std::uint8_t bad = 0;
    for (int x = 0; x < count; ++x, dst += kOutputBytesPerPixel) {
        const auto& entry = table[src[x]];
        std::memcpy(dst, entry.data(), kOutputBytesPerPixel);
        bad |= entry[kUnused];
    }
    return bad;
}

// For the parts of a frame that lie off the screen: checked, not drawn.
std::uint8_t checkRow(const GifPixelType* src, int count, const ColourTable& table) {
    std::uint8_t bad = 0;
    for (int x = 0; x < count; ++x) bad |= table[src[x]][kUnused];
    return bad;
}

void fillWhite(std::uint8_t* row, int width) {
    for (int x = 0; x < width; ++x, row += kOutputBytesPerPixel) {
        row[kBlue] = row[kGreen] = row[kRed] = kWhite;
        row[kUnused] = 0;
    }
}

DecodeResult decodeGifBytes(const std::uint8_t* data, std::size_t size,
                            const RasterAllocator& allocate, const MemoryBudget& budget) {
    if (*lib().failure)
        return {loaderRanOutOfMemory(lib().failure) ? DecodeStatus::kTooLarge
                                                    : DecodeStatus::kNotAPicture,
                std::string("GIF: ") + lib().failure};

    MemoryReader reader{data, size, 0};
    int openError = 0;
    GifFile file(lib().DGifOpen(&reader, onRead, &openError));
    GifFileType* gif = file.get();
    if (!gif)
        return failure(openError == D_GIF_ERR_NO_SCRN_DSCR && screenDescriptorComplete(data, size)
                           ? D_GIF_ERR_NOT_ENOUGH_MEM
                           : openError);

    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    if (DecodeResult r = checkSize(static_cast<std::uint64_t>(std::max(screenWidth, 0)),
                                   static_cast<std::uint64_t>(std::max(screenHeight, 0)));
        r.status != DecodeStatus::kOk)
        return r;
    // The whole screen is painted white before the frame goes on it, so a
    // tiny file with a huge screen costs as much as a huge frame would.
    if (DecodeResult r = checkWork("GIF", static_cast<std::uint64_t>(screenWidth),
                                   static_cast<std::uint64_t>(screenHeight), size);
        r.status != DecodeStatus::kOk)
        return r;
    if (DecodeResult r = checkMemory(budget, static_cast<std::uint64_t>(screenWidth),
                                     static_cast<std::uint64_t>(screenHeight),
                                     whole(screenWidth, screenHeight), kOutputBytesPerPixel, 0);
        r.status != DecodeStatus::kOk)
        return r;

    // Records one by one up to the first image; only its graphics control
    // extension (the last one before it) matters.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (bool atImage = false; !atImage;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (lib().DGifGetRecordType(gif, &type) == GIF_ERROR) return failure(gif->Error);
        switch (type) {
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (lib().DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                    return failure(gif->Error);
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == kGraphicsControlSize) {
                    GraphicsControlBlock control{};
                    if (lib().DGifExtensionToGCB(kGraphicsControlSize, block + 1, &control) ==
                        GIF_OK)
                        transparentIndex = control.TransparentColor;
                }
                while (block)
                    if (lib().DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                        return failure(gif->Error);
                break;
            }
            case IMAGE_DESC_RECORD_TYPE:
                if (lib().DGifGetImageDesc(gif) == GIF_ERROR) return failure(gif->Error);
                atImage = true;
                break;
            case TERMINATE_RECORD_TYPE:
                return notAPicture("GIF: no image");
            default:
                return notAPicture("GIF: corrupt data");
        }
    }

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return notAPicture("GIF: no colour map");
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return notAPicture("GIF: bad frame");
    // Every row of the frame is decoded, seen or not; a frame far larger than
    // any picture we accept would only cost time.
    if (DecodeResult r = checkSize(static_cast<std::uint64_t>(frame.Width),
                                   static_cast<std::uint64_t>(frame.Height));
        r.status != DecodeStatus::kOk)
        return r;
    if (DecodeResult r = checkWork("GIF", static_cast<std::uint64_t>(frame.Width),
                                   static_cast<std::uint64_t>(frame.Height), size);
        r.status != DecodeStatus::kOk)
        return r;
    const ColourTable table = makeTable(*map, transparentIndex);

    // giflib has read the image's minimum code size, the byte before its data.
    if (reader.position == 0 || reader.position > size) return notAPicture("GIF: corrupt data");
    LzwCodes codes(data, size, reader.position, data[reader.position - 1]);
    switch (codes.check(static_cast<std::uint64_t>(frame.Width) *
                        static_cast<std::uint64_t>(frame.Height))) {
        case LzwCheck::kBadCode:
            return notAPicture("GIF: corrupt image data");
        case LzwCheck::kEndsEarly:
            return notAPicture("GIF: premature end of data");
        case LzwCheck::kSound:
            break;
    }

    // The frame's visible columns, clipped to the screen.
    const int visibleStart = std::min(frame.Left, screenWidth);
    const int visibleEnd = std::min(frame.Left + frame.Width, screenWidth);
    const int visibleCount = visibleEnd - visibleStart;
    const bool clippedAcross = visibleCount < frame.Width;

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    RasterTarget target;
    if (DecodeResult r =
            acquireRaster(allocate, screenWidth, screenHeight, kOutputBytesPerPixel, target);
        r.status != DecodeStatus::kOk)
        return r;
    for (int y = 0; y < screenHeight; ++y) fillWhite(rowAt(target, y), screenWidth);

    const int passes = frame.Interlace ? kInterlacePasses : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kInterlaceStart[pass] : 0;
        const int step = frame.Interlace ? kInterlaceStep[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            if (lib().DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
                return failure(gif->Error);
            const int y = frame.Top + row;
            std::uint8_t bad = 0;
            if (y < screenHeight && visibleCount > 0) {
                bad = mapRow(line.data(), visibleCount, table,
                             rowAt(target, y) + visibleStart * kOutputBytesPerPixel);
                if (clippedAcross)
                    bad |= checkRow(line.data() + visibleCount, frame.Width - visibleCount, table);
            } else {
                bad = checkRow(line.data(), frame.Width, table);
            }
            if (bad) return notAPicture("GIF: colour index out of range");
        }
    }
    return success();
}

}  // namespace

DecodeResult decodeGif(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region) {
    std::vector<std::uint8_t> bytes;
    if (!readRest(source, bytes)) return notAPicture("GIF: the file cannot be read");
    WholeThenPart part(allocate, region);
    return part.finish(decodeGifBytes(bytes.data(), bytes.size(), part.allocator(), budget));
}

}  // namespace platform::posix::decode
