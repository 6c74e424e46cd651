// GIF through giflib: the first image only, drawn on a white canvas of the
// logical screen's size, of which only the part wanted is written; every
// line of the image is decoded and checked. giflib reports errors by return
// codes, so this is plain C++ throughout. The image's LZW codes are checked
// here as giflib reads them, before it decodes them: giflib turns a code past
// its table into made-up pixels without a word.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/formats.h>

namespace hueframe::runtime::posix::decode {

namespace {

constexpr int kMaxColours = 256;
constexpr std::uint8_t kBadEntry = 0xFF;  // marks an index past the colour map
constexpr std::size_t kGraphicsControlSize = 4;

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
// A frame's sides are 16-bit.
constexpr std::uint64_t kMostFrameWidth = 0xFFFF;

enum class LzwCheck { kPending, kSound, kBadCode, kEndsEarly };

// Follows the codes of an image's data as giflib decodes them, up to the
// code that completes `pixels`, and finds every code giflib would decode
// without a meaning: a code not yet in the table (other than the one about
// to be added, which LZW allows) or a first code after a clear that is no
// colour. Only the string lengths are kept, so no pixel is made. The data
// comes as it is read, a piece at a time; the verdict stays pending until
// it is known.
class LzwCodes {
public:
    LzwCodes(int minimumCodeSize, std::uint64_t pixels)
        : m_minimumCodeSize(minimumCodeSize), m_pixels(pixels) {
        if (m_minimumCodeSize > kMaxMinimumCodeSize) {
            m_verdict = LzwCheck::kBadCode;
            return;
        }
        m_clear = 1 << m_minimumCodeSize;
        reset();
    }

    LzwCheck verdict() const { return m_verdict; }

    // The next bytes of the data, from the sub-block sizes on.
    void feed(const std::uint8_t* bytes, std::size_t count) {
        m_in = bytes;
        m_inEnd = bytes + count;
        while (m_verdict == LzwCheck::kPending) {
            if (m_produced >= m_pixels) {
                m_verdict = LzwCheck::kSound;
                break;
            }
            int code = 0;
            if (!readCode(code)) break;
            step(code);
        }
        m_in = m_inEnd = nullptr;
    }

    // The data ended (or cannot be read further) before the verdict.
    void end() {
        if (m_verdict == LzwCheck::kPending) m_verdict = LzwCheck::kEndsEarly;
    }

private:
    void step(int code) {
        const int endOfData = m_clear + 1;
        // The slot this code fills: giflib counts one ahead for every code read.
        if (m_runningCode < kTableSize + 1 && ++m_runningCode > m_maxCode &&
            m_bits < kMaxCodeBits) {
            m_maxCode <<= 1;
            ++m_bits;
        }
        if (code == m_clear) {
            reset();
            return;
        }
        if (code == endOfData) {
            m_verdict = LzwCheck::kEndsEarly;
            return;
        }
        const int slot = m_runningCode - 2;
        int length = 1;
        if (code >= m_clear) {
            if (m_length[code] != 0) {
                length = m_length[code];
            } else if (m_last >= 0 && code == slot) {
                length = lengthOf(m_last) + 1;
            } else {
                m_verdict = LzwCheck::kBadCode;
                return;
            }
        }
        // The new string: the last one and one more pixel.
        if (m_last >= 0 && slot < kTableSize && m_length[slot] == 0)
            m_length[slot] = static_cast<std::uint16_t>(lengthOf(m_last) + 1);
        m_produced += static_cast<std::uint64_t>(length);
        m_last = code;
    }

    int lengthOf(int code) const { return code < m_clear ? 1 : m_length[code]; }

    void reset() {
        m_length.fill(0);
        m_bits = m_minimumCodeSize + 1;
        m_maxCode = 1 << m_bits;
        m_runningCode = m_clear + 2;
        m_last = -1;
    }

