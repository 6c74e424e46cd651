// JPEG decoding: every variant the fixtures make, checked against what
// libjpeg itself decodes; CMYK against the Adobe rules; and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include <hueframe/runtime/posix/decode/formats.h>
#include "tests/support/bytes.h"
#include "tests/support/decoding.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"
#include "tests/support/plain_pictures.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace fixtures;
using runtime::posix::DecodeStatus;

// ---------------------------------------------------------------------------
// Byte-level surgery

// Offset of the 16 code-length counts within a DHT segment.
constexpr std::size_t kOffDhtCounts = 5;

bool isDht(std::uint8_t m) { return m == kJpegDht; }
bool isDqt(std::uint8_t m) { return m == kJpegDqt; }
bool isSos(std::uint8_t m) { return m == kJpegSos; }
bool isApp14(std::uint8_t m) { return m == kJpegApp14; }

Bytes inserted(const Bytes& bytes, std::size_t at, const Bytes& what) {
    Bytes out = bytes;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
    return out;
}

// ---------------------------------------------------------------------------

struct Size {
    int width;
    int height;
};
// Single pixels, single rows and columns, and sizes that end mid-block and
// mid-MCU.
constexpr Size kSizes[] = {{1, 1}, {1, 17}, {17, 1}, {7, 5}, {33, 19}, {64, 48}};

TEST(DecodeJpeg, EveryVariantDecodesAsLibjpegDoesAtOddSizes) {
    bool bottomUp = false;
    for (const fixtures::JpegCoding& v : fixtures::jpegCodings()) {
        for (const Size& s : kSizes) {
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(s.width) + " x " +
                         std::to_string(s.height));
            const Rgb source = fixtures::gradient(s.width, s.height, 3);
            const Bytes jpeg = fixtures::encodeJpeg(source, v.options);
            const Rgb expected = fixtures::decodeJpeg(jpeg);
            bottomUp = !bottomUp;
            const Rgb actual = decodeOk(jpeg, bottomUp);
            EXPECT_EQ(fixtures::firstDifference(expected, actual), "");
        }
    }
}

TEST(DecodeJpeg, ColourDecodesNearTheSource) {
    // libjpeg as its own oracle cannot catch a channel order mix-up in both
    // directions; the source picture can.
    const Rgb source = fixtures::gradient(40, 24, 5);
    const Rgb actual = decodeOk(fixtures::encodeJpeg(source, {}));
    ASSERT_EQ(actual.width, source.width);
    EXPECT_LT(fixtures::meanDifference(source, actual), 3.0);
}

// ---------------------------------------------------------------------------
// CMYK and YCCK

// Ink as the fixtures compute it from RGB: full black generation.
struct Ink {
    double c[3];
    double k;
};
Ink inkOf(const std::uint8_t* rgb) {
    const double most = std::max({rgb[0], rgb[1], rgb[2]});
    Ink ink{};
    ink.k = 255.0 - most;
    for (int i = 0; i < 3; ++i) ink.c[i] = most > 0 ? 255.0 * (most - rgb[i]) / most : 0.0;
    return ink;
}

// The colour the stored samples stand for: Adobe files store 255 - ink.
Rgb fromStoredCmyk(const fixtures::JpegCmyk& raw, bool inverted) {
    Rgb picture(raw.width, raw.height);
    for (std::size_t i = 0; i < picture.pixels.size() / 3; ++i) {
        const std::uint8_t* s = &raw.samples[i * 4];
        for (int c = 0; c < 3; ++c) {
            const double colour = inverted ? s[c] * static_cast<double>(s[3]) / 255.0
                                           : (255.0 - s[c]) * (255.0 - s[3]) / 255.0;
            picture.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::lround(colour));
        }
    }
    return picture;
}

struct CmykCase {
    const char* name;
    JpegOptions::Cmyk kind;
    bool adobeMarker;
};
constexpr CmykCase kCmykCases[] = {
    {"CMYK with the Adobe marker", JpegOptions::Cmyk::kCmyk, true},
    {"CMYK without the marker", JpegOptions::Cmyk::kCmyk, false},
    {"YCCK", JpegOptions::Cmyk::kYcck, true},
};

