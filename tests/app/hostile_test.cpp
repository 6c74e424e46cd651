// Hostile pictures dropped into the work folder, end to end: every one ends
// in a clear error (the exit status of its cause, one line, the error's number) with the
// folder as it was, an earlier output intact; or, for the odd but valid ones,
// in the correct picture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <hueframe/runtime/errors.h>

#include "base/bmp_layout.h"
#include "tests/app/posix/recorded_canvas.h"
#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/bytes.h"
#include "tests/support/format_surgery.h"
#include "tests/support/images.h"

namespace bmp = hueframe::base::bmp;
namespace err = hueframe::runtime::err;

namespace fs = std::filesystem;
using fixtures::big16;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::little32;
using fixtures::ProgramFolder;
using fixtures::putBig16;
using fixtures::putBig32;
using fixtures::putLittle16;
using fixtures::putLittle32;
using fixtures::Rgb;
using runcases::kEarlierOutput;

namespace {

// ---------------------------------------------------------------------------
// Byte surgery

// JPEG: the segments and markers of tests/support/format_surgery.h.
// Offsets inside a DHT segment, from its marker.
constexpr std::size_t kOffDhtCounts = 5;
constexpr std::size_t kDhtCountBytes = 16;

constexpr unsigned kSmallJpegWidth = 16;
constexpr unsigned kSmallJpegHeight = 12;

Bytes smallJpeg(int quality = 90) {
    fixtures::JpegOptions o;
    o.quality = quality;
    return fixtures::encodeJpeg(fixtures::gradient(kSmallJpegWidth, kSmallJpegHeight), o);
}

// PNG and GIF: the walkers and changes of tests/support/format_surgery.h.
Bytes smallPng() { return fixtures::encodePng(fixtures::gradient(8, 8)); }

Bytes smallGif() { return fixtures::encodeGif(fixtures::fewColours(12, 10, 6)); }

// Just past the first image descriptor, its local colour table and the LZW
// minimum code size: where the image's data begins.
std::size_t gifHeaderEnd(const Bytes& gif) { return fixtures::gifFirstImageData(gif).begin; }

// BMP: file header, info header, palette, rows (base/bmp_layout.h).
Bytes smallBmp(int bitsPerPixel = 24) {
    // Two colours are used so that the 8-bit form gets a short palette, which the palette index
    // case relies on.
    return fixtures::encodeBmp(fixtures::fewColours(6, 4, 2), bitsPerPixel);
}

// The small 24-bit BMP with a 32-bit field of its headers set.
Bytes bmpWithField(std::size_t at, std::uint32_t value) {
    Bytes b = smallBmp();
    putLittle32(b, at, value);
    return b;
}

// The standard fixes the sequence of mt19937 for a given seed, so each case gets the same bytes on
// every run and a failure can be repeated. The count does not include the prefix.
Bytes randomBytes(std::size_t count, unsigned seed, Bytes prefix = {}) {
    std::mt19937 generator(seed);
    for (std::size_t i = 0; i < count; ++i)
        prefix.push_back(static_cast<std::uint8_t>(generator()));
    return prefix;
}

// ---------------------------------------------------------------------------
// The checks

// The exit status of a picture refused while it is read: one that cannot be
// read, one that is no picture, one too large for memory.
int refusedInputStatus(int errorNumber) {
    switch (errorNumber) {
        case err::kFileNotFound:
        case err::kPathFileAccess:
            return 3;
        case err::kInvalidPicture:
            return 4;
        case err::kOutOfMemory:
            return 5;
        default:
            return -1;
    }
}

// Runs the converter on a work folder already set up, with an earlier output
// beside the input, and checks that it failed cleanly with `errorNumber`.
void expectCleanFailure(ProgramFolder& program, int errorNumber,
                        const std::string& messagePart = "") {
    runcases::putEarlierOutput(program);
    const auto before = program.workFolderNames();

    const auto result = program.run();

    EXPECT_EQ(result.status, refusedInputStatus(errorNumber)) << result.errText;
    EXPECT_TRUE(runcases::isErrorLine(result.errText, errorNumber));
    EXPECT_NE(result.errText.find(messagePart), std::string::npos) << result.errText;
    EXPECT_EQ(program.workFolderNames(), before);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
}

// The input lands under the name Temp.jpg whatever its real format, so PNG, GIF and BMP cases also
// show that the converter goes by content. The last check makes sure that the refused picture
// itself was not altered.
void expectRefused(const Bytes& input, int errorNumber, const std::string& messagePart = "") {
    ProgramFolder program(Encoder::kReal);
    program.putInput(input);
    expectCleanFailure(program, errorNumber, messagePart);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);
}