    // False when the bytes fed run out first (the bits so far are kept) or
    // at the data's end, which settles the verdict.
    bool readCode(int& code) {
        while (m_bitCount < m_bits) {
            if (m_in == m_inEnd) return false;
            if (m_blockLeft == 0) {
                m_blockLeft = *m_in++;
                if (m_blockLeft == 0) {  // the data's end
                    m_verdict = LzwCheck::kEndsEarly;
                    return false;
                }
                continue;
            }
            m_buffer |= static_cast<std::uint32_t>(*m_in++) << m_bitCount;
            m_bitCount += 8;
            --m_blockLeft;
        }
        code = static_cast<int>(m_buffer & ((1u << m_bits) - 1));
        m_buffer >>= m_bits;
        m_bitCount -= m_bits;
        return true;
    }

    int m_minimumCodeSize;
    std::uint64_t m_pixels;
    LzwCheck m_verdict = LzwCheck::kPending;
    const std::uint8_t* m_in = nullptr;
    const std::uint8_t* m_inEnd = nullptr;
    int m_clear = 0;
    std::uint64_t m_produced = 0;
    int m_last = -1;
    std::size_t m_blockLeft = 0;
    std::uint32_t m_buffer = 0;
    int m_bitCount = 0;
    int m_bits = 0;
    int m_maxCode = 0;
    int m_runningCode = 0;
    // The length of each code's string; 0 for a code not yet in the table.
    std::array<std::uint16_t, kTableSize> m_length{};
};

// giflib's reads, from the source; once the image's data begins, they are
// shown to its code checker too.
struct SourceReader {
    ByteSource* source = nullptr;
    LzwCodes* codes = nullptr;
    std::uint8_t lastByte = 0;
    std::uint64_t bytesRead = 0;
};

int onRead(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<SourceReader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n = reader->source->read(out, static_cast<std::size_t>(length));
    if (n > 0) reader->lastByte = out[n - 1];
    reader->bytesRead += n;
    if (reader->codes) {
        reader->codes->feed(out, n);
        // giflib never gets to decode a code without a meaning.
        if (reader->codes->verdict() == LzwCheck::kBadCode) return 0;
    }
    return static_cast<int>(n);
}

// The checker's verdict on the rest of the image's data, read on from where
// giflib stopped.
LzwCheck finishCheck(ByteSource& source, LzwCodes& codes) {
    while (codes.verdict() == LzwCheck::kPending) {
        const std::span<const std::uint8_t> bytes = source.next();
        if (bytes.empty()) {
            codes.end();
            break;
        }
        codes.feed(bytes.data(), bytes.size());
    }
    return codes.verdict();
}

class GifFile {
public:
    explicit GifFile(GifFileType* gif) : m_gif(gif) {}
    ~GifFile() {
        int ignored = 0;
        if (m_gif) DGifCloseFile(m_gif, &ignored);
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
bool screenDescriptorComplete(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    constexpr std::size_t kDescriptorEnd = 13;  // signature 6, screen descriptor 7
    constexpr std::size_t kPackedAt = 10;
    constexpr std::uint8_t kHasGlobalMap = 0x80;
    constexpr std::uint8_t kMapSizeBits = 0x07;
    if (head.size() < kDescriptorEnd) return false;
    if ((head[kPackedAt] & kHasGlobalMap) == 0) return true;
    return fileSize >= kDescriptorEnd + std::uint64_t{3} *
                                            (std::uint64_t{2} << (head[kPackedAt] & kMapSizeBits));
}
constexpr std::size_t kScreenDescriptorEnd = 13;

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
            const char* text = GifErrorString(code);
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

// One extension record, read to its end; a graphics control extension's
// transparent index is kept.
DecodeResult readExtension(GifFileType* gif, int& transparentIndex) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failure(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == kGraphicsControlSize) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(kGraphicsControlSize, block + 1, &control) == GIF_OK)
            transparentIndex = control.TransparentColor;
    }
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failure(gif->Error);
    return success();
}

// Records one by one up to the first image's descriptor; only its graphics
// control extension (the last one before it) matters.
DecodeResult walkToImage(GifFileType* gif, int& transparentIndex) {
    transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return failure(gif->Error);
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                HUEFRAME_RETURN_IF_FAILED(readExtension(gif, transparentIndex));
                break;
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif) == GIF_ERROR) return failure(gif->Error);
                return success();
            case TERMINATE_RECORD_TYPE:
                return notAPicture("GIF: no image");
            default:
                return notAPicture("GIF: corrupt data");
        }
    }
}