TEST(DecodeJpeg, CmykAndYcckFollowTheAdobeMarker) {
    for (const CmykCase& c : kCmykCases) {
        for (const Size& s : {Size{1, 1}, Size{7, 5}, Size{33, 19}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.width) + " x " +
                         std::to_string(s.height));
            const Rgb source = fixtures::gradient(s.width, s.height, 7);
            JpegOptions o;
            o.quality = 100;
            o.cmyk = c.kind;
            o.adobeMarker = c.adobeMarker;
            const Bytes jpeg = fixtures::encodeJpeg(source, o);
            const fixtures::JpegCmyk raw = fixtures::decodeJpegCmyk(jpeg);
            ASSERT_EQ(raw.adobeMarker, c.adobeMarker);

            const Rgb actual = decodeOk(jpeg);
            // Exactly the rule applied to what libjpeg decoded...
            EXPECT_EQ(fixtures::firstDifference(fromStoredCmyk(raw, c.adobeMarker), actual), "");
            // ...which gives back the source, up to the loss of the format.
            EXPECT_EQ(fixtures::firstDifference(source, actual, 16), "");
            EXPECT_LT(fixtures::meanDifference(source, actual), 2.5);
        }
    }
}

TEST(DecodeJpeg, InvertedCmykWithoutItsMarkerIsReadAsPlainInk) {
    // The same stored samples read by the other rule: without the marker the
    // inverted values count as ink, so the colour becomes ink x black / 255
    // of the source's own ink, far from the source.
    const Rgb source = fixtures::gradient(24, 16, 9);
    JpegOptions o;
    o.quality = 100;
    o.cmyk = JpegOptions::Cmyk::kCmyk;
    o.adobeMarker = true;
    const Bytes stripped = fixtures::withoutJpegSegments(fixtures::encodeJpeg(source, o), isApp14);
    ASSERT_FALSE(fixtures::decodeJpegCmyk(stripped).adobeMarker);

    Rgb expected(source.width, source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const Ink ink = inkOf(source.at(x, y));
            for (int c = 0; c < 3; ++c)
                expected.at(x, y)[c] =
                    static_cast<std::uint8_t>(std::lround(ink.c[c] * ink.k / 255));
        }
    }
    const Rgb actual = decodeOk(stripped);
    EXPECT_EQ(fixtures::firstDifference(expected, actual, 16), "");
    EXPECT_LT(fixtures::meanDifference(expected, actual), 2.5);
    EXPECT_GT(fixtures::meanDifference(source, actual), 60.0);
}

// ---------------------------------------------------------------------------
// Malformed files

std::vector<Malformed> malformedFiles() {
    const Bytes base = fixtures::encodeJpeg(fixtures::gradient(16, 8, 2), {});
    const JpegSegment dht = fixtures::findJpegSegment(base, isDht);
    const std::size_t scan = fixtures::jpegScanDataAt(base);
    std::vector<Malformed> cases;

    cases.push_back({"cut in the middle of the scan", truncated(base, (scan + base.size()) / 2),
                     DecodeStatus::kNotAPicture, "premature end"});
    cases.push_back(
        {"no EOI", truncated(base, base.size() - 2), DecodeStatus::kNotAPicture, "premature end"});

    // A comment whose length runs past the end of the file.
    Bytes longComment = inserted(truncated(base, 200), 2, {kJpegMarker, kJpegCom, 0x7F, 0xFF});
    cases.push_back(
        {"marker length past the end", longComment, DecodeStatus::kNotAPicture, "premature end"});

    Bytes badHuffman = base;
    for (std::size_t i = 0; i < 16; ++i) badHuffman[dht.offset + kOffDhtCounts + i] = 0xFF;
    cases.push_back({"bad Huffman table", badHuffman, DecodeStatus::kNotAPicture, "Huffman"});

    cases.push_back({"no quantisation table", fixtures::withoutJpegSegments(base, isDqt),
                     DecodeStatus::kNotAPicture, "Quantization table"});

    cases.push_back({"width 0", withJpegSides(base, 0, 8), DecodeStatus::kNotAPicture, "JPEG"});
    cases.push_back({"height 0", withJpegSides(base, 16, 0), DecodeStatus::kNotAPicture, "JPEG"});

    // Within what a part of it costs; the few bytes of data refuse it.
    cases.push_back({"65500 x 65500", withJpegSides(base, 65500, 65500), DecodeStatus::kNotAPicture,
                     "premature end"});
    cases.push_back(
        {"12-bit", withJpegPrecision(base, 12), DecodeStatus::kNotAPicture, "unsupported"});
    cases.push_back({"lossless", withJpegFrameMarker(base, kJpegSof3), DecodeStatus::kNotAPicture,
                     "unsupported"});
    cases.push_back({"hierarchical", withJpegFrameMarker(base, kJpegSof5),
                     DecodeStatus::kNotAPicture, "unsupported"});

    // A restart marker where none belongs: libjpeg would fill in grey.
    std::size_t middle = (scan + base.size()) / 2;
    while (base[middle - 1] == kJpegMarker || base[middle] == kJpegMarker) ++middle;
    cases.push_back({"marker inside the scan data",
                     inserted(base, middle, {kJpegMarker, kJpegRst0 + 3}),
                     DecodeStatus::kNotAPicture, "JPEG"});

    // Restart markers out of sequence.
    JpegOptions restarts;
    restarts.restartInterval = 1;
    Bytes wrongRestart = fixtures::encodeJpeg(fixtures::gradient(16, 32, 2), restarts);
    const auto isRst0 = [](std::uint8_t m) { return m == kJpegRst0; };
    wrongRestart.at(jpegMarkersAt(wrongRestart, isRst0, jpegScanDataAt(wrongRestart)).at(0) + 1) =
        kJpegRst0 + 5;
    cases.push_back(
        {"restart marker out of sequence", wrongRestart, DecodeStatus::kNotAPicture, "JPEG"});

    Bytes missingScan = truncated(base, scan - fixtures::findJpegSegment(base, isSos).size);
    missingScan.insert(missingScan.end(), {kJpegMarker, kJpegEoi});
    cases.push_back({"EOI before any scan", missingScan, DecodeStatus::kNotAPicture, "JPEG"});
    // When JPEG asks for its rows is pinned by the tests that follow, not here.
    for (Malformed& m : cases) m.mayAllocate = true;
    return cases;
}

