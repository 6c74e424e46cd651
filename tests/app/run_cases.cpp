// The end-to-end tables both builds run (run_cases.h): inputs around the
// canvas's size and the exact canvas the converter composes from them, the
// encoder's arguments and output, names planted in the work folder, every
// cause of failure with its exit status and its one line on standard error,
// and the command line.
#include "tests/app/run_cases.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hueframe/runtime/errors.h>

#include "base/bmp_layout.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/bytes.h"
#include "tests/support/format_surgery.h"

namespace bmp = hueframe::base::bmp;

namespace fs = std::filesystem;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace runcases {

// Each build has its own case. A value outside the three enumerators reaches the final return and
// counts as not running here, so here() would drop such a row from its table.
bool runsHere(Builds builds) {
    switch (builds) {
        case Builds::kBoth:
            return true;
        case Builds::kLinuxOnly:
            return thisBuild() == Build::kLinux;
        case Builds::kWindowsOnly:
            return thisBuild() == Build::kWindows;
    }
    return false;
}

// The text ends up in gtest parameter names, so it may hold only letters, digits and underscores,
// and must differ for each form: "Smaller" in the forms kJpeg and kBmp becomes SmallerJpeg and
// SmallerBmp, and gtest refuses duplicate names in one suite.
const char* formName(Form form) {
    switch (form) {
        case Form::kJpeg:
            return "Jpeg";
        case Form::kBmp:
            return "Bmp";
        case Form::kBmpTopDown:
            return "BmpTopDown";
        case Form::kPng:
            return "Png";
    }
    return "Unknown";
}

// Plants the bytes of kEarlierOutput under the output's name, so that comparing with the same
// constant after a run tells an untouched file from a rewritten one. RunFailures calls it only if
// the work folder exists, because an absent folder is itself a case there.
void putEarlierOutput(const ProgramFolder& program) {
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
}

// Builds only the fixed front of the line; the detail after it differs by cause, so isErrorLine
// leaves it unchecked. One number has the wording about selecting a file and the others share the
// general one. For 48 the result ends in ": error 48 (hueframe): ".
std::string errorLineStart(int errorNumber) {
    const char* message = errorNumber == hueframe::runtime::err::kPathFileAccess
                              ? "Please select a file to use"
                              : "There has been an error, please try again";
    return std::string(message) + ": error " + std::to_string(errorNumber) + " (hueframe): ";
}

::testing::AssertionResult isErrorLine(const std::string& errText, int errorNumber) {
    const std::string start = errorLineStart(errorNumber);
    const std::string end = lineEnd();
    // With position 0, rfind tries a match at the front alone, which makes this a prefix test.
    if (errText.rfind(start, 0) != 0)
        return ::testing::AssertionFailure()
               << "standard error does not start with \"" << start << "\": " << errText;
    // The size is tested first for two reasons: the subtraction would wrap around on a text
    // shorter than the line end, and the prefix and the line end must not share characters.
    const bool endsTheLine = errText.size() >= start.size() + end.size() &&
                             errText.compare(errText.size() - end.size(), end.size(), end) == 0;
    // The line end must close the text and be its only newline, so a second line fails even when
    // the first is well formed. Counting '\n' serves both "\n" and "\r\n", since each holds it
    // once.
    if (!endsTheLine || std::count(errText.begin(), errText.end(), '\n') != 1)
        return ::testing::AssertionFailure() << "standard error is not one line: " << errText;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult succeeded(const fixtures::RunResult& result,
                                     const ProgramFolder& program) {
    // A run killed at its deadline is told apart first; its status alone would not distinguish a
    // hang from a crash.
    if (result.timedOut) return ::testing::AssertionFailure() << "the run did not end in time";
    if (result.status != 0)
        return ::testing::AssertionFailure()
               << "exit status " << result.status << ": " << result.errText;
    // Exit status 0 is not enough: a run that worked must also have been silent on standard error.
    if (!result.errText.empty())
        return ::testing::AssertionFailure() << "standard error: " << result.errText;
    const std::set<std::string> names = program.workFolderNames();
    // The sets are compared whole, so a leftover file fails the run as surely as an absent one.
    // The message lists what was found, because a bare mismatch would not say which name is at
    // fault.
    if (names != kAfterSuccess) {
        auto failure = ::testing::AssertionFailure() << "the work folder holds:";
        for (const auto& name : names) failure << " " << name;
        return failure;
    }
    return ::testing::AssertionSuccess();
}

namespace {

// The size each output must have whatever the input's size. The tests compare both the recorded
// BMP and the decoded JPEG with it.
constexpr int kCanvasWidth = 629;
constexpr int kCanvasHeight = 561;

// Reports the first pixel where a channel differs by more than the tolerance.
::testing::AssertionResult sameCanvas(const Rgb& actual, const Rgb& expected, int tolerance) {
    // The sizes must agree before the loops start: they run over the actual picture's sides but
    // index both pictures, so a smaller expected picture would be read beyond its end.
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            // Each pointer leads to the three channel bytes of one pixel, which the loop over c
            // then compares in turn. On a mismatch the message gives all three, not just the
            // channel that differed.
            const std::uint8_t* a = actual.at(x, y);
            const std::uint8_t* e = expected.at(x, y);
            // The test is strict, so a difference equal to the tolerance still passes: with 8, an
            // expected 100 accepts 92 to 108, and with 0 only 100 itself. The bytes are widened to
            // int because the difference may be negative.
            for (int c = 0; c < 3; ++c)
                if (std::abs(int{a[c]} - int{e[c]}) > tolerance)
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") is " << int{a[0]} << ","
                           << int{a[1]} << "," << int{a[2]} << ", expected " << int{e[0]} << ","
                           << int{e[1]} << "," << int{e[2]} << " within " << tolerance;
        }
    return ::testing::AssertionSuccess();
}

// What the converter must read from an input made from the picture: the
// picture itself, unless the form loses detail.
Rgb inputAsRead(const Bytes& input, const Rgb& picture, Form form) {
    // A JPEG lost detail when it was encoded, so the reference is a decode of the very bytes the
    // program was given. For the other forms the drawn picture itself is the reference, which
    // holds the program's reading to the original pixels.
    return form == Form::kJpeg ? decodeJpeg(input) : picture;
}

// Two JPEG decoders may round the same data differently, hence an allowance for that form. The
// other forms store the pixels exactly, so nothing but equality is accepted.
int readTolerance(Form form) { return form == Form::kJpeg ? jpegReadTolerance() : 0; }

// What the recording stand-in encoder was handed.
std::optional<fixtures::BmpFile> recordedBmp(const ProgramFolder& program) {
    // The optional is empty when the bytes cannot be read as a BMP. Callers assert has_value()
    // before they dereference it, since an EXPECT would let the test run on into an empty
    // optional.
    return fixtures::readBmp(fixtures::readFile(program.recordFolder() / "recorded.bmp"));
}

// A small picture in good order, for tests in which something other than the input is meant to go
// wrong. Its bytes also serve as the base that withJpegSides alters.
Bytes validInput() { return encodeInput(testPicture(40, 30), Form::kJpeg); }

// Has the signature of FailureCase::setUp, so rows of the table can name it directly. It also
// creates the work folder, which is why rows that plant more things there call it first.
void withInput(ProgramFolder& p) { p.putInput(validInput()); }

// The cases of a table that run on this build.
template <class Case>
std::vector<Case> here(std::vector<Case> cases) {
    // Works on its own copy of the list, for any case type with a builds member. The filter runs
    // when the suite is instantiated, so a row for the other build is not listed at all instead of
    // showing up as skipped.
    std::erase_if(cases, [](const Case& c) { return !runsHere(c.builds); });
    return cases;
}

// The markers before a JPEG's first scan that tell how it was encoded: the
// quantisation tables and the frame's components with their sampling.
struct JpegHeader {
    // Starts as true and can only be cleared by a quantiser other than 1; jpegHeader settles at
    // the end what it means when there was no table.
    bool allQuantisersOne = true;
    // Stays -1 when no frame header was met, which no real component count can equal.
    int components = -1;
    std::vector<int> sampling;  // per component, as the frame stores it (0x11: 1 x 1)
};

constexpr std::size_t kQuantiserTableBytes = 1 + 64;  // 8-bit: its number, then 64 values

// Walks the segments in file order and gathers what it needs from the DQT and SOF ones. The tables
// and the frame header both precede the first scan, so one pass up to there is enough.
JpegHeader jpegHeader(const Bytes& jpeg) {
    JpegHeader header;
    bool sawTable = false;
    for (const fixtures::JpegSegment& segment : fixtures::jpegSegments(jpeg)) {
        const std::size_t at = segment.offset;
        const int marker = segment.marker;
        const std::size_t end = segment.end();
        // Stops at the first scan, after which compressed data follows, and at a segment that
        // claims to end beyond the file, before its contents are read.
        if (end > jpeg.size() || marker == fixtures::kJpegSos) break;
        if (marker == fixtures::kJpegDqt) {
            // Two marker bytes and two length bytes come before the tables, hence the 4. One
            // segment may hold several tables back to back: with two of them end is at + 134, t
            // takes the values at + 4 and at + 69, and the next step no longer fits.
            for (std::size_t t = at + 4; t + kQuantiserTableBytes <= end;
                 t += kQuantiserTableBytes) {
                sawTable = true;
                // Starts at 1 to step over the byte with the table's number, which is no
                // quantiser.
                for (std::size_t k = 1; k < kQuantiserTableBytes; ++k)
                    if (jpeg[t + k] != 1) header.allQuantisersOne = false;
            }
        }
        // Baseline, extended sequential and progressive frames lay out their headers alike, so one
        // branch reads all three.
        if (marker == fixtures::kJpegSof0 || marker == fixtures::kJpegSof1 ||
            marker == fixtures::kJpegSof2) {
            header.components = jpeg[at + fixtures::kJpegSofComponentsAt];
            // Component entries follow one another at a fixed stride, and the sampling byte sits
            // at the same place in each. Its upper four bits are the horizontal factor and its
            // lower four the vertical one, so 0x22 means 2 x 2.
            for (int c = 0; c < header.components; ++c)
                header.sampling.push_back(
                    jpeg[at + fixtures::kJpegSofFirstSamplingAt +
                         fixtures::kJpegSofComponentBytes * static_cast<std::size_t>(c)]);
        }
    }
    // Without this a file that has no quantiser table would pass as having only ones, because
    // nothing had cleared the flag.
    header.allQuantisersOne = header.allQuantisersOne && sawTable;
    return header;
}

// A BMP whose header claims other sides than its rows have.
Bytes bmpWithSides(std::uint32_t width, std::uint32_t height) {
    // Starts from a true 8 x 8 file and changes only the sides in its header, so the claim outruns
    // the data. With 65500 for both sides and three bytes a pixel, the rows would take about 12.9
    // billion bytes.
    Bytes bmp = encodeInput(testPicture(8, 8), Form::kBmp);
    for (std::size_t i = 0; i < 4; ++i) {
        // BMP fields are little-endian, so the lowest byte goes first: 65500 is 0xFFDC and is
        // stored as DC FF 00 00. The local variable bmp does not hide the namespace bmp here,
        // since a name before :: is looked up only among namespaces and types.
        bmp.at(bmp::kWidthAt + i) = static_cast<std::uint8_t>(width >> (8 * i));
        bmp.at(bmp::kHeightAt + i) = static_cast<std::uint8_t>(height >> (8 * i));
    }
    return bmp;
}

Bytes halved(Bytes bytes) {
    // Keeps the front half, rounded down, so the bytes that identify the format survive while the
    // picture data ends early.
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// ---------------------------------------------------------------------------
// The canvas composed from inputs around its size, in a lossy and a lossless
// form: exactly what the converter's decoder reads, drawn grey at the top
// left of the background.

struct InputCase {
    // Becomes the test's name through caseName, so it must be unique within its suite and fit for
    // a gtest name.
    std::string name;
    int width;
    int height;
    Form form;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
// would show the struct as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; }

// A size before its form is chosen; inJpegAndBmp appends the form's name to this one.
struct Size {
    const char* name;
    int width;
    int height;
};

// Gives two cases for each size, with the forms in the inner loop: Larger and Smaller become
// LargerJpeg, LargerBmp, SmallerJpeg and SmallerBmp, in that order.
std::vector<InputCase> inJpegAndBmp(const std::vector<Size>& sizes) {
    std::vector<InputCase> cases;
    for (const Size& size : sizes)
        for (const Form form : {Form::kJpeg, Form::kBmp})
            cases.push_back(
                {std::string(size.name) + formName(form), size.width, size.height, form});
    return cases;
}

// Each side is tried below, at and above the canvas's, also in opposite directions. WiderOnly, 640
// x 100, loses 11 columns and leaves 461 rows of background; TallerOnly, 50 x 600, loses 39 rows
// and leaves 579 columns.
std::vector<InputCase> aroundTheCanvas() {
    std::vector<InputCase> cases = inJpegAndBmp({{"Exact", 629, 561},
                                                 {"Larger", 900, 700},
                                                 {"Smaller", 301, 203},
                                                 {"OnePixel", 1, 1},
                                                 {"OneWide", 1, 600},
                                                 {"OneTall", 700, 1},
                                                 {"WiderOnly", 640, 100},
                                                 {"TallerOnly", 50, 600}});
    // Added on its own because row order is a matter of the BMP format and has no JPEG twin. The
    // width of 123 is no multiple of 4, so at three bytes a pixel each row of 369 bytes needs
    // padding to 372.
    cases.push_back({"TopDownRows", 123, 77, Form::kBmpTopDown});
    return cases;
}

class RunSizes : public ::testing::TestWithParam<InputCase> {};

TEST_P(RunSizes, ComposesTheGreyCopyOnTheCanvas) {
    const InputCase& c = GetParam();
    // The recording encoder keeps a copy of the BMP it is handed in the record folder, outside the
    // work folder. That copy is what lets the test see the canvas before any JPEG loss.
    ProgramFolder program(Encoder::kRecording);
    const Rgb picture = testPicture(c.width, c.height);
    const Bytes input = encodeInput(picture, c.form);
    program.putInput(input);

    const auto result = program.run();

    EXPECT_TRUE(succeeded(result, program));
    // The program must leave its input byte for byte as it was, not merely keep a file of that
    // name.
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);
    const auto bmp = recordedBmp(program);
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->width, kCanvasWidth);
    EXPECT_EQ(bmp->height, kCanvasHeight);
    EXPECT_EQ(bmp->bitsPerPixel, 24);
    // The oracle applies the grey rule in floating point to the picture as
    // the reference decoder reads it.
    EXPECT_TRUE(sameCanvas(bmp->picture,
                           fixtures::expectedCanvas(inputAsRead(input, picture, c.form)),
                           readTolerance(c.form)));
}

INSTANTIATE_TEST_SUITE_P(AroundTheCanvas, RunSizes, ::testing::ValuesIn(aroundTheCanvas()),
                         caseName);

class RunColours : public ::testing::TestWithParam<Form> {};

TEST_P(RunColours, ColoursOfTheInputDoNotReachTheOutput) {
    // Pure red, green and blue give the grey values of their weights.
    ProgramFolder program(Encoder::kRecording);
    // One pixel per colour in a single row, so the stripes land on the canvas's top left pixels
    // (0, 0) to (2, 0).
    Rgb stripes(3, 1);
    const std::uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int x = 0; x < 3; ++x) std::copy(colours[x], colours[x] + 3, stripes.at(x, 0));
    program.putInput(encodeInput(stripes, GetParam()));

    ASSERT_TRUE(succeeded(program.run(), program));

    const auto bmp = recordedBmp(program);
    ASSERT_TRUE(bmp.has_value());
    // The three values add up to 255, the level of white, with green carrying 180 of it. A plain
    // average would give 85 for each stripe and fail.
    const std::uint8_t expectedGrey[3] = {57, 180, 18};
    // Three copies of one value are expected, so this checks the grey level and also that the
    // three channels are equal.
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Bytes(bmp->picture.at(x, 0), bmp->picture.at(x, 0) + 3),
                  Bytes(3, expectedGrey[x]))
            << "pixel " << x;
}