struct HostileCase {
    const char* name;
    // A function rather than the bytes, so that the picture is built while its own test runs. An
    // exception from the byte surgery then fails that one case and not the registration of the
    // table.
    std::function<Bytes()> make;
    int errorNumber;
    const char* messagePart = "";
};

// GoogleTest finds this by argument lookup; without it, a failure would show the struct as raw
// bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsWithAClearErrorAndLosesNothing) {
    const HostileCase& c = GetParam();
    expectRefused(c.make(), c.errorNumber, c.messagePart);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileInput,
    ::testing::Values(
        HostileCase{"Empty", [] { return Bytes{}; }, err::kInvalidPicture},
        HostileCase{"RandomBytes", [] { return randomBytes(4096, 1); }, err::kInvalidPicture},
        HostileCase{"RandomAfterJpegSignature",
                    [] {
                        return randomBytes(4096, 2, {0xFF, 0xD8, 0xFF});
                    },
                    err::kInvalidPicture},
        HostileCase{"RandomAfterPngSignature",
                    [] {
                        return randomBytes(4096, 3, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
                    },
                    err::kInvalidPicture},
        HostileCase{"RandomAfterGifSignature",
                    [] {
                        // A small screen, so that the random rest is what gets read.
                        return randomBytes(4096, 4, {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0});
                    },
                    err::kInvalidPicture},
        HostileCase{"RandomAfterBmpSignature",
                    [] {
                        return randomBytes(4096, 5, {'B', 'M'});
                    },
                    err::kInvalidPicture},
        // JPEG
        HostileCase{"JpegBadHuffmanTable",
                    [] {
                        Bytes j = smallJpeg();
                        const std::size_t dht =
                            fixtures::findJpegSegment(j, fixtures::kJpegDht).offset;
                        // 16 x 255 codes cannot fit in 16 bits of code space.
                        std::fill_n(j.begin() + static_cast<std::ptrdiff_t>(dht + kOffDhtCounts),
                                    kDhtCountBytes, 0xFF);
                        return j;
                    },
                    err::kInvalidPicture},
        HostileCase{"JpegMarkerLengthPastTheEnd",
                    [] {
                        Bytes j = smallJpeg();
                        putBig16(j,
                                 fixtures::findJpegSegment(j, fixtures::kJpegApp0).offset +
                                     fixtures::kJpegLengthAt,
                                 0xFFFF);
                        return j;
                    },
                    err::kInvalidPicture},
        HostileCase{"JpegNoQuantisationTable",
                    [] { return fixtures::withoutJpegSegments(smallJpeg(), fixtures::kJpegDqt); },
                    err::kInvalidPicture},
        HostileCase{"JpegWidthZero",
                    [] { return fixtures::withJpegSides(smallJpeg(), 0, kSmallJpegHeight); },
                    err::kInvalidPicture},
        HostileCase{"JpegHeightZero",
                    [] { return fixtures::withJpegSides(smallJpeg(), kSmallJpegWidth, 0); },
                    err::kInvalidPicture},
        HostileCase{"JpegClaims65500x65500InUnder1KB",
                    [] {
                        fixtures::JpegOptions o;
                        o.quality = 30;
                        o.grayscale = true;
                        Bytes j = fixtures::encodeJpeg(fixtures::solid(8, 8, 9, 9, 9), o);
                        if (j.size() >= 1024) throw std::runtime_error("not under 1 KB");
                        return fixtures::withJpegSides(j, 65500, 65500);
                    },
                    // The run would hold only the canvas's part of it: the
                    // file's want of data refuses it.
                    err::kInvalidPicture, "premature end of data"},
        HostileCase{"JpegArithmeticHugePictureInATinyFile",
                    [] {
                        // Arithmetic data cut short decodes as zeros: the
                        // file's size must bound the picture's.
                        fixtures::JpegOptions o;
                        o.arithmetic = true;
                        const Bytes small = fixtures::encodeJpeg(fixtures::gradient(8, 8), o);
                        return fixtures::withJpegSides(fixtures::withJpegScanCutTo(small, 4), 23000,
                                                       23000);
                    },
                    err::kOutOfMemory, "too many pixels for the file size"},
        HostileCase{"JpegHugeBaselinePictureWithTooLittleData",
                    [] {
                        // 20 bytes of scan for 23000 x 23000: refused before
                        // the picture's 2 GB are taken.
                        return fixtures::withJpegSides(fixtures::withJpegScanCutTo(smallJpeg(), 20),
                                                       23000, 23000);
                    },
                    err::kInvalidPicture, "premature end of data"},
        HostileCase{"JpegMoreThan500ProgressiveScans",
                    [] { return fixtures::blankProgressiveJpeg(64, 64, 600); },
                    err::kInvalidPicture, "too many scans"},
        HostileCase{"JpegManyCheapScansOverAHugePicture",
                    [] { return fixtures::blankProgressiveJpeg(16000, 16000, 400); },
                    err::kInvalidPicture, "too many scans"},
        HostileCase{"Jpeg12Bit",
                    [] {
                        Bytes j = smallJpeg();
                        j.at(fixtures::findJpegSegment(j, fixtures::kJpegSof0).offset +
                             fixtures::kJpegSofPrecisionAt) = 12;
                        return j;
                    },
                    err::kInvalidPicture, "unsupported"},
        HostileCase{"JpegLossless",
                    [] {
                        Bytes j = smallJpeg();
                        j.at(fixtures::findJpegSegment(j, fixtures::kJpegSof0).offset + 1) =
                            fixtures::kJpegSof3;
                        return j;
                    },
                    err::kInvalidPicture, "unsupported"},
        // BMP
        HostileCase{"BmpHeightIsTheMinimum32BitValue",
                    [] { return bmpWithField(bmp::kHeightAt, 0x80000000u); }, err::kInvalidPicture},
        HostileCase{"BmpRowStrideOverflows32Bits",
                    [] {
                        Bytes b = bmpWithField(bmp::kHeightAt, 1);
                        putLittle32(b, bmp::kWidthAt, 0x55555556u);  // x 3 bytes wraps past 2^32
                        return b;
                    },
                    err::kOutOfMemory},
        HostileCase{"BmpPaletteIndexOutOfRange",
                    [] {
                        Bytes b = smallBmp(8);  // two palette entries, biClrUsed 2
                        b.at(little32(b, bmp::kPixelOffsetAt)) = 200;
                        return b;
                    },
                    err::kInvalidPicture, "palette index"},
        HostileCase{"BmpHeaderSizeOver64Bytes", [] { return bmpWithField(bmp::kInfoSizeAt, 65); },
                    err::kInvalidPicture},
        HostileCase{"BmpHeaderSizeHuge", [] { return bmpWithField(bmp::kInfoSizeAt, 0xFFFFFFF0u); },
                    err::kInvalidPicture},
        HostileCase{"BmpOffBitsPastTheEnd",
                    [] {
                        return bmpWithField(bmp::kPixelOffsetAt,
                                            static_cast<std::uint32_t>(smallBmp().size() + 1));
                    },
                    err::kInvalidPicture},
        HostileCase{"BmpOffBitsAtTheVeryEnd",
                    [] {
                        return bmpWithField(bmp::kPixelOffsetAt,
                                            static_cast<std::uint32_t>(smallBmp().size()));
                    },
                    err::kInvalidPicture},
        // PNG
        HostileCase{"PngBadHeaderCrc",
                    [] {
                        Bytes p = smallPng();
                        p.at(fixtures::findPngChunk(p, "IHDR").crcAt()) ^= 0x01;
                        return p;
                    },
                    err::kInvalidPicture, "CRC"},
        HostileCase{"PngBadDataCrc",
                    [] {
                        Bytes p = smallPng();
                        p.at(fixtures::findPngChunk(p, "IDAT").crcAt()) ^= 0x80;
                        return p;
                    },
                    err::kInvalidPicture},
        HostileCase{"PngHugeSides",
                    [] { return fixtures::withIhdrSides(smallPng(), 0x7FFFFFFF, 0x7FFFFFFF); },
                    err::kOutOfMemory},
        HostileCase{"PngLargeSidesInATinyFile",
                    [] { return fixtures::withIhdrSides(smallPng(), 20000, 20000); },
                    err::kOutOfMemory},
        // GIF
        HostileCase{"GifBadCodeSize",
                    [] {
                        Bytes g = smallGif();
                        g.at(gifHeaderEnd(g) - 1) = 12;  // LZW codes start at most at 8 + 1 bits
                        return g;
                    },
                    err::kInvalidPicture},
        HostileCase{"GifHugeScreen",
                    [] { return fixtures::withGifScreen(smallGif(), 0xFFFF, 0xFFFF); },
                    err::kOutOfMemory},
        HostileCase{"GifLargeScreenInATinyFile",
                    [] { return fixtures::withGifScreen(smallGif(), 20000, 20000); },
                    err::kOutOfMemory, "too many pixels"},
        HostileCase{"GifHugeFrameOnASmallScreen",
                    [] {
                        Bytes g = smallGif();
                        const std::size_t image = fixtures::gifFirstImageDescriptor(g);
                        putLittle16(g, image + fixtures::kGifDescriptorWidthAt, 0xFFFF);
                        putLittle16(g, image + fixtures::kGifDescriptorHeightAt, 0xFFFF);
                        return g;
                    },
                    err::kOutOfMemory}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Headers cut short, at every offset near the start and at steps after.

struct Truncation {
    const char* format;
    std::function<Bytes()> make;
    // Gets the whole picture and returns the offset just past its header; each cut made by the
    // test lies before it.
    std::function<std::size_t(const Bytes&)> headerEnd;
};

void PrintTo(const Truncation& c, std::ostream* os) { *os << c.format; }

class TruncatedHeader : public ::testing::TestWithParam<Truncation> {};

TEST_P(TruncatedHeader, IsAnInvalidPictureAtEveryCut) {
    const Bytes whole = GetParam().make();
    const std::size_t end = GetParam().headerEnd(whole);
    ASSERT_LE(end, whole.size());
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < end; at += at < 32 ? 1 : std::max<std::size_t>(1, end / 12))
        cuts.push_back(at);
    cuts.push_back(end - 1);
    for (const std::size_t at : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(end));
        expectRefused(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)),
                      err::kInvalidPicture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TruncatedHeader,
    ::testing::Values(
        Truncation{"Jpeg", [] { return smallJpeg(); }, fixtures::jpegScanDataAt},
        Truncation{"ProgressiveJpeg",
                   [] {
                       fixtures::JpegOptions o;
                       o.progressive = true;
                       return fixtures::encodeJpeg(fixtures::gradient(16, 12), o);
                   },
                   fixtures::jpegScanDataAt},
        Truncation{"Png", smallPng,
                   [](const Bytes& p) { return fixtures::findPngChunk(p, "IDAT").dataAt(); }},
        Truncation{"Gif", smallGif, gifHeaderEnd},
        Truncation{"Bmp24", [] { return smallBmp(24); },
                   [](const Bytes& b) { return std::size_t{little32(b, bmp::kPixelOffsetAt)}; }},
        Truncation{"Bmp8", [] { return smallBmp(8); },
                   [](const Bytes& b) { return std::size_t{little32(b, bmp::kPixelOffsetAt)}; }}),
    [](const auto& param) { return std::string(param.param.format); });