const ColorMapObject* colourMapOf(const GifFileType& gif) {
    return gif.Image.ColorMap ? gif.Image.ColorMap : gif.SColorMap;
}

// The screen, before any record is read: a size we accept and the memory
// for the part of it wanted.
DecodeResult checkScreen(const GifFileType& gif, const MemoryBudget& budget, Region region,
                         std::uint64_t fileSize) {
    const int screenWidth = gif.SWidth;
    const int screenHeight = gif.SHeight;
    HUEFRAME_RETURN_IF_FAILED(checkSize(static_cast<std::uint64_t>(std::max(screenWidth, 0)),
                                        static_cast<std::uint64_t>(std::max(screenHeight, 0)),
                                        region));
    // The whole screen is white before the frame goes on it, so a tiny file
    // with a huge screen stands for as much as a huge frame would.
    HUEFRAME_RETURN_IF_FAILED(checkWork("GIF", static_cast<std::uint64_t>(screenWidth),
                                        static_cast<std::uint64_t>(screenHeight), fileSize));
    const PartSize part = partOf(region, screenWidth, screenHeight);
    // Besides the part, one line of the frame, as wide as GIF allows.
    HUEFRAME_RETURN_IF_FAILED(checkMemory(budget, static_cast<std::uint64_t>(screenWidth),
                                          static_cast<std::uint64_t>(screenHeight), part,
                                          kOutputBytesPerPixel, kMostFrameWidth));
    return success();
}

// The first image, once its descriptor is read: a colour map, a place on the
// screen and a size worth decoding.
DecodeResult checkFrame(const GifFileType& gif, Region region, std::uint64_t fileSize) {
    const GifImageDesc& frame = gif.Image;
    const ColorMapObject* map = colourMapOf(gif);
    if (!map || !map->Colors) return notAPicture("GIF: no colour map");
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return notAPicture("GIF: bad frame");
    // Every row of the frame is decoded, seen or not; a frame far larger than
    // any picture we accept would only cost time.
    HUEFRAME_RETURN_IF_FAILED(checkSize(static_cast<std::uint64_t>(frame.Width),
                                        static_cast<std::uint64_t>(frame.Height), region));
    HUEFRAME_RETURN_IF_FAILED(checkWork("GIF", static_cast<std::uint64_t>(frame.Width),
                                        static_cast<std::uint64_t>(frame.Height), fileSize));
    return success();
}

// The image's data under the code checker's eye, from the byte after the
// minimum code size on. A failure while the data is decoded is told as the
// codes tell it, when they are at fault: the checker reads on to its verdict.
class CheckedData {
public:
    CheckedData(SourceReader& reader, std::uint64_t pixels)
        : m_reader(reader), m_codes(reader.lastByte, pixels) {
        m_reader.codes = &m_codes;
    }
    ~CheckedData() { m_reader.codes = nullptr; }
    CheckedData(const CheckedData&) = delete;
    CheckedData& operator=(const CheckedData&) = delete;

    // Whether the codes read so far hold no fault.
    bool soundSoFar() const {
        return m_codes.verdict() == LzwCheck::kPending || m_codes.verdict() == LzwCheck::kSound;
    }

    DecodeResult refuse(DecodeResult failed) {
        m_reader.codes = nullptr;
        switch (finishCheck(*m_reader.source, m_codes)) {
            case LzwCheck::kBadCode:
                return notAPicture("GIF: corrupt image data");
            case LzwCheck::kEndsEarly:
                return notAPicture("GIF: premature end of data");
            default:
                return failed;
        }
    }

private:
    SourceReader& m_reader;
    LzwCodes m_codes;
};

