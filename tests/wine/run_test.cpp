// The end-to-end tables of the Linux build, against hueframe.exe: a program
// folder with the executable and Kestojpg.dll, a picture dropped into Temp\,
// a run with no arguments, then the work folder, the exit status and the one
// line on standard error. The exact tables use BMP inputs (named Temp.jpg and
// read by content), since the platform's JPEG decoder is not libjpeg; JPEG
// inputs are checked within a tolerance.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/support/bmp_reader.h"
#include "tests/wine/pictures.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;
using fixtures::Rgb;

namespace {

const std::set<std::string> kAfterSuccess = {"Temp.jpg", "Temp_mono.jpg"};
const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

::testing::AssertionResult samePixels(const Rgb& actual, const Rgb& expected) {
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (!std::equal(actual.at(x, y), actual.at(x, y) + 3, expected.at(x, y)))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int{actual.at(x, y)[0]} << ","
                       << int{actual.at(x, y)[1]} << "," << int{actual.at(x, y)[2]} << ", expected "
                       << int{expected.at(x, y)[0]} << "," << int{expected.at(x, y)[1]} << ","
                       << int{expected.at(x, y)[2]};
    return ::testing::AssertionSuccess();
}

// The JPEG's markers before the scan: quantisation tables and the frame's
// components with their sampling factors.
struct JpegHeader {
    bool allQuantisersOne = true;
    int components = -1;
    std::vector<int> sampling;  // per component, as the frame stores it (0x11: 1 x 1)
};

JpegHeader jpegHeader(const Bytes& jpeg) {
    JpegHeader header;
    bool sawTable = false;
    for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        const int marker = jpeg[i + 1];
        const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        if (i + 2 + length > jpeg.size() || marker == 0xDA) break;
        if (marker == 0xDB) {
            // Tables of 1 + 64 bytes (8-bit) follow the length.
            for (std::size_t t = i + 4; t + 65 <= i + 2 + length; t += 65) {
                sawTable = true;
                for (std::size_t k = 1; k <= 64; ++k)
                    if (jpeg[t + k] != 1) header.allQuantisersOne = false;
            }
        }
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            header.components = jpeg[i + 9];
            for (int c = 0; c < header.components; ++c)
                header.sampling.push_back(jpeg[i + 11 + 3 * static_cast<std::size_t>(c)]);
        }
        i += 2 + length;
    }
    header.allQuantisersOne = header.allQuantisersOne && sawTable;
    return header;
}

// Wine's WIC JPEG encoder takes the quality and sampling options without
// applying them: it always writes quality 75 with 4:2:0 chroma.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
constexpr const char* kWineIgnoresQuality =
    "Wine's WIC JPEG encoder ignores ImageQuality and JpegYCrCbSubsampling "
    "(it writes quality 75, 4:2:0)";

std::optional<fixtures::BmpFile> recordedBmp(const ProgramFolder& program) {
    return fixtures::readBmp(fixtures::readFile(program.recordFolder() / "recorded.bmp"));
}

}  // namespace

// ---------------------------------------------------------------------------
// The intermediate picture, exactly, for input sizes around the canvas's.

struct SizeCase {
    const char* name;
    int width;
    int height;
    bool topDown;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RunSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RunSizes, ComposesTheGreyCopyOnTheCanvasExactly) {
    const SizeCase& c = GetParam();
    ProgramFolder program(Encoder::kRecording);
    const Rgb picture = winefix::gradient(c.width, c.height);
    const Bytes input = winefix::encodeBmp(picture, c.topDown);
    program.putInput(input);

    const auto result = program.run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errText, "");
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);
    const auto bmp = recordedBmp(program);
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->width, 629);
    EXPECT_EQ(bmp->height, 561);
    EXPECT_EQ(bmp->bitsPerPixel, 24);
    EXPECT_TRUE(samePixels(bmp->picture, fixtures::expectedCanvas(picture)));
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheCanvas, RunSizes,
    ::testing::Values(SizeCase{"Exact", 629, 561, false}, SizeCase{"Larger", 900, 700, false},
                      SizeCase{"Smaller", 301, 203, false}, SizeCase{"OnePixel", 1, 1, false},
                      SizeCase{"OneWide", 1, 600, false}, SizeCase{"OneTall", 700, 1, false},
                      SizeCase{"WiderOnly", 640, 100, false},
                      SizeCase{"TallerOnly", 50, 600, false},
                      SizeCase{"TopDownRows", 123, 77, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Run, HandsTheEncoderTheBmpPathTheOutputPathAnd100And0) {
    ProgramFolder program(Encoder::kRecording);
    program.putInput(winefix::encodeBmp(winefix::gradient(20, 10)));

    ASSERT_EQ(program.run().status, 0);

    // The stand-in writes its record as a text file: CR LF line ends here.
    const Bytes args = fixtures::readFile(program.recordFolder() / "recorded.args");
    std::string text(args.begin(), args.end());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const std::string expected = (program.workFolder() / "Temp.bmp").string() + "\n" +
                                 (program.workFolder() / "Temp_mono.jpg").string() + "\n100\n0\n";
    EXPECT_EQ(text, expected);
}

TEST(Run, ColoursOfTheInputDoNotReachTheOutput) {
    // Pure red, green and blue give the grey values of their weights.
    ProgramFolder program(Encoder::kRecording);
    Rgb stripes(3, 1);
    const std::uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int x = 0; x < 3; ++x) std::copy(colours[x], colours[x] + 3, stripes.at(x, 0));
    program.putInput(winefix::encodeBmp(stripes));

    ASSERT_EQ(program.run().status, 0);

    const auto bmp = recordedBmp(program);
    ASSERT_TRUE(bmp.has_value());
    const std::uint8_t expectedGrey[3] = {57, 180, 18};
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Bytes(bmp->picture.at(x, 0), bmp->picture.at(x, 0) + 3),
                  Bytes(3, expectedGrey[x]))
            << "pixel " << x;
}

