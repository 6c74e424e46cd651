// Fixtures of the encoder tests: pictures and the BMP files that carry them,
// written byte by byte from the published layouts; how far a JPEG that
// libjpeg reads (readJpeg) is from the picture; folder listings; running a
// call in a child process under resource limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>  // the colour spaces a JPEG declares
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Kestojpg.h"
#include "base/bmp_layout.h"
#include "tests/support/bmp_forms.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace fixtures {

// The documented return codes of KestoBmpToJpg.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBadArguments = 1;
inline constexpr int32_t kCannotReadInput = 2;
inline constexpr int32_t kUnsupportedBmp = 3;
inline constexpr int32_t kTooLarge = 4;
inline constexpr int32_t kCannotCreateOutput = 5;
inline constexpr int32_t kWriteFailed = 6;
inline constexpr int32_t kCannotReplaceOutput = 7;
inline constexpr int32_t kOutOfMemory = 9;

inline constexpr int32_t kFlagProgressive = 1;

// Largest channel difference allowed after a round trip at quality 100,
// 4:4:4. The tables are all ones there, so only libjpeg's own rounding is
// left (the integer DCT both ways, YCbCr held in 8 bits): a few steps, where
// a swapped channel or a flipped row is off by far more.
inline constexpr int kColourTolerance = 4;
// Greyscale skips the colour conversion: only the DCT's rounding is left.
inline constexpr int kGreyTolerance = 1;

// An RGB picture, rows top-down, 3 bytes per pixel: red, green, blue.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Picture(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
    uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Smooth ramps running in different directions per channel, so that a
// swapped channel or a flipped row order shows as a large difference, with a
// little texture so neighbouring pixels differ.
inline Picture colourPicture(int width, int height) {
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.at(x, y);
            const int texture = ((x * 7 + y * 13) % 5) - 2;
            p[0] = static_cast<uint8_t>(20 + 200 * x / (width > 1 ? width - 1 : 1) + texture);
            p[1] = static_cast<uint8_t>(230 - 200 * y / (height > 1 ? height - 1 : 1) - texture);
            p[2] = static_cast<uint8_t>(60 + 120 * ((x + y) % 11) / 10);
        }
    return picture;
}

// Values from 0 to 255 with R = G = B.
inline Picture greyPicture(int width, int height) {
    Picture picture(width, height);
    const int64_t cells = int64_t{width} * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int64_t index = int64_t{y} * width + x;
            const auto value = static_cast<uint8_t>(cells > 1 ? index * 255 / (cells - 1) : 128);
            uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = value;
        }
    return picture;
}

// Noise-like content that compresses badly: large JPEG files.
inline Picture noisyPicture(int width, int height) {
    Picture picture(width, height);
    uint32_t state = 12345;
    for (auto& value : picture.rgb) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<uint8_t>(state >> 24);
    }
    return picture;
}

// The BMP layout (base/bmp_layout.h), and what the encoder's inputs carry
// beyond what the program reads: the resolution, the alpha mask and colour
// space of the longer headers, the compressions it must refuse.
namespace bmp {
using namespace hueframe::base::bmp;
inline constexpr size_t kXPelsPerMeterAt = 38;  // 32-bit
inline constexpr size_t kYPelsPerMeterAt = 42;  // 32-bit
inline constexpr size_t kRedMaskAt = kMasksAt;
inline constexpr size_t kGreenMaskAt = kMasksAt + kMaskSize;
inline constexpr size_t kBlueMaskAt = kMasksAt + 2 * kMaskSize;
inline constexpr size_t kAlphaMaskAt = kMasksAt + 3 * kMaskSize;
inline constexpr size_t kColourSpaceAt = 70;  // 32-bit, in the V4 header on
inline constexpr uint32_t kJpeg = 4;
inline constexpr uint32_t kPng = 5;
inline constexpr uint32_t kAlphaBitfields = 6;
inline constexpr uint32_t kRgb888AlphaMask = 0xFF000000;
inline constexpr uint32_t kSrgb = 0x73524742;  // 'sRGB'
inline constexpr uint32_t kPixelsPerMeter = 2835;
}  // namespace bmp