// JPEG is left out because its lossy coding would blend stripes one pixel wide, and exact grey
// values could then not be asked for.
INSTANTIATE_TEST_SUITE_P(LosslessForms, RunColours, ::testing::Values(Form::kPng, Form::kBmp),
                         [](const auto& param) { return std::string(formName(param.param)); });

TEST(Run, HandsTheEncoderTheBmpPathTheOutputPathAnd100And0) {
    ProgramFolder program(Encoder::kRecording);
    // Any input that works will do here; the test looks only at what the encoder was called with.
    program.putInput(encodeInput(testPicture(20, 10), Form::kJpeg));

    ASSERT_TRUE(succeeded(program.run(), program));

    // The stand-in records them as lines of a text file.
    const Bytes args = fixtures::readFile(program.recordFolder() / "recorded.args");
    const std::string end = lineEnd();
    // The whole text is compared, so an extra argument, an absent one or another order fails. The
    // paths must be spelled just as workFolder() spells them; a relative path to the same file
    // would not match.
    const std::string expected = (program.workFolder() / "Temp.bmp").string() + end +
                                 (program.workFolder() / "Temp_mono.jpg").string() + end + "100" +
                                 end + "0" + end;
    EXPECT_EQ(std::string(args.begin(), args.end()), expected);
}