TEST(Run, ReadsAJpegInputWithThePlatformsDecoder) {
    // The oracle decodes the input with a different platform decoder (WIC);
    // the two may round differently, so within a small tolerance.
    ProgramFolder program(Encoder::kRecording);
    const Bytes input = winefix::encodeJpeg(winefix::gradient(400, 300));
    program.putInput(input);

    const auto result = program.run();

    ASSERT_EQ(result.status, 0) << result.errText;
    const auto bmp = recordedBmp(program);
    ASSERT_TRUE(bmp.has_value());
    const Rgb expected = fixtures::expectedCanvas(winefix::decodePicture(input));
    EXPECT_LE(winefix::maxDifference(bmp->picture, expected), 2);
}

// ---------------------------------------------------------------------------
// The real encoder's output.

TEST(RunWithRealEncoder, WritesA629x561JpegOfTheCanvas) {
    for (const auto& [w, h] : {std::pair{700, 620}, std::pair{200, 150}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ProgramFolder program(Encoder::kReal);
        const Rgb picture = winefix::gradient(w, h);
        program.putInput(winefix::encodeBmp(picture));

        const auto result = program.run();

        ASSERT_EQ(result.status, 0) << result.errText;
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
        const Bytes jpeg = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
        ASSERT_GE(jpeg.size(), 2u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        const Rgb output = winefix::decodePicture(jpeg);
        ASSERT_EQ(output.width, 629);
        ASSERT_EQ(output.height, 561);
        // At quality 100 with full chroma the Linux build's bound holds; an
        // encoder that ignores the options (Wine's) is held to its own
        // quality-75, 4:2:0 rounding, worst at the picture's edge on the
        // coloured background.
        const int tolerance = jpegHeader(jpeg).allQuantisersOne ? 8 : 48;
        EXPECT_LE(winefix::maxDifference(output, fixtures::expectedCanvas(picture)), tolerance);
    }
}

TEST(RunWithRealEncoder, EncodesAtQuality100WithFullChroma) {
    if (underWine()) GTEST_SKIP() << kWineIgnoresQuality;
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(200, 150)));

    ASSERT_EQ(program.run().status, 0);

    const JpegHeader header =
        jpegHeader(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"));
    EXPECT_TRUE(header.allQuantisersOne);
    ASSERT_EQ(header.components, 3);
    EXPECT_EQ(header.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
}

// An all-grey canvas (a picture that covers it) is written with one channel:
// the frame header's component count says so.
TEST(RunWithRealEncoder, WritesAnAllGreyCanvasAsAOneChannelJpeg) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(640, 600)));

    ASSERT_EQ(program.run().status, 0);

    EXPECT_EQ(jpegHeader(fixtures::readFile(program.workFolder() / "Temp_mono.jpg")).components, 1);
}

TEST(RunWithRealEncoder, ReplacesAnEarlierBmpAndDeletesIt) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(64, 48)));
    fixtures::writeFile(program.workFolder() / "Temp.bmp", Bytes(100000, 7));
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);

    const auto result = program.run();

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_NE(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
}

// Program folders whose own names hold separators, dots, spaces or "Temp"
// still give the names Temp.bmp and Temp_mono.jpg.
TEST(RunWithRealEncoder, WorksInProgramFoldersWithAwkwardNames) {
    for (const char* sub :
         {"a.b\\c d", "Temp\\Temp.jpg", "x.jpg", "Temp", "my Temp_mono.jpg.d\\x"}) {
        SCOPED_TRACE(sub);
        ProgramFolder program(Encoder::kReal, sub);
        program.putInput(winefix::encodeBmp(winefix::gradient(30, 20)));
        const auto result = program.run();
        EXPECT_EQ(result.status, 0) << result.errText;
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    }
}