TEST(DecodeJpeg, MalformedFilesFailWithTheRightStatus) { expectRefused("jpeg", malformedFiles()); }

TEST(DecodeJpeg, HugeHeaderInATinyFileIsRefusedBeforeAnyAllocation) {
    // A picture past the bitmap limit is no longer too large in itself: only
    // a part of it becomes a bitmap. The file's want of data refuses it.
    const Bytes huge = withJpegSides(encodeJpeg(gradient(8, 8, 1), {}), 65500, 65500);
    ASSERT_LT(huge.size(), 1024u);
    expectRefusedUnallocated(huge, DecodeStatus::kNotAPicture, "JPEG: premature end of data");
}

TEST(DecodeJpeg, AHugeArithmeticPictureInATinyFileIsRefusedBeforeItsRows) {
    // Arithmetic data that ends at once decodes as zeros, with no warning:
    // without a bound a 200-byte file would fill a 2 GB picture.
    JpegOptions o;
    o.arithmetic = true;
    const Bytes small = fixtures::encodeJpeg(fixtures::gradient(8, 8, 1), o);
    ASSERT_EQ(findJpegSegment(small, isJpegFrameHeader).marker, kJpegSof9);
    const Bytes huge = withJpegSides(withJpegScanCutTo(small, 4), 23000, 23000);
    expectRefusedUnallocated(huge, DecodeStatus::kTooLarge,
                             "JPEG: too many pixels for the file size (23000 x 23000)");

    // The same cut at a size the bound lets through decodes (zeros are data
    // here), so the bound is what refused the large one.
    EXPECT_EQ(decode(withJpegSides(huge, 64, 64)).result.status, DecodeStatus::kOk);
}

TEST(DecodeJpeg, AHugeBaselinePictureWithTooLittleDataIsRefusedBeforeItsRows) {
    // Two bits a block at least: 20 bytes of scan cannot fill 23000 x 23000,
    // and asking for its 2 GB first would cost the whole of it.
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        JpegOptions o;
        o.grayscale = grey;
        const Bytes small = fixtures::encodeJpeg(fixtures::gradient(16, 16, 1), o);
        const Bytes huge = withJpegSides(withJpegScanCutTo(small, 20), 23000, 23000);
        expectRefusedUnallocated(huge, DecodeStatus::kNotAPicture, "JPEG: premature end of data");
    }
}

TEST(DecodeJpeg, EveryTruncationFails) {
    // Cut at every length: in the headers, in each scan, before EOI.
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    for (const JpegOptions& o : {JpegOptions{}, progressive, arithmetic}) {
        const Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(16, 16, 4), o);
        for (std::size_t size = 0; size < jpeg.size(); ++size) {
            const Decoded d = decode(truncated(jpeg, size));
            ASSERT_EQ(d.result.status, DecodeStatus::kNotAPicture)
                << "cut at " << size << " of " << jpeg.size();
        }
    }
}

// ---------------------------------------------------------------------------
// Scans