// ---------------------------------------------------------------------------
// The real encoder's output.

class RunWithRealEncoderInputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(RunWithRealEncoderInputs, WritesA629x561JpegOfTheCanvas) {
    const InputCase& c = GetParam();
    ProgramFolder program(Encoder::kReal);
    const Rgb picture = testPicture(c.width, c.height);
    const Bytes input = encodeInput(picture, c.form);
    program.putInput(input);

    ASSERT_TRUE(succeeded(program.run(), program));

    const Bytes jpeg = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
    // The length is asserted before the first two bytes are indexed. FF D8 is the marker that
    // opens a JPEG.
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const Rgb output = decodeJpeg(jpeg);
    // The sizes are asserted first so that a wrong size stops the test here, with a plain message,
    // before any pixels are compared.
    ASSERT_EQ(output.width, kCanvasWidth);
    ASSERT_EQ(output.height, kCanvasHeight);
    // At quality 100 with full chroma the output stays within 8 of the
    // canvas; an encoder that ignores those options (Wine's) is held to its
    // own quality-75, 4:2:0 rounding, worst at the picture's edge on the
    // coloured background.
    const int encoding = encoderIgnoresOptions() ? 48 : 8;
    EXPECT_TRUE(sameCanvas(output, fixtures::expectedCanvas(inputAsRead(input, picture, c.form)),
                           encoding + readTolerance(c.form)));
}