// How a picture is laid out in a BMP file.
struct BmpLayout {
    int bitsPerPixel = 24;  // 24 or 32
    bool topDown = false;
    uint32_t infoHeaderSize = 40;   // 40, 52, 56, 108 or 124
    bool bitfields = false;         // BI_BITFIELDS with the standard masks; 32-bit only
    uint32_t gap = 0;               // bytes between the headers and the pixels
    bool junkInUnusedByte = false;  // 32-bit: fill the 4th byte with changing values
    bool omitLastRowPadding = false;
};

// The shared BMP writer's file of the picture, with what the layout adds:
// the resolution, the colour space, the gap and junk where no reader should
// look.
inline Bytes makeBmp(const Picture& picture, const BmpLayout& layout = {}) {
    const size_t bytesPerPixel = static_cast<size_t>(layout.bitsPerPixel) / 8;
    const size_t rowBytes = static_cast<size_t>(picture.width) * bytesPerPixel;
    const size_t stride = (rowBytes + 3) / 4 * 4;

    BmpForm form;
    form.width = picture.width;
    form.height = picture.height;
    form.topDown = layout.topDown;
    form.bitsPerPixel = layout.bitsPerPixel;
    form.compression = layout.bitfields ? bmp::kBitfields : bmp::kRgb;
    form.headerSize = static_cast<int>(layout.infoHeaderSize);
    const uint32_t masks[] = {bmp::kRgb888RedMask, bmp::kRgb888GreenMask, bmp::kRgb888BlueMask,
                              bmp::kRgb888AlphaMask};
    std::copy(std::begin(masks), std::end(masks), form.masks);
    form.pixelData.assign(stride * picture.height, 0);
    for (int y = 0; y < picture.height; ++y) {
        const int fileRow = layout.topDown ? y : picture.height - 1 - y;
        uint8_t* row = &form.pixelData[static_cast<size_t>(fileRow) * stride];
        uint8_t* out = row;
        for (int x = 0; x < picture.width; ++x, out += bytesPerPixel) {
            const uint8_t* in = picture.at(x, y);
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (bytesPerPixel == 4)
                out[3] = layout.junkInUnusedByte ? static_cast<uint8_t>(x * 31 + y * 17 + 1) : 0;
        }
        std::fill(row + rowBytes, row + stride, 0xEE);  // row padding is junk too
    }
    if (layout.omitLastRowPadding)
        form.pixelData.resize(form.pixelData.size() - (stride - rowBytes));

    Bytes file = encodeBmpForm(form);
    putLittle32(file, bmp::kImageSizeAt, static_cast<uint32_t>(stride * picture.height));
    putLittle32(file, bmp::kXPelsPerMeterAt, bmp::kPixelsPerMeter);
    putLittle32(file, bmp::kYPelsPerMeterAt, bmp::kPixelsPerMeter);
    if (layout.infoHeaderSize >= bmp::kV4HeaderSize)
        putLittle32(file, bmp::kColourSpaceAt, bmp::kSrgb);
    if (layout.gap > 0) {
        const uint32_t offBits = little32(file, bmp::kPixelOffsetAt);
        file.insert(file.begin() + offBits, layout.gap, 0xCC);
        putLittle32(file, bmp::kPixelOffsetAt, offBits + layout.gap);
        putLittle32(file, bmp::kFileSizeAt, static_cast<uint32_t>(file.size()));
        // A gap of whole colour entries is declared as a colour table, the
        // way a writer that puts one entry after the header does.
        if (layout.gap % 4 == 0) putLittle32(file, bmp::kColoursUsedAt, layout.gap / 4);
    }
    return file;
}

// The markers of a JPEG up to its first scan, walked segment by segment.
inline std::vector<int> markersBeforeScan(const Bytes& jpeg) {
    constexpr int kSoi = 0xD8;
    std::vector<int> markers;
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != kSoi) return markers;
    markers.push_back(kSoi);
    for (const fixtures::JpegSegment& s : fixtures::jpegSegments(jpeg)) markers.push_back(s.marker);
    return markers;
}