// ---------------------------------------------------------------------------
// What is not a regular file is refused without waiting on it.

TEST(HostileInputFile, WhatIsNotARegularFileIsRefused) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>>
        plants = {{"a folder",
                   [](const fs::path& input, const fs::path&) { fs::create_directory(input); }},
                  {"a link to a folder",
                   [](const fs::path& input, const fs::path& outside) {
                       fs::create_directory(outside / "folder");
                       fs::create_directory_symlink(outside / "folder", input);
                   }},
                  {"a FIFO", [](const fs::path& input,
                                const fs::path&) { ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0); }},
                  {"a link to a FIFO",
                   [](const fs::path& input, const fs::path& outside) {
                       ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
                       fs::create_symlink(outside / "fifo", input);
                   }},
                  {"a link to /dev/zero",
                   [](const fs::path& input, const fs::path&) {
                       fs::create_symlink("/dev/zero", input);
                   }},
                  {"a dangling link", [](const fs::path& input, const fs::path& outside) {
                       fs::create_symlink(outside / "nothing", input);
                   }}};
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        ProgramFolder program(Encoder::kReal);
        fs::create_directories(program.workFolder());
        plant(program.workFolder() / "Temp.jpg", program.folder().parent_path());
        // A dangling link is a missing file; the rest are no files at all.
        expectCleanFailure(program, std::string(what) == "a dangling link" ? err::kFileNotFound
                                                                           : err::kPathFileAccess);
    }
}