// The two sizes reach both kinds of output: 700 x 620 covers the canvas and leaves it all grey,
// while 200 x 150 leaves the coloured background in view.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RunWithRealEncoderInputs,
    ::testing::ValuesIn(inJpegAndBmp({{"Larger", 700, 620}, {"Smaller", 200, 150}})), caseName);

TEST(RunWithRealEncoder, EncodesAtQuality100WithFullChroma) {
    // Such an encoder picks its own quantisers and sampling, so the checks below would say nothing
    // about what the program asked for. The test is reported as skipped, with the reason.
    if (const char* why = encoderIgnoresOptions()) GTEST_SKIP() << why;
    ProgramFolder program(Encoder::kReal);
    // The picture must be smaller than the canvas: the coloured background then calls for three
    // components, where a covered canvas would give just one.
    program.putInput(encodeInput(testPicture(200, 150), Form::kBmp));

    ASSERT_TRUE(succeeded(program.run(), program));

    const JpegHeader header =
        jpegHeader(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"));
    // At quality 100 libjpeg's scaling brings each quantiser down to 1, so the tables reveal the
    // quality that was used. Equal sampling of 0x11 in the components means the colour channels
    // keep full resolution; 4:2:0 would show 0x22 for the first.
    EXPECT_TRUE(header.allQuantisersOne);
    ASSERT_EQ(header.components, 3);
    EXPECT_EQ(header.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
}

// An all-grey canvas (a picture that covers it) is written with one channel:
// the frame header's component count says so.
TEST(RunWithRealEncoder, WritesAnAllGreyCanvasAsAOneChannelJpeg) {
    ProgramFolder program(Encoder::kReal);
    // Larger than 629 x 561 on both sides, so no pixel of the coloured background is left.
    program.putInput(encodeInput(testPicture(640, 600), Form::kBmp));

    ASSERT_TRUE(succeeded(program.run(), program));

    EXPECT_EQ(jpegHeader(fixtures::readFile(program.workFolder() / "Temp_mono.jpg")).components, 1);
}

// Program folders whose own names hold separators, dots, spaces or "Temp"
// still give the names Temp.bmp and Temp_mono.jpg.
TEST(RunWithRealEncoder, WorksInProgramFoldersWithAwkwardNames) {
    // Each inner list holds the parts of one path, and {"a.b", "c d"} becomes a folder "c d"
    // inside "a.b". Code that looked for the first "Temp", or cut at the first dot of the whole
    // path, would go wrong on names like these.
    const std::vector<std::vector<const char*>> subPaths = {
        {"a.b", "c d"}, {"Temp", "Temp.jpg"}, {"x.jpg"}, {"Temp"}, {"my Temp_mono.jpg.d", "x"}};
    for (const auto& parts : subPaths) {
        fs::path sub;
        for (const char* part : parts) sub /= part;
        // All the folders share one test, so the trace is what tells which of them a failure
        // belongs to.
        SCOPED_TRACE(sub.string());
        ProgramFolder program(Encoder::kReal, sub.string());
        program.putInput(encodeInput(testPicture(30, 20), Form::kJpeg));
        EXPECT_TRUE(succeeded(program.run(), program));
    }
}

// ---------------------------------------------------------------------------
// Names planted in the work folder before the run: earlier files at the
// BMP's and the output's names are replaced, links there are replaced and
// never written through.

struct PlantCase {
    // Serves as the gtest name of the row, so it holds letters only and differs from the other
    // rows' names.
    const char* name;
    // Plants at the program's work folder; `victim` is a file outside it.
    std::function<void(const ProgramFolder&, const fs::path& victim)> plant;
    // Last and with a default, so rows that name no build run on both.
    Builds builds = Builds::kBoth;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedName : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedName, IsReplacedAndWhatItLeadsToIsLeftAlone) {
    const PlantCase& c = GetParam();
    // The real encoder is needed because the output is decoded at the end, to prove that a new
    // picture took the planted name.
    ProgramFolder program(Encoder::kReal);
    program.putInput(encodeInput(testPicture(64, 48), Form::kJpeg));
    // Lies beside the program folder in the scratch folder. The check of the work folder's names
    // does not reach it, so its contents are compared separately after the run.
    const fs::path victim = program.folder().parent_path() / "victim.txt";
    fixtures::writeFile(victim, kEarlierOutput);
    // Comes after putInput, which makes the work folder the plant goes into, and before the run,
    // which has to find it there.
    c.plant(program, victim);

    const auto result = program.run();

    EXPECT_TRUE(succeeded(result, program));
    // Had the program opened a planted link for writing, its bytes would have landed here.
    EXPECT_EQ(fixtures::readFile(victim), kEarlierOutput);
    const fs::path output = program.workFolder() / "Temp_mono.jpg";
    // Asked separately because reading follows links: a link that led to a good JPEG would pass
    // the decode below.
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(decodeJpeg(fixtures::readFile(output)).width, kCanvasWidth);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedName,
                         ::testing::ValuesIn(here<PlantCase>({
                             {"AnEarlierBmpAndOutput",
                              [](const ProgramFolder& p, const fs::path&) {
                                  // These bytes are no BMP, so an encoder handed this earlier file
                                  // instead of a fresh one could not produce the canvas.
                                  fixtures::writeFile(p.workFolder() / "Temp.bmp",
                                                      Bytes(100000, 7));
                                  putEarlierOutput(p);
                              }},
                             // Windows lets only a privileged process make a link.
                             {"ALinkAtTheBmpName",
                              [](const ProgramFolder& p, const fs::path& victim) {
                                  // The target comes first and the name of the link second.
                                  fs::create_symlink(victim, p.workFolder() / "Temp.bmp");
                              },
                              Builds::kLinuxOnly},
                             {"ALinkAtTheOutputName",
                              [](const ProgramFolder& p, const fs::path& victim) {
                                  fs::create_symlink(victim, p.workFolder() / "Temp_mono.jpg");
                              },
                              Builds::kLinuxOnly},
                         })),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Failures: the exit status of each cause and what each leaves in the work
// folder, with an earlier output that must survive them all but the last
// step's.

struct FailureCase {
    const char* name;
    Encoder encoder;
    // Runs before the earlier output is planted, and alone decides whether there is a work folder.
    std::function<void(ProgramFolder&)> setUp;
    std::map<std::string, std::string> environment;
    // The number printed in the error line, which is separate from the exit status. The two do not
    // map one to one: 53, 75 and 76 can all end in status 3, while 51 goes with status 6 or 8.
    // Each row therefore states both.
    int errorNumber;
    int status;
    // Leaves out Temp_mono.jpg, which the test adds itself whenever it could plant an earlier
    // output.
    std::set<std::string> expectedNames;  // the work folder afterwards
    bool newOutput = false;               // the run got as far as writing Temp_mono.jpg
    Builds builds = Builds::kBoth;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, EndsWithTheCausesStatusAndLosesNothing) {
    const FailureCase& c = GetParam();
    ProgramFolder program(c.encoder);
    c.setUp(program);
    // Noted before the run, so that a folder the program made itself could not change what is
    // expected. In NoWorkFolder no earlier output is planted and the expected set stays empty.
    const bool hasWorkFolder = fs::exists(program.workFolder());
    if (hasWorkFolder) putEarlierOutput(program);
    Bytes inputBefore;
    // Only a regular file is read. The input may also be a folder or a FIFO here, and opening a
    // FIFO that has no writer would block the test itself.
    if (fs::is_regular_file(program.workFolder() / "Temp.jpg"))
        inputBefore = fixtures::readFile(program.workFolder() / "Temp.jpg");

    const auto result = program.run(c.environment);

    EXPECT_EQ(result.status, c.status) << result.errText;
    EXPECT_TRUE(isErrorLine(result.errText, c.errorNumber));
    std::set<std::string> expected = c.expectedNames;
    if (hasWorkFolder) {
        expected.insert("Temp_mono.jpg");
        // Both sides are booleans: whether the earlier bytes survived must be the opposite of
        // newOutput. With newOutput false the file must still equal kEarlierOutput; with true, as
        // in BmpCannotBeDeleted, it must differ.
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg") == kEarlierOutput,
                  !c.newOutput);
    }
    // A folder that does not exist gives the empty set, so NoWorkFolder also checks that the
    // program did not leave files in a new one.
    EXPECT_EQ(program.workFolderNames(), expected);
    // Empty means that no input bytes were read before the run, as when Temp.jpg is a folder, and
    // then there is nothing to compare.
    if (!inputBefore.empty()) {
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), inputBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RunFailures,
                         ::testing::ValuesIn(
                             here<FailureCase>(
                                 {
                                     {"NoWorkFolder",
                                      Encoder::kReal,
                                      [](ProgramFolder&) {},
                                      {},
                                      76,
                                      3,
                                      {}},
                                     {"NoInput",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // Makes the folder but puts nothing in it. The exit
                                          // status is the same as for NoWorkFolder; only the error
                                          // number, 53 against 76, tells the two apart.
                                          fs::create_directories(p.workFolder());
                                      },
                                      {},
                                      53,
                                      3,
                                      {}},
                                     {"InputIsAFolder",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // Creates the parents too, so this one call gives both
                                          // the work folder and a folder in the picture's place.
                                          fs::create_directories(p.workFolder() / "Temp.jpg");
                                      },
                                      {},
                                      75,
                                      3,
                                      {"Temp.jpg"}},
                                     // Windows has no FIFO or device that can be made inside a
                                     // folder.
                                     {"InputIsAFifo",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          fs::create_directories(p.workFolder());
                                          // A failing ASSERT returns from the function it stands
                                          // in, here the lambda, which must therefore return void.
                                          // The test body goes on after it.
                                          ASSERT_TRUE(makeFifo(p.workFolder() / "Temp.jpg"));
                                      },
                                      {},
                                      75,
                                      3,
                                      {"Temp.jpg"},
                                      false,
                                      Builds::kLinuxOnly},
                                     {"NotAPicture",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // Five bytes of plain text carry no picture format's
                                          // signature, so the input is refused as no picture, with
                                          // the same number and status as one cut short.
                                          p.putInput(Bytes{'h', 'e', 'l', 'l', 'o'});
                                      },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"}},
                                     {"EmptyFile",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) { p.putInput({}); },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"}},
                                     {"TruncatedJpeg",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          p.putInput(halved(
                                              encodeInput(testPicture(200, 150), Form::kJpeg)));
                                      },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"}},
                                     {"TruncatedBmp",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // With a 54-byte header and three bytes a pixel, 45,027
                                          // of 90,054 bytes remain, which leaves 74 of the 150
                                          // rows whole. The header is intact, so the loss shows
                                          // only when the rows are read.
                                          p.putInput(halved(
                                              encodeInput(testPicture(200, 150), Form::kBmp)));
                                      },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"}},
                                     // Windows decodes the whole picture; Linux only the
                                     // canvas's part, which fits, so that the file's want
                                     // of data tells.
                                     {"TooLargeForMemoryJpeg",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // The scan data still belongs to a 40 x 30 picture; only
                                          // the sides in the header change. At three bytes a pixel
                                          // the claimed picture needs about 12.9 billion bytes, so
                                          // a build that decodes it whole runs out of memory
                                          // first.
                                          p.putInput(
                                              fixtures::withJpegSides(validInput(), 65500, 65500));
                                      },
                                      {},
                                      7,
                                      5,
                                      {"Temp.jpg"},
                                      false,
                                      Builds::kWindowsOnly},
                                     {"HugeJpegWithTooLittleData",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // The same input as in TooLargeForMemoryJpeg, with
                                          // another outcome. The two rows name opposite builds, so
                                          // here() keeps just one of them.
                                          p.putInput(
                                              fixtures::withJpegSides(validInput(), 65500, 65500));
                                      },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"},
                                      false,
                                      Builds::kLinuxOnly},
                                     // The same for a BMP: its rows are not there.
                                     {"TooLargeForMemoryBmp",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          p.putInput(bmpWithSides(65500, 65500));
                                      },
                                      {},
                                      7,
                                      5,
                                      {"Temp.jpg"},
                                      false,
                                      Builds::kWindowsOnly},
                                     {"HugeBmpWithTooLittleData",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // The same bytes as in the row before, under the other
                                          // build: the short data is reported in place of the
                                          // memory, so number and status are those of a damaged
                                          // picture.
                                          p.putInput(bmpWithSides(65500, 65500));
                                      },
                                      {},
                                      481,
                                      4,
                                      {"Temp.jpg"},
                                      false,
                                      Builds::kLinuxOnly},
                                     {"BmpCannotBeWritten",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // The input must be good so that the run gets as far as
                                          // writing its BMP. The folder planted next holds a
                                          // child, x, so it is not empty and cannot give way to a
                                          // file; it is also the Temp.bmp among the expected
                                          // names.
                                          withInput(p);
                                          // A folder at the BMP's name: the move over it fails.
                                          fs::create_directories(p.workFolder() / "Temp.bmp" / "x");
                                      },
                                      {},
                                      75,
                                      6,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"OutputCannotBeWritten",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_RESULT", "6"}},
                                      51,
                                      6,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"OutputCannotReplaceTheEarlierOne",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_RESULT", "7"}},
                                      51,
                                      6,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderMissing",
                                      Encoder::kNone,
                                      withInput,
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderLacksTheFunction",
                                      Encoder::kNameless,
                                      withInput,
                                      {},
                                      453,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderCannotReadTheBmp",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_RESULT", "2"}},
                                      51,
                                      8,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderFailsInternally",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_RESULT", "8"}},
                                      51,
                                      8,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"BmpCannotBeDeleted",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_BMP_TO_FOLDER", "1"}},
                                      75,
                                      9,
                                      {"Temp.jpg", "Temp.bmp"},
                                      true},
                                     // Gone before the run deletes it: file not found.
                                     {
                                         "BmpDeletedByTheEncoder",
                                         Encoder::kRecording,
                                         withInput,
                                         {{"HUEFRAME_STANDIN_DELETE_BMP", "1"}},
                                         53,
                                         9,
                                         {"Temp.jpg"},
                                         true},
                                     // A success that leaves the earlier output as it was is no
                                     // success.
                                     {"EncoderSucceedsWithoutWriting",
                                      Encoder::kRecording,
                                      withInput,
                                      {{"HUEFRAME_STANDIN_NO_OUTPUT", "1"}},
                                      51,
                                      8,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     // The encoder library checked before the loader maps it:
                                     // neither a crash (a truncated file's segments past its end)
                                     // nor a hang (a FIFO's open), and the BMP stays.
                                     {"EncoderLibraryIsAFolder",
                                      Encoder::kNone,
                                      [](ProgramFolder& p) {
                                          withInput(p);
                                          // Encoder::kNone leaves the library's name free, so a
                                          // folder can take it.
                                          fs::create_directory(p.folder() /
                                                               ProgramFolder::libraryName());
                                      },
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderLibraryIsAFifo",
                                      Encoder::kNone,
                                      [](ProgramFolder& p) {
                                          withInput(p);
                                          ASSERT_TRUE(
                                              makeFifo(p.folder() / ProgramFolder::libraryName()));
                                      },
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"},
                                      false,
                                      Builds::kLinuxOnly},
                                     // Windows can put no device in a folder.
                                     {"EncoderLibraryIsADevice",
                                      Encoder::kNone,
                                      [](ProgramFolder& p) {
                                          withInput(p);
                                          // A link serves because making a device node needs
                                          // privileges. Reading /dev/zero never comes to an end,
                                          // so a program that tried to read this library whole
                                          // would not finish.
                                          fs::create_symlink(
                                              "/dev/zero",
                                              p.folder() / ProgramFolder::libraryName());
                                      },
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"},
                                      false,
                                      Builds::kLinuxOnly},
                                     {"EncoderLibraryIsTruncated",
                                      Encoder::kReal,
                                      [](ProgramFolder& p) {
                                          // This row starts from the real encoder, since there
                                          // must be a true library to cut.
                                          withInput(p);
                                          // Cut inside its code, which the loader maps: debug
                                          // information at the end may be as large as the rest.
                                          const fs::path library =
                                              p.folder() / ProgramFolder::libraryName();
                                          // An eighth of the size, rounded down: 80,000 bytes
                                          // become 10,000. The start is kept, so the file still
                                          // looks like a library from its first bytes.
                                          fs::resize_file(library, fs::file_size(library) / 8);
                                      },
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"}},
                                     {"EncoderLibraryIsNoLibrary",
                                      Encoder::kNone,
                                      [](ProgramFolder& p) {
                                          withInput(p);
                                          // A regular file of ordinary size whose contents are no
                                          // library, so a check of the file's type alone would let
                                          // it through to the loader.
                                          fixtures::writeFile(
                                              p.folder() / ProgramFolder::libraryName(),
                                              kEarlierOutput);
                                      },
                                      {},
                                      48,
                                      7,
                                      {"Temp.jpg", "Temp.bmp"}},
                                 })),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The encoder library: looked for in the program folder alone, and named once