// ---------------------------------------------------------------------------
// Failures: the exit status of each cause, the same as on Linux, and what
// each leaves in the work folder, with an earlier output that must survive
// them all but the last step's. The Linux table's FIFO case has no Windows
// counterpart: no pipe or device can be planted inside a folder.

struct FailureCase {
    const char* name;
    Encoder encoder;
    std::function<void(ProgramFolder&)> setUp;
    std::map<std::string, std::string> environment;
    int errorNumber;
    int status;
    std::set<std::string> expectedNames;  // the work folder afterwards
    bool newOutput = false;               // the run got as far as writing Temp_mono.jpg
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunFailures : public ::testing::TestWithParam<FailureCase> {};

Bytes validInput() { return winefix::encodeBmp(winefix::gradient(40, 30)); }

void withInput(ProgramFolder& p) { p.putInput(validInput()); }

// A BMP whose header claims other sides than its rows have.
Bytes bmpHeaderWithSides(std::uint32_t width, std::uint32_t height) {
    constexpr std::size_t kOffWidth = 18;
    constexpr std::size_t kOffHeight = 22;
    Bytes bmp = winefix::encodeBmp(winefix::gradient(8, 8));
    for (int i = 0; i < 4; ++i) {
        bmp[kOffWidth + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (8 * i));
        bmp[kOffHeight + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(height >> (8 * i));
    }
    return bmp;
}

TEST_P(RunFailures, EndsWithTheCausesStatusAndLosesNothing) {
    const FailureCase& c = GetParam();
    ProgramFolder program(c.encoder);
    c.setUp(program);
    const bool hasWorkFolder = fs::exists(program.workFolder());
    if (hasWorkFolder) fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
    Bytes inputBefore;
    if (fs::is_regular_file(program.workFolder() / "Temp.jpg"))
        inputBefore = fixtures::readFile(program.workFolder() / "Temp.jpg");

    const auto result = program.run(c.environment);

    EXPECT_EQ(result.status, c.status) << result.errText;
    const std::string text = c.errorNumber == 75 ? "Please select a file to use"
                                                 : "There has been an error, please try again";
    EXPECT_EQ(result.errText.rfind(
                  text + ": error " + std::to_string(c.errorNumber) + " (hueframe): ", 0),
              0u)
        << result.errText;
    EXPECT_EQ(std::count(result.errText.begin(), result.errText.end(), '\n'), 1) << result.errText;
    std::set<std::string> expected = c.expectedNames;
    if (hasWorkFolder) {
        expected.insert("Temp_mono.jpg");
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg") == kEarlierOutput,
                  !c.newOutput);
    }
    EXPECT_EQ(program.workFolderNames(), expected);
    if (!inputBefore.empty()) {
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), inputBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunFailures,
    ::testing::Values(
        FailureCase{"NoWorkFolder", Encoder::kReal, [](ProgramFolder&) {}, {}, 76, 3, {}},
        FailureCase{"NoInput",
                    Encoder::kReal,
                    [](ProgramFolder& p) { fs::create_directories(p.workFolder()); },
                    {},
                    53,
                    3,
                    {}},
        FailureCase{"InputIsAFolder",
                    Encoder::kReal,
                    [](ProgramFolder& p) { fs::create_directories(p.workFolder() / "Temp.jpg"); },
                    {},
                    75,
                    3,
                    {"Temp.jpg"}},
        FailureCase{"NotAPicture",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        p.putInput(Bytes{'h', 'e', 'l', 'l', 'o'});
                    },
                    {},
                    481,
                    4,
                    {"Temp.jpg"}},
        FailureCase{"EmptyFile",
                    Encoder::kReal,
                    [](ProgramFolder& p) { p.putInput({}); },
                    {},
                    481,
                    4,
                    {"Temp.jpg"}},
        FailureCase{"TruncatedBmp",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        Bytes bmp = winefix::encodeBmp(winefix::gradient(200, 150));
                        bmp.resize(bmp.size() / 2);
                        p.putInput(bmp);
                    },
                    {},
                    481,
                    4,
                    {"Temp.jpg"}},
        FailureCase{"TooLargeForMemory",
                    Encoder::kReal,
                    [](ProgramFolder& p) { p.putInput(bmpHeaderWithSides(65500, 65500)); },
                    {},
                    7,
                    5,
                    {"Temp.jpg"}},
        FailureCase{"BmpCannotBeWritten",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        withInput(p);
                        // A folder at the BMP's name: the move over it fails.
                        fs::create_directories(p.workFolder() / "Temp.bmp" / "x");
                    },
                    {},
                    75,
                    6,
                    {"Temp.jpg", "Temp.bmp"}},
        FailureCase{"OutputCannotBeWritten",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_RESULT", "6"}},
                    51,
                    6,
                    {"Temp.jpg", "Temp.bmp"}},
        FailureCase{
            "EncoderMissing", Encoder::kNone, withInput, {}, 48, 7, {"Temp.jpg", "Temp.bmp"}},
        FailureCase{"EncoderLacksTheFunction",
                    Encoder::kNameless,
                    withInput,
                    {},
                    453,
                    7,
                    {"Temp.jpg", "Temp.bmp"}},
        FailureCase{"EncoderFails",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_RESULT", "2"}},
                    51,
                    8,
                    {"Temp.jpg", "Temp.bmp"}},
        FailureCase{"BmpCannotBeDeleted",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_BMP_TO_FOLDER", "1"}},
                    75,
                    9,
                    {"Temp.jpg", "Temp.bmp"},
                    true}),
    [](const auto& param) { return std::string(param.param.name); });

