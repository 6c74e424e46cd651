// A JPEG's top-left part decoded alone is the whole picture's top-left part,
// bit for bit, in every coding and at every alignment of the part's edges to
// the picture's iMCU grid; and damage below or right of the part, which the
// part's pixels never show, still fails the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/decoding.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using namespace runtime::posix;

// What a run shows of a picture: its canvas.
constexpr Region kCanvas{629, 561};

// Every coding, the four-colour ones too.
const std::vector<JpegCoding>& codings() {
    static const std::vector<JpegCoding> list = [] {
        std::vector<JpegCoding> all = fixtures::jpegCodings();
        const std::vector<JpegCoding>& fourColour = fixtures::fourColourJpegCodings();
        all.insert(all.end(), fourColour.begin(), fourColour.end());
        return all;
    }();
    return list;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Decodes the whole picture and the part; empty when the part is the whole
// picture's top-left corner, where they differ otherwise.
std::string partDifference(const Bytes& jpeg, Region region) {
    const Rgb whole = fixtures::decodeOk(jpeg);
    const fixtures::Decoded part = fixtures::decode(jpeg, true, {}, region);
    const Rgb pixels = fixtures::pixelsOf(part);
    return fixtures::firstDifference(fixtures::topLeft(whole, region.width, region.height), pixels);
}

class JpegPart : public testing::TestWithParam<JpegCoding> {};

// Widths from a little below the canvas's to past it by more than the widest
// iMCU and heights likewise, one pixel apart, so that the part's right and
// bottom edges meet the grid at every offset, and the picture ends inside the
// part, at its edge and one iMCU or more beyond it.
std::vector<int> sidesAround(int side, int below, int above) {
    std::vector<int> sides = {side - 2 * below, side - below};
    for (int s = side - 8; s <= side + above; ++s) sides.push_back(s);
    return sides;
}

TEST_P(JpegPart, IsTheWholePicturesTopLeftAtEveryAlignment) {
    const JpegOptions& o = GetParam().options;
    for (const int width : sidesAround(kCanvas.width, 13, 35)) {
        SCOPED_TRACE(sizeText(width, 577));
        const Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(width, 577, 7), o);
        ASSERT_EQ(partDifference(jpeg, kCanvas), "");
    }
    for (const int height : sidesAround(kCanvas.height, 9, 19)) {
        SCOPED_TRACE(sizeText(659, height));
        const Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(659, height, 8), o);
        ASSERT_EQ(partDifference(jpeg, kCanvas), "");
    }
}

// Parts of every size at a corner of a small picture: one pixel, one row,
// one column, and parts ending on and off the grid.
TEST_P(JpegPart, OfAnySizeIsTheWholePicturesTopLeft) {
    const Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(75, 53, 9), GetParam().options);
    for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 74, 75})
        for (int height : {1, 2, 8, 9, 16, 17, 30, 52, 53}) {
            SCOPED_TRACE(sizeText(width, height));
            ASSERT_EQ(partDifference(jpeg, {width, height}), "");
        }
}