// when it cannot be loaded.

TEST(EncoderLibrary, IsNeverLoadedFromTheCurrentFolder) {
    // Exists only to supply a library that works. Were it found through the current folder the run
    // would succeed, so a failure here really shows that this folder was not searched.
    const ProgramFolder donor(Encoder::kRecording);
    ProgramFolder program(Encoder::kNone);
    withInput(program);
    // The run starts in the program folder's parent.
    const char* library = ProgramFolder::libraryName();
    fs::copy_file(donor.folder() / library, program.folder().parent_path() / library);

    const auto result = program.run();

    EXPECT_EQ(result.status, 7);
    EXPECT_TRUE(isErrorLine(result.errText, 48));
    // The recording library leaves this file when it is called, so its absence confirms that the
    // copy in the parent folder was not used.
    EXPECT_FALSE(fs::exists(program.recordFolder() / "recorded.bmp"));
}

TEST(EncoderLibrary, ThatIsMissingIsNamedOnce) {
    ProgramFolder program(Encoder::kNone);
    withInput(program);

    const auto result = program.run();

    EXPECT_EQ(result.status, 7);
    EXPECT_TRUE(isErrorLine(result.errText, 48));
    const std::string library = ProgramFolder::libraryName();
    // Named first, by itself or by its path in the program folder.
    const std::string start = errorLineStart(48) + "File not found: ";
    // Asserted, because the next step cuts the text at the length of this prefix.
    ASSERT_EQ(result.errText.rfind(start, 0), 0u) << result.errText;
    // Takes the text between the prefix and the next ": ". If no such separator follows, find
    // gives npos, the length comes out huge, and substr stops at the end of the text.
    const std::string named =
        result.errText.substr(start.size(), result.errText.find(": ", start.size()) - start.size());
    // weakly_canonical is used because the library does not exist, and canonical would fail on
    // such a path. It still resolves links in the part that does exist, such as a scratch folder
    // reached through one.
    EXPECT_TRUE(named == library ||
                named == fs::weakly_canonical(program.folder() / library).string())
        << result.errText;
    std::size_t names = 0;
    // Each search starts one character after the last match, so no occurrence is passed over. A
    // line that named the library itself and then quoted a loader message naming it again would
    // count 2 and fail.
    for (auto at = result.errText.find(library); at != std::string::npos;
         at = result.errText.find(library, at + 1))
        ++names;
    EXPECT_EQ(names, 1u) << result.errText;
}