// The library search never looks in the current folder: a Kestojpg.dll
// planted in the folder the run starts from is not loaded when the program
// folder has none.
TEST(RunFailuresWin32, IgnoresAnEncoderInTheCurrentFolder) {
    const ProgramFolder donor(Encoder::kRecording);
    ProgramFolder program(Encoder::kNone);
    withInput(program);
    fs::copy_file(donor.folder() / "Kestojpg.dll", program.folder().parent_path() / "Kestojpg.dll");

    const auto result = program.run();

    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.errText.rfind("There has been an error, please try again: error 48 ", 0), 0u)
        << result.errText;
    EXPECT_FALSE(fs::exists(program.recordFolder() / "recorded.bmp"));
}

// A library that cannot be loaded is named once, under the program's name.
TEST(RunMessages, NameAMissingEncoderLibraryOnce) {
    ProgramFolder program(Encoder::kNone);
    withInput(program);

    const auto result = program.run();

    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.errText.rfind("There has been an error, please try again: error 48 "
                                   "(hueframe): File not found: Kestojpg.dll: ",
                                   0),
              0u)
        << result.errText;
    std::size_t names = 0;
    for (auto at = result.errText.find("Kestojpg.dll"); at != std::string::npos;
         at = result.errText.find("Kestojpg.dll", at + 1))
        ++names;
    EXPECT_EQ(names, 1u) << result.errText;
}

// ---------------------------------------------------------------------------
// Leftovers: a run killed while writing leaves its hidden temporary file; the
// next save of the same file removes such files once they are old enough,
// except those a live run holds open, and never a name that only looks like
// one.

namespace {

// Sets a file's (or a folder's) last write a minute back.
bool backdate(const fs::path& path) {
    const HANDLE file = CreateFileA(path.string().c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 60ull * 10'000'000;  // 100 ns ticks
    const FILETIME past{ticks.LowPart, ticks.HighPart};
    const bool set = SetFileTime(file, nullptr, nullptr, &past) != 0;
    CloseHandle(file);
    return set;
}

}  // namespace

TEST(Leftovers, OnlyOldTemporaryFilesOfTheWritersThatNoRunHoldsAreRemoved) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(64, 48)));
    const fs::path work = program.workFolder();
    const std::set<std::string> removed = {".Temp.bmp.123456.tmp", ".Temp.bmp.4294967295.tmp",
                                           ".kestojpg-0123456789abcdef.tmp"};
    const std::set<std::string> kept = {".Temp.bmp.12a4.tmp",
                                        ".Temp.bmp..tmp",
                                        ".Temp.bmp.12345678901.tmp",
                                        "Temp.bmp.123.tmp",
                                        ".Temp.jpg.123.tmp",
                                        ".kestojpg-0123456789abcdeg.tmp",
                                        ".kestojpg-0123456789abcde.tmp"};
    for (const auto& name : removed) fixtures::writeFile(work / name, kEarlierOutput);
    for (const auto& name : kept) fixtures::writeFile(work / name, kEarlierOutput);
    // Under the writers' own names: a folder, a file held open as a live
    // run holds its own, and (not backdated) a young file.
    fs::create_directory(work / ".Temp.bmp.99.tmp");
    fixtures::writeFile(work / ".kestojpg-fedcba9876543210.tmp", kEarlierOutput);
    for (const auto& name : program.workFolderNames()) ASSERT_TRUE(backdate(work / name)) << name;
    fixtures::writeFile(work / ".Temp.bmp.777.tmp", kEarlierOutput);
    const HANDLE live =
        CreateFileA((work / ".kestojpg-fedcba9876543210.tmp").string().c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    std::set<std::string> expected = kept;
    expected.insert({"Temp.jpg", "Temp_mono.jpg", ".Temp.bmp.99.tmp",
                     ".kestojpg-fedcba9876543210.tmp", ".Temp.bmp.777.tmp"});

    const auto result = program.run();
    CloseHandle(live);

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), expected);
}