// Largest difference of any channel between a decoded colour JPEG and a picture.
inline int maxColourDifference(const JpegContents& decoded, const Picture& picture) {
    if (decoded.components != 3 || decoded.width != picture.width ||
        decoded.height != picture.height || decoded.samples.size() != picture.rgb.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int{decoded.samples[i]} - int{picture.rgb[i]}));
    return worst;
}

// Largest difference between a decoded greyscale JPEG and a grey picture.
inline int maxGreyDifference(const JpegContents& decoded, const Picture& picture) {
    if (decoded.components != 1 || decoded.width != picture.width ||
        decoded.height != picture.height || decoded.samples.size() * 3 != picture.rgb.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < decoded.samples.size(); ++i)
        worst = std::max(worst, std::abs(int{decoded.samples[i]} - int{picture.rgb[i * 3]}));
    return worst;
}

// Every name in a folder, hidden ones included.
inline std::set<std::string> folderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline int32_t encode(const std::filesystem::path& bmp, const std::filesystem::path& jpg,
                      int32_t quality = 100, int32_t flags = 0) {
    return KestoBmpToJpg(bmp.c_str(), jpg.c_str(), quality, flags);
}

// A BMP written to a scratch folder, encoded, and the JPEG read back.
struct Encoded {
    int32_t code = -1;
    Bytes jpeg;
};

inline Encoded encodeBytes(const Bytes& bmp, int32_t quality = 100, int32_t flags = 0) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "in.bmp", bmp);
    Encoded result;
    result.code = encode(dir.path() / "in.bmp", dir.path() / "out.jpg", quality, flags);
    if (result.code == kOk) result.jpeg = fixtures::readFile(dir.path() / "out.jpg");
    return result;
}

// A folder holding in.bmp and an earlier out.jpg, for checking that a
// failed call leaves it exactly as it was.
class OutputFolder {
public:
    OutputFolder() { fixtures::writeFile(output(), earlier()); }
    explicit OutputFolder(const Bytes& bmp) : OutputFolder() { fixtures::writeFile(input(), bmp); }

    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path input() const { return m_dir.path() / "in.bmp"; }
    std::filesystem::path output() const { return m_dir.path() / "out.jpg"; }
    static Bytes earlier() { return {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'}; }

    // Call before the encoder runs.
    void snapshot() { m_before = folderEntries(path()); }

    // No name added or removed (so no temporary file left) and the earlier
    // output byte for byte.
    void expectUntouched() const {
        EXPECT_EQ(folderEntries(path()), m_before);
        EXPECT_EQ(fixtures::readFile(output()), earlier());
    }

private:
    fixtures::TempDir m_dir;
    std::set<std::string> m_before;
};

// Encodes bmp over an earlier output; on failure checks the folder is untouched.
inline int32_t encodeOverEarlier(const Bytes& bmp, int32_t quality = 100, int32_t flags = 0) {
    OutputFolder folder(bmp);
    folder.snapshot();
    const int32_t code = encode(folder.input(), folder.output(), quality, flags);
    if (code != kOk) folder.expectUntouched();
    return code;
}

struct ChildOutcome {
    bool exited = false;  // false: killed by a signal, or timed out
    bool timedOut = false;
    int code = -1;  // the child's exit status when exited
};

// Runs work in a forked child (so resource limits and a hang stay there) and
// reports its result, which must fit an exit status. A child still running at
// the deadline is killed: that is a failure of the test, not a measurement.
inline ChildOutcome runInChild(const std::function<int()>& work, int deadlineSeconds = 60) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) _exit(work() & 0xFF);
    ChildOutcome outcome;
    const timespec pause{0, 10 * 1000 * 1000};
    for (long waited = 0; waited < deadlineSeconds * 100L; ++waited) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            outcome.exited = WIFEXITED(status);
            if (outcome.exited) outcome.code = WEXITSTATUS(status);
            return outcome;
        }
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.timedOut = true;
    return outcome;
}

}  // namespace fixtures