// ---------------------------------------------------------------------------
// The command line: no arguments is the run; --help, -h and --version answer
// on standard output; anything else is refused with the usage on standard
// error and status 2. None of them reads or writes a file of the program
// folder: a Temp.jpg and an earlier output beside it stay exactly as they
// were.

std::string usage() { return std::string("Usage: hueframe [--help | --version]") + lineEnd(); }

// Every file below the folder: its bytes and when it was last written.
using Snapshot = std::map<std::string, std::pair<Bytes, fs::file_time_type>>;

// Names are kept relative to the folder. Anything that is not a regular file is entered with empty
// values, so a new subfolder also changes the map. The write time is kept beside the bytes because
// a file rewritten with the same contents would otherwise go unnoticed.
Snapshot snapshot(const fs::path& folder) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file())
            files[name] = {fixtures::readFile(entry.path()), entry.last_write_time()};
        else
            files[name] = {};
    }
    return files;
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* unexpected;  // the argument the refusal names; null when answered
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, AnswersOrRefusesAndTouchesNoFile) {
    const ArgumentsCase& c = GetParam();
    // A program folder a calling program has just dropped a picture into,
    // with the output of an earlier run beside it.
    ProgramFolder program(Encoder::kReal);
    // With a good input and the real encoder in place, a program that wrongly started a conversion
    // would succeed and change the files, which the snapshots would show.
    program.putInput(validInput());
    putEarlierOutput(program);
    // Taken after both files are planted, so that the run is the only thing between the two
    // snapshots.
    const Snapshot before = snapshot(program.folder());

    // The braces fill RunOptions in order: environment, arguments, executable. The empty path
    // means the program folder's own executable, and the deadline keeps its default.
    const auto result = program.runWith({{}, c.arguments, {}});

    // Tests the pointer and not the text. EmptyArgument's "" is not null, so it expects a refusal,
    // which then shows the argument as ''.
    if (c.unexpected) {
        // None of the rows in the failures table ends with 2, so a caller can tell a refused
        // command line from a failed run.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.outText, "");
        EXPECT_EQ(result.errText, "hueframe: unexpected argument '" + std::string(c.unexpected) +
                                      "'" + lineEnd() + usage());
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errText, "");
        EXPECT_NE(result.outText, "");
    }
    EXPECT_EQ(snapshot(program.folder()), before);
}