INSTANTIATE_TEST_SUITE_P(Codings, JpegPart, testing::ValuesIn(codings()),
                         [](const testing::TestParamInfo<JpegCoding>& param) {
                             std::string name;
                             for (const char c : std::string(param.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// ---------------------------------------------------------------------------
// Damage the part does not show

bool isSos(std::uint8_t m) { return m == kJpegSos; }
bool isEoi(std::uint8_t m) { return m == kJpegEoi; }
bool isRst(std::uint8_t m) { return m >= kJpegRst0 && m <= kJpegRst7; }

// The entropy data of the last scan: from its SOS header's end to the EOI.
struct ScanData {
    std::size_t begin;
    std::size_t end;
};
ScanData lastScan(const Bytes& jpeg) {
    const std::size_t sos = jpegMarkersAt(jpeg, isSos).back();
    const std::size_t length = big16(jpeg, sos + kJpegLengthAt);
    return {sos + 2 + length, jpegMarkersAt(jpeg, isEoi).back()};
}

// Bytes of all one bits (0xFF stuffed with 0x00): no code of a table that
// leaves the all-ones code unused, as the standard tables and libjpeg's own
// do.
Bytes withOnes(const Bytes& jpeg, std::size_t at, std::size_t count) {
    Bytes out = jpeg;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        out.at(at + i) = kJpegMarker;
        out.at(at + i + 1) = 0x00;
    }
    return out;
}

Bytes erased(const Bytes& jpeg, std::size_t at, std::size_t count) {
    Bytes out = jpeg;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(at + count));
    return out;
}

struct Damage {
    const char* name;
    JpegOptions options;
    Bytes (*apply)(const Bytes& jpeg);
};

// A picture larger than the canvas every way, so that its last rows and
// the right end of every row lie outside the part.
constexpr int kDamagedWidth = 1000;
constexpr int kDamagedHeight = 800;

const std::vector<Damage>& damages() {
    static const JpegOptions progressive = jpegOptions([](JpegOptions& o) {
        o.progressive = true;
        o.subsample420 = true;
    });
    static const JpegOptions arithmetic = jpegOptions([](JpegOptions& o) {
        o.arithmetic = true;
        o.subsample420 = true;
    });
    static const JpegOptions restarts = jpegOptions([](JpegOptions& o) {
        o.restartInterval = 1;
        o.subsample420 = true;
    });
    static const JpegOptions subsampled =
        jpegOptions([](JpegOptions& o) { o.subsample420 = true; });
    static const std::vector<Damage> list = {
        {"the end marker missing", subsampled,
         [](const Bytes& j) { return truncated(j, j.size() - 2); }},
        {"the end marker missing, progressive", progressive,
         [](const Bytes& j) { return truncated(j, j.size() - 2); }},
        {"the end marker missing, arithmetic", arithmetic,
         [](const Bytes& j) { return truncated(j, j.size() - 2); }},
        {"cut in the last rows", subsampled,
         [](const Bytes& j) { return truncated(j, lastScan(j).end - 300); }},
        {"cut in the last scan, progressive", progressive,
         [](const Bytes& j) {
             const ScanData s = lastScan(j);
             return truncated(j, (s.begin + s.end) / 2);
         }},
        // (Arithmetic data that runs into a marker reads as zeros, as the
        // format allows: only a cut before the marker is damage.)
        {"cut in the last rows, arithmetic", arithmetic,
         [](const Bytes& j) { return truncated(j, lastScan(j).end - 300); }},
        {"the last rows' data missing before the end marker", subsampled,
         [](const Bytes& j) { return erased(j, lastScan(j).end - 300, 300); }},
        {"the last scan's data short before the end marker, progressive", progressive,
         [](const Bytes& j) { return erased(j, lastScan(j).end - 50, 50); }},
        {"bad codes in the last rows", subsampled,
         [](const Bytes& j) { return withOnes(j, lastScan(j).end - 200, 40); }},
        {"bad codes in the last scan, progressive", progressive,
         [](const Bytes& j) { return withOnes(j, lastScan(j).end - 200, 40); }},
        {"stray bytes just before the end marker", subsampled,
         [](const Bytes& j) {
             Bytes d = j;
             d.insert(d.end() - 2, 64, 0x5A);
             return d;
         }},
        {"bad codes at the right end of a row inside the part's rows", restarts,
         [](const Bytes& j) {
             // Row 10's data ends at the 10th restart marker; its last
             // bytes hold its rightmost blocks, far right of the part.
             return withOnes(j, jpegMarkersAt(j, isRst).at(9) - 20, 16);
         }},
        {"a restart marker out of turn below the part", restarts,
         [](const Bytes& j) {
             const std::vector<std::size_t> rst = jpegMarkersAt(j, isRst);
             Bytes d = j;
             std::uint8_t& number = d[rst.at(rst.size() - 3) + 1];
             number = static_cast<std::uint8_t>(kJpegRst0 + ((number - kJpegRst0 + 3) & 7));
             return d;
         }},
    };
    return list;
}

TEST(JpegPartDamage, DamageBelowOrRightOfThePartStillFailsThePicture) {
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        const Bytes sound = fixtures::encodeJpeg(
            fixtures::gradient(kDamagedWidth, kDamagedHeight, 11), damage.options);
        ASSERT_EQ(partDifference(sound, kCanvas), "");
        const Bytes damaged = damage.apply(sound);
        // The whole picture's decode tells that the damage is real.
        const fixtures::Decoded whole = fixtures::decode(damaged);
        ASSERT_EQ(whole.result.status, DecodeStatus::kNotAPicture) << "not damage after all";
        const fixtures::Decoded part = fixtures::decode(damaged, false, {}, kCanvas);
        EXPECT_EQ(part.result.status, DecodeStatus::kNotAPicture) << part.result.message;
        EXPECT_EQ(part.result.message, whole.result.message);
        if (part.raster) {
            EXPECT_TRUE(part.raster->guardsIntact());
        }
    }
}

}  // namespace