TEST(HostileInputFile, ALinkToAPictureElsewhereIsRead) {
    ProgramFolder program(Encoder::kRecording);
    const Bytes input = smallJpeg(95);
    const fs::path elsewhere = program.folder().parent_path() / "picture.jpg";
    fixtures::writeFile(elsewhere, input);
    fs::create_directories(program.workFolder());
    fs::create_symlink(elsewhere, program.workFolder() / "Temp.jpg");

    const auto result = program.run();

    ASSERT_EQ(result.status, 0) << result.errText;
    EXPECT_TRUE(fixtures::recordedTheCanvasOf(program.recordFolder(), input));
    EXPECT_EQ(fixtures::readFile(elsewhere), input);
}

// ---------------------------------------------------------------------------
// A folder planted at the output's name (links and earlier files there are
// cases of the shared PlantedName table, run_cases.cpp)

TEST(HostileOutputName, AFolderAtTheOutputFailsTheEncoderAndStaysAsItWas) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(smallJpeg(95));
    // The folder has an entry of its own, so a plain removal of an empty directory cannot clear
    // the way for the output either.
    fs::create_directories(program.workFolder() / "Temp_mono.jpg" / "inside");

    const auto result = program.run();

    EXPECT_EQ(result.status, 6);  // the output cannot be put in the work folder
    EXPECT_NE(result.errText.find("error 51 (hueframe): "), std::string::npos) << result.errText;
    // Temp.bmp is expected here, unlike after a refused input: the picture was read and converted,
    // and only the last step failed.
    EXPECT_EQ(program.workFolderNames(),
              (std::set<std::string>{"Temp.jpg", "Temp.bmp", "Temp_mono.jpg"}));
    EXPECT_TRUE(fs::is_directory(program.workFolder() / "Temp_mono.jpg" / "inside"));
}