TEST(DecodeJpeg, FiveHundredScansAreAcceptedAndOneMoreIsNot) {
    const Rgb source = fixtures::gradient(24, 16, 6);
    const Bytes five = fixtures::encodeJpegScans(source, 500);
    EXPECT_EQ(fixtures::firstDifference(fixtures::decodeJpeg(five), decodeOk(five)), "");

    const Bytes over = fixtures::encodeJpegScans(source, 501);
    ASSERT_NO_THROW(fixtures::decodeJpeg(over)) << "the file itself is sound";
    expectRefusedUnallocated(over, DecodeStatus::kNotAPicture, "JPEG: too many scans");
}

TEST(DecodeJpeg, ScanFiveHundredAndOneIsRefusedAsItStarts) {
    // The file ends right after the header of scan 501: refused for its
    // scans, not for running out of data, so nothing of scan 501 was read.
    const Bytes jpeg = fixtures::blankProgressiveJpeg(64, 64, 600);
    const std::vector<std::size_t> scans = jpegMarkersAt(jpeg, isSos);
    ASSERT_GE(scans.size(), 501u);
    const std::size_t header = scans[500];
    const Decoded d =
        decode(truncated(jpeg, header + kJpegLengthAt + big16(jpeg, header + kJpegLengthAt)));
    EXPECT_EQ(d.result.message, "JPEG: too many scans");
}

TEST(DecodeJpeg, ManyCheapScansOverALargePictureAreRefused) {
    // Flat pictures written byte by byte: each scan costs a few bytes but
    // visits every block. A small one decodes (to the level-shift grey of
    // all-zero coefficients); a large one with as many scans asks for far
    // more work than its size pays for.
    const Bytes small = fixtures::blankProgressiveJpeg(1024, 1024, 200);
    const Rgb flat = decodeOk(small);
    EXPECT_EQ(fixtures::firstDifference(fixtures::solid(1024, 1024, 128, 128, 128), flat), "");

    const Bytes large = fixtures::blankProgressiveJpeg(2048, 2048, 200);
    ASSERT_LT(large.size(), 16384u);
    expectRefusedUnallocated(large, DecodeStatus::kNotAPicture,
                             "JPEG: too many scans for its size");
}

TEST(DecodeJpeg, AMultiScanPicturesCoefficientsAreCountedBeforeItsRows) {
    // A progressive colour picture needs 6 bytes of coefficients a pixel
    // before a single row exists, beside its own 3 bytes of rows: both are
    // counted before libjpeg or the allocator is asked for anything.
    JpegOptions progressive;
    progressive.progressive = true;
    const Bytes small = fixtures::encodeJpeg(fixtures::gradient(16, 16, 1), progressive);
    constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
    struct Case {
        unsigned side;
        std::uint64_t available;
        DecodeStatus status;
        const char* message;
    };
    const Case cases[] = {
        // 1.5 GB of rows fit 2 GB; the 3 GB of coefficients do not.
        {23000, 2048 * kMegabyte, DecodeStatus::kTooLarge,
         "not enough memory for the picture (23000 x 23000): 4543 MB needed with its copies, "
         "2048 MB available"},
        // 46 MB of rows and 92 MB of coefficients: short by a few MB, then
        // with room to spare, when the file running out of data ends it.
        {4000, 130 * kMegabyte, DecodeStatus::kTooLarge,
         "not enough memory for the picture (4000 x 4000): 138 MB needed with its copies, 130 "
         "MB available"},
        {4000, 150 * kMegabyte, DecodeStatus::kNotAPicture,
         "JPEG: Corrupt JPEG data: premature end of data segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + ", " + std::to_string(c.available / kMegabyte) +
                     " MB");
        expectRefusedUnallocated(withJpegSides(small, c.side, c.side), c.status, c.message,
                                 {c.available, {}, {}, 0});
    }
}

// ---------------------------------------------------------------------------
// Oddities real files have

TEST(DecodeJpeg, AFileWithoutTablesDecodesOnlyWhenTheStandardOnesFitIt) {
    const Rgb source = fixtures::gradient(64, 48, 5);
    // Written with the standard tables and left without them, as motion-JPEG
    // frames are: the same pixels.
    const Bytes standard = fixtures::encodeJpeg(source, {});
    const Bytes frame = fixtures::withoutJpegSegments(standard, isDht);
    ASSERT_LT(frame.size(), standard.size());
    EXPECT_EQ(fixtures::firstDifference(fixtures::decodeJpeg(standard), decodeOk(frame)), "");

    // Written with tables of its own and stripped of them: the standard
    // tables read its data as something else, which does not end where the
    // scan does.
    JpegOptions own;
    own.optimizeCoding = true;
    const Decoded d =
        decode(fixtures::withoutJpegSegments(fixtures::encodeJpeg(source, own), isDht));
    EXPECT_EQ(d.result.status, DecodeStatus::kNotAPicture);
    EXPECT_NE(d.result.message.find("JPEG: Corrupt JPEG data"), std::string::npos)
        << d.result.message;
}