// Where the frame goes: the part's rows, white until the frame is drawn.
struct Canvas {
    PartSize part;
    // The frame's columns drawn: those on the screen and in the part.
    int drawn = 0;
    RasterTarget target;
};

// One decoded line of the frame, its row `row`, onto the canvas; non-zero
// when an index lies past the colour map.
std::uint8_t drawLine(const GifPixelType* line, const GifImageDesc& frame, int row,
                      const Canvas& canvas, const ColourTable& table) {
    const int y = frame.Top + row;
    if (y >= canvas.part.height || canvas.drawn <= 0) return checkRow(line, frame.Width, table);
    std::uint8_t bad = mapRow(line, canvas.drawn, table,
                              rowAt(canvas.target, y) + frame.Left * kOutputBytesPerPixel);
    if (canvas.drawn < frame.Width)
        bad |= checkRow(line + canvas.drawn, frame.Width - canvas.drawn, table);
    return bad;
}

// Decodes every line of the frame, pass by pass, and draws what the part
// shows of it.
DecodeResult drawFrame(GifFileType* gif, CheckedData& data, const ColourTable& table,
                       const RasterAllocator& allocate, Canvas& canvas) {
    const GifImageDesc& frame = gif->Image;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    const int passes = frame.Interlace ? kInterlacePasses : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kInterlaceStart[pass] : 0;
        const int step = frame.Interlace ? kInterlaceStep[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
                return data.refuse(failure(gif->Error));
            // The part is taken once the first data is in: a file whose codes
            // fail in it, as a small damaged one's do, is refused first.
            if (!canvas.target.top) {
                if (!data.soundSoFar()) return data.refuse(success());
                HUEFRAME_RETURN_IF_FAILED(
                    acquireRaster(allocate, canvas.part, kOutputBytesPerPixel, canvas.target));
                for (int y = 0; y < canvas.part.height; ++y)
                    fillWhite(rowAt(canvas.target, y), canvas.part.width);
            }
            if (drawLine(line.data(), frame, row, canvas, table))
                return data.refuse(notAPicture("GIF: colour index out of range"));
        }
    }
    return data.refuse(success());
}

}  // namespace

DecodeResult decodeGif(ByteSource& source, const RasterAllocator& allocate,
                       const MemoryBudget& budget, Region region) {
    // Asked before giflib reads: the source shows its first bytes only until then.
    const bool descriptorComplete =
        screenDescriptorComplete(source.peek(kScreenDescriptorEnd), source.size());
    SourceReader reader{&source};
    int openError = 0;
    GifFile file(DGifOpen(&reader, onRead, &openError));
    GifFileType* gif = file.get();
    if (!gif)
        return failure(openError == D_GIF_ERR_NO_SCRN_DSCR && descriptorComplete
                           ? D_GIF_ERR_NOT_ENOUGH_MEM
                           : openError);
    HUEFRAME_RETURN_IF_FAILED(checkScreen(*gif, budget, region, source.size()));

    int transparentIndex = NO_TRANSPARENT_COLOR;
    HUEFRAME_RETURN_IF_FAILED(walkToImage(gif, transparentIndex));
    HUEFRAME_RETURN_IF_FAILED(checkFrame(*gif, region, source.size()));
    const GifImageDesc& frame = gif->Image;
    const ColourTable table = makeTable(*colourMapOf(*gif), transparentIndex);

    // giflib has read the image's minimum code size, the byte before its
    // data; from here on the checker sees every byte giflib reads.
    if (reader.bytesRead == 0) return notAPicture("GIF: corrupt data");
    CheckedData data(
        reader, static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height));
    Canvas canvas;
    canvas.part = partOf(region, gif->SWidth, gif->SHeight);
    const int drawnEnd = std::min({frame.Left + frame.Width, gif->SWidth, canvas.part.width});
    canvas.drawn = std::max(0, drawnEnd - frame.Left);
    return drawFrame(gif, data, table, allocate, canvas);
}

}  // namespace hueframe::runtime::posix::decode