// ---------------------------------------------------------------------------
// Odd but valid: four-channel JPEGs are accepted and drawn by the Adobe rule,
// which the oracle applies to what libjpeg itself decodes.

struct FourChannelCase {
    const char* name;
    fixtures::JpegOptions::Cmyk kind;
    // Together with the kind this gives four combinations; the marker decides how the stored
    // samples are to be read.
    bool stripAdobeMarker;
};

void PrintTo(const FourChannelCase& c, std::ostream* os) { *os << c.name; }

class FourChannelJpeg : public ::testing::TestWithParam<FourChannelCase> {};

TEST_P(FourChannelJpeg, GivesTheCorrectPicture) {
    const FourChannelCase& c = GetParam();
    fixtures::JpegOptions o;
    o.quality = 95;
    o.cmyk = c.kind;
    o.adobeMarker = true;
    Bytes input = fixtures::encodeJpeg(fixtures::gradient(40, 30, 5), o);
    if (c.stripAdobeMarker) input = fixtures::withoutJpegSegments(input, fixtures::kJpegApp14);
    ASSERT_EQ(fixtures::decodeJpegCmyk(input).adobeMarker, !c.stripAdobeMarker);
    ProgramFolder program(Encoder::kRecording);
    program.putInput(input);

    const auto result = program.run();

    ASSERT_TRUE(runcases::succeeded(result, program));
    EXPECT_TRUE(fixtures::recordedTheCanvasOf(program.recordFolder(), input));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FourChannelJpeg,
    ::testing::Values(
        FourChannelCase{"CmykWithAdobeMarker", fixtures::JpegOptions::Cmyk::kCmyk, false},
        FourChannelCase{"CmykWithoutAdobeMarker", fixtures::JpegOptions::Cmyk::kCmyk, true},
        FourChannelCase{"YcckWithAdobeMarker", fixtures::JpegOptions::Cmyk::kYcck, false},
        // Without the marker YCCK cannot be told from CMYK: its
        // stored samples are read as plain ink, as libjpeg reads them.
        FourChannelCase{"YcckWithoutAdobeMarker", fixtures::JpegOptions::Cmyk::kYcck, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