// Where the first restart marker of a file with one every MCU row starts.
std::size_t firstRestart(const Bytes& jpeg) {
    for (std::size_t i = fixtures::jpegScanDataAt(jpeg); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == kJpegMarker && jpeg[i + 1] == kJpegRst0) return i;
    throw std::runtime_error("no restart marker");
}

TEST(DecodeJpeg, AFewStrayBytesBeforeAMarkerAreAcceptedButNotMore) {
    // libjpeg counts them from where its reading ahead stopped, so a few of
    // them may go uncounted: the counts here are well clear of the limit.
    const Bytes clean = fixtures::encodeJpeg(fixtures::gradient(40, 24, 6), {});
    const Rgb expected = fixtures::decodeJpeg(clean);
    const std::size_t eoi = clean.size() - 2;
    JpegOptions progressive;
    progressive.progressive = true;
    const Bytes scans = fixtures::encodeJpeg(fixtures::gradient(40, 24, 6), progressive);
    const Rgb expectedScans = fixtures::decodeJpeg(scans);
    // Right after the first scan, before the second scan's tables or header.
    std::size_t secondScan = 0;
    for (std::size_t i = fixtures::jpegScanDataAt(scans); i + 1 < scans.size() && secondScan == 0;
         ++i)
        if (scans[i] == kJpegMarker && (scans[i + 1] == kJpegSos || scans[i + 1] == kJpegDht))
            secondScan = i;
    ASSERT_GT(secondScan, 0u);
    JpegOptions restartEveryRow;
    restartEveryRow.restartInterval = 1;
    const Bytes restarts = fixtures::encodeJpeg(fixtures::gradient(16, 32, 2), restartEveryRow);

    struct Case {
        const char* name;
        Bytes bytes;
        const Rgb* expected;  // null: refused
        const char* messagePart;
    };
    const Case cases[] = {
        {"one byte before the end", inserted(clean, eoi, Bytes(1, 0x00)), &expected, ""},
        {"sixteen bytes before the end", inserted(clean, eoi, Bytes(16, 0x5A)), &expected, ""},
        {"sixteen bytes between two scans", inserted(scans, secondScan, Bytes(16, 0x3C)),
         &expectedScans, ""},
        {"64 bytes before the end", inserted(clean, eoi, Bytes(64, 0x5A)), nullptr,
         "extraneous bytes before marker 0xd9"},
        {"64 bytes between two scans", inserted(scans, secondScan, Bytes(64, 0x3C)), nullptr,
         "extraneous bytes before marker"},
        // Inside the scan: data that the interval before it did not use.
        {"twelve bytes before a restart marker",
         inserted(restarts, firstRestart(restarts), Bytes(12, 0x5A)), nullptr,
         "extraneous bytes before marker 0xd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(fixtures::firstDifference(*c.expected, decodeOk(c.bytes)), "");
        } else {
            const Decoded d = decode(c.bytes);
            EXPECT_EQ(d.result.status, DecodeStatus::kNotAPicture);
            EXPECT_NE(d.result.message.find(c.messagePart), std::string::npos) << d.result.message;
        }
    }
}

TEST(DecodeJpeg, TheExifOrientationIsIgnored) {
    // Wider than high, so that a turn would show in the size as well.
    const Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(40, 24, 3), {});
    const Rgb stored = decodeOk(jpeg);
    for (const int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        EXPECT_EQ(fixtures::firstDifference(
                      stored, decodeOk(fixtures::withExifOrientation(jpeg, orientation))),
                  "");
    }
}

TEST(DecodeJpeg, JunkBeforeAMarkerAndAfterTheEndIsAccepted) {
    const Bytes clean = fixtures::encodeJpeg(fixtures::gradient(19, 11, 8), {});
    const Rgb expected = fixtures::decodeJpeg(clean);
    const JpegSegment dqt = fixtures::findJpegSegment(clean, isDqt);

    const Bytes junkBefore = inserted(clean, dqt.offset, {0x00, 0x12, 0x34, 0x56});
    EXPECT_EQ(fixtures::firstDifference(expected, decodeOk(junkBefore)), "");

    Bytes trailing = clean;
    for (int i = 0; i < 300; ++i) trailing.push_back(static_cast<std::uint8_t>(i * 37 + 1));
    EXPECT_EQ(fixtures::firstDifference(expected, decodeOk(trailing)), "");
}

}  // namespace