// An option is answered only when it stands alone: in TwoOptions and OptionAndMore the first
// argument is good and the refusal names the second. Matching is exact, so --HELP and -v are
// refused like any other text.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        ArgumentsCase{"Help", {"--help"}, nullptr}, ArgumentsCase{"ShortHelp", {"-h"}, nullptr},
        ArgumentsCase{"Version", {"--version"}, nullptr},
        ArgumentsCase{"AnotherPicture", {"/some/other.jpg"}, "/some/other.jpg"},
        ArgumentsCase{"AnotherPictureOnADrive", {"C:\\some\\other.jpg"}, "C:\\some\\other.jpg"},
        ArgumentsCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
        ArgumentsCase{"WindowsStyleOption", {"/?"}, "/?"},
        ArgumentsCase{"ShortVersionIsNoOption", {"-v"}, "-v"},
        ArgumentsCase{"OptionsAreCaseSensitive", {"--HELP"}, "--HELP"},
        ArgumentsCase{"EmptyArgument", {""}, ""}, ArgumentsCase{"LoneDash", {"-"}, "-"},
        ArgumentsCase{"ArgumentWithSpaces", {"two words"}, "two words"},
        ArgumentsCase{"TwoOptions", {"--help", "--version"}, "--version"},
        ArgumentsCase{"OptionAndMore", {"--version", "x"}, "x"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLineAnswers, HelpGivesTheUsageAndTheProgramFolderContract) {
    ProgramFolder program(Encoder::kReal);

    const auto help = program.runWith({{}, {"--help"}, {}});
    const auto shortHelp = program.runWith({{}, {"-h"}, {}});

    EXPECT_EQ(help.status, 0);
    // The usage must come first, and more may follow. It is the same text a refusal prints on
    // standard error, so the two cannot drift apart unnoticed.
    EXPECT_EQ(help.outText.rfind(usage(), 0), 0u) << help.outText;
    // The folder it works in, as it found it, and the names of the contract.
    EXPECT_NE(help.outText.find(shownFolder(program.folder())), std::string::npos) << help.outText;
    // Joining with / on a path gives the separator of the platform, so the same list matches the
    // help text of both builds.
    const fs::path work = "Temp";
    for (const std::string& part :
         {(work / "Temp.jpg").string(), (work / "Temp_mono.jpg").string(),
          (work / "Temp.bmp").string(), std::string("629 x 561"),
          std::string("3 no work folder or input"), std::string("9 Temp.bmp not deleted")})
        EXPECT_NE(help.outText.find(part), std::string::npos) << part;
    // The short option must give the same text to the last byte, so the checks above hold for it
    // as well.
    EXPECT_EQ(shortHelp.outText, help.outText);
    // No input was put here, so the work folder was never made, and the empty set shows that
    // asking for help left no file there.
    EXPECT_EQ(program.workFolderNames(), std::set<std::string>{});
}

TEST(CommandLineAnswers, VersionIsTheProjectVersion) {
    ProgramFolder program(Encoder::kReal);
    const auto result = program.runWith({{}, {"--version"}, {}});
    EXPECT_EQ(result.status, 0);
    // The macro stands between string literals and is joined to them at compile time, so the build
    // must define it as a quoted string. The whole output is compared, so nothing may follow the
    // version but the line end.
    EXPECT_EQ(result.outText, std::string("hueframe " HUEFRAME_EXPECTED_VERSION) + lineEnd());
}

}  // namespace
}  // namespace runcases
