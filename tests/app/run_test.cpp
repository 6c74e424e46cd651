// The converter as its calling program sees it: a program folder with the
// executable and the encoder library, a picture dropped into Temp/, a run with
// no arguments, then the work folder's contents, the exit status and the one
// line on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;
using fixtures::Rgb;

namespace {

const std::set<std::string> kAfterSuccess = {"Temp.jpg", "Temp_mono.jpg"};
const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

int maxDifference(const Rgb& a, const Rgb& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    return worst;
}

// Reports the first pixel where two pictures differ, for readable failures.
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

}  // namespace

// ---------------------------------------------------------------------------
// The intermediate picture, exactly, for input sizes around the canvas's.

struct SizeCase {
    const char* name;
    int width;
    int height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class RunSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RunSizes, ComposesTheGreyCopyOnTheCanvasExactly) {
    const SizeCase& c = GetParam();
    ProgramFolder program(Encoder::kRecording);
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(c.width, c.height), {});
    program.putInput(input);

    const auto result = program.run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errText, "");
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);

    const auto bmp = fixtures::readBmp(fixtures::readFile(program.recordFolder() / "recorded.bmp"));
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->width, 629);
    EXPECT_EQ(bmp->height, 561);
    // The oracle decodes the input with the JPEG library itself and applies
    // the grey rule in floating point.
    EXPECT_TRUE(samePixels(bmp->picture, fixtures::expectedCanvas(fixtures::decodeJpeg(input))));
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheCanvas, RunSizes,
    ::testing::Values(SizeCase{"Exact", 629, 561}, SizeCase{"Larger", 900, 700},
                      SizeCase{"Smaller", 301, 203}, SizeCase{"OnePixel", 1, 1},
                      SizeCase{"OneWide", 1, 600}, SizeCase{"OneTall", 700, 1},
                      SizeCase{"WiderOnly", 640, 100}, SizeCase{"TallerOnly", 50, 600}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Run, HandsTheEncoderTheBmpPathTheOutputPathAnd100And0) {
    ProgramFolder program(Encoder::kRecording);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(20, 10)));

    ASSERT_EQ(program.run().status, 0);

    const Bytes args = fixtures::readFile(program.recordFolder() / "recorded.args");
    const std::string expected = (program.workFolder() / "Temp.bmp").string() + "\n" +
                                 (program.workFolder() / "Temp_mono.jpg").string() + "\n100\n0\n";
    EXPECT_EQ(std::string(args.begin(), args.end()), expected);
}

TEST(Run, ColoursOfTheInputDoNotReachTheOutput) {
    // Pure red, green and blue give the grey values of their weights.
    ProgramFolder program(Encoder::kRecording);
    Rgb stripes(3, 1);
    const std::uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int x = 0; x < 3; ++x) std::copy(colours[x], colours[x] + 3, stripes.at(x, 0));
    Bytes png = fixtures::encodePng(stripes);
    program.putInput(png);  // content, not the name, says what it is

    ASSERT_EQ(program.run().status, 0);

    const auto bmp = fixtures::readBmp(fixtures::readFile(program.recordFolder() / "recorded.bmp"));
    ASSERT_TRUE(bmp.has_value());
    const std::uint8_t expectedGrey[3] = {57, 180, 18};
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Bytes(bmp->picture.at(x, 0), bmp->picture.at(x, 0) + 3),
                  Bytes(3, expectedGrey[x]))
            << "pixel " << x;
}

// ---------------------------------------------------------------------------
// The real encoder's output.

TEST(RunWithRealEncoder, WritesA629x561JpegOfTheCanvas) {
    for (const auto& [w, h] : {std::pair{700, 620}, std::pair{200, 150}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ProgramFolder program(Encoder::kReal);
        const Bytes input = fixtures::encodeJpeg(fixtures::gradient(w, h), {});
        program.putInput(input);

        const auto result = program.run();

        ASSERT_EQ(result.status, 0) << result.errText;
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
        const Rgb output =
            fixtures::decodeJpeg(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"));
        const Rgb expected = fixtures::expectedCanvas(fixtures::decodeJpeg(input));
        ASSERT_EQ(output.width, 629);
        ASSERT_EQ(output.height, 561);
        EXPECT_LE(maxDifference(output, expected), 8);
    }
}

TEST(RunWithRealEncoder, ReplacesAnEarlierBmpAndDeletesIt) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
    fixtures::writeFile(program.workFolder() / "Temp.bmp", Bytes(100000, 7));
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);

    const auto result = program.run();

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_NE(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
}

TEST(RunWithRealEncoder, NeverWritesThroughALinkPlantedAtTheBmpName) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
    const fs::path victim = program.folder().parent_path() / "victim.txt";
    fixtures::writeFile(victim, kEarlierOutput);
    fs::create_symlink(victim, program.workFolder() / "Temp.bmp");

    const auto result = program.run();

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(fixtures::readFile(victim), kEarlierOutput);
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
}

// Program folders whose own names hold separators, dots, spaces or "Temp"
// still give the names Temp.bmp and Temp_mono.jpg.
TEST(RunWithRealEncoder, WorksInProgramFoldersWithAwkwardNames) {
    for (const char* sub : {"a.b/c d", "Temp/Temp.jpg", "x.jpg", "Temp", "my Temp_mono.jpg.d/x"}) {
        SCOPED_TRACE(sub);
        ProgramFolder program(Encoder::kReal, sub);
        program.putInput(fixtures::encodeJpeg(fixtures::gradient(30, 20)));
        const auto result = program.run();
        EXPECT_EQ(result.status, 0) << result.errText;
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    }
}

// Installed, the program is started through a link in another folder
// (/usr/bin/hueframe to ../lib/hueframe/hueframe): it works in the folder
// that holds the executable itself, not in the link's.
TEST(RunWithRealEncoder, WorksInTheExecutablesFolderWhenStartedThroughALink) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(30, 20)));
    const fs::path bin = program.folder().parent_path() / "bin";
    fs::create_directories(bin / "Temp");
    fs::create_symlink(fs::path("..") / program.folder().filename() / "hueframe", bin / "hueframe");

    const auto result = program.runWith({{}, {}, bin / "hueframe"});

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_TRUE(fs::is_empty(bin / "Temp"));
}

// ---------------------------------------------------------------------------
// Failures: the exit status of each cause and what each leaves in the work
// folder, with an earlier output that must survive them all but the last
// step's.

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

Bytes validInput() { return fixtures::encodeJpeg(fixtures::gradient(40, 30)); }

void withInput(ProgramFolder& p) { p.putInput(validInput()); }

// A JPEG whose frame header claims other sides than its data has.
Bytes withSides(Bytes jpeg, unsigned width, unsigned height) {
    constexpr std::uint8_t kSof0 = 0xC0;
    constexpr std::size_t kOffHeight = 5;  // from the marker
    constexpr std::size_t kOffWidth = 7;
    for (std::size_t at = 2; at + 9 <= jpeg.size();
         at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])) {
        if (jpeg[at] != 0xFF || jpeg[at + 1] != kSof0) continue;
        jpeg[at + kOffHeight] = static_cast<std::uint8_t>(height >> 8);
        jpeg[at + kOffHeight + 1] = static_cast<std::uint8_t>(height);
        jpeg[at + kOffWidth] = static_cast<std::uint8_t>(width >> 8);
        jpeg[at + kOffWidth + 1] = static_cast<std::uint8_t>(width);
        return jpeg;
    }
    throw std::runtime_error("no baseline frame header");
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
        FailureCase{"InputIsAFifo",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        fs::create_directories(p.workFolder());
                        ::mkfifo((p.workFolder() / "Temp.jpg").c_str(), 0644);
                    },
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
        FailureCase{"TruncatedJpeg",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        Bytes jpeg = fixtures::encodeJpeg(fixtures::gradient(200, 150));
                        jpeg.resize(jpeg.size() / 2);
                        p.putInput(jpeg);
                    },
                    {},
                    481,
                    4,
                    {"Temp.jpg"}},
        FailureCase{"TooLargeForMemory",
                    Encoder::kReal,
                    [](ProgramFolder& p) { p.putInput(withSides(validInput(), 65500, 65500)); },
                    {},
                    7,
                    5,
                    {"Temp.jpg"}},
        FailureCase{"BmpCannotBeWritten",
                    Encoder::kReal,
                    [](ProgramFolder& p) {
                        withInput(p);
                        // A folder at the BMP's name: the rename over it fails.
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
        FailureCase{"OutputCannotReplaceTheEarlierOne",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_RESULT", "7"}},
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
        FailureCase{"EncoderCannotReadTheBmp",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_RESULT", "2"}},
                    51,
                    8,
                    {"Temp.jpg", "Temp.bmp"}},
        FailureCase{"EncoderFailsInternally",
                    Encoder::kRecording,
                    withInput,
                    {{"HUEFRAME_STANDIN_RESULT", "8"}},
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

// ---------------------------------------------------------------------------
// Messages: every one names the program, and a library that cannot be loaded
// once.

TEST(RunMessages, NameAMissingEncoderLibraryOnce) {
    ProgramFolder program(Encoder::kNone);
    withInput(program);

    const auto result = program.run();

    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.errText.rfind("There has been an error, please try again: error 48 "
                                   "(hueframe): File not found: Kestojpg.so: ",
                                   0),
              0u)
        << result.errText;
    std::size_t names = 0;
    for (auto at = result.errText.find("Kestojpg.so"); at != std::string::npos;
         at = result.errText.find("Kestojpg.so", at + 1))
        ++names;
    EXPECT_EQ(names, 1u) << result.errText;
}

namespace {

// A chain of folders below `parent` whose path is longer than any path the
// kernel takes: made, entered and removed through descriptors only.
class DeepFolder {
public:
    DeepFolder(const fs::path& parent, std::size_t length) : m_parent(parent) {
        const std::string name(200, 'd');
        int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t total = parent.string().size(); fd >= 0 && total < length;
             total += 1 + name.size()) {
            ::mkdirat(fd, name.c_str(), 0755);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        m_fd = fd;
    }
    ~DeepFolder() {
        if (m_fd >= 0) ::close(m_fd);
        const int parent = ::open(m_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTree(parent, std::string(200, 'd'));
        ::close(parent);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    int fd() const { return m_fd; }

private:
    static void removeTree(int parent, const std::string& name) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            if (DIR* dir = ::fdopendir(fd)) {
                std::vector<std::string> names;
                while (const dirent* entry = ::readdir(dir))
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.emplace_back(entry->d_name);
                for (const std::string& inner : names)
                    if (::unlinkat(::dirfd(dir), inner.c_str(), 0) != 0)
                        removeTree(::dirfd(dir), inner);
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    fs::path m_parent;
    int m_fd = -1;
};

// Copies a file into a folder given by its descriptor.
bool copyInto(const fs::path& from, int folder, const char* name, mode_t mode) {
    const Bytes bytes = fixtures::readFile(from);
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

// Starts ./hueframe in the folder given by its descriptor; its status and
// standard error.
fixtures::RunResult runInFolder(int folder) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::fchdir(folder) != 0) ::_exit(126);
        char name[] = "hueframe";
        char* argv[] = {name, nullptr};
        ::execve("./hueframe", argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    fixtures::RunResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.errText.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// The kernel cannot name an executable whose path is longer than a page: the
// run cannot find its program folder, and says so under the program's name.
TEST(RunMessages, NameTheProgramWhenItsFolderIsTooLongToName) {
    const ProgramFolder donor(Encoder::kNone);
    const DeepFolder deep(donor.folder().parent_path(), 5000);
    ASSERT_GE(deep.fd(), 0);
    ASSERT_TRUE(copyInto(donor.folder() / "hueframe", deep.fd(), "hueframe", 0755));
    ASSERT_EQ(::mkdirat(deep.fd(), "Temp", 0755), 0);

    const auto result = runInFolder(deep.fd());

    // A sanitizer build's runtime cannot read the executable's name either,
    // and warns on lines of its own ("==<pid>==..."), which are not the run's.
    std::string text;
    for (std::size_t at = 0; at < result.errText.size();) {
        const std::size_t end = std::min(result.errText.find('\n', at), result.errText.size() - 1);
        if (result.errText.compare(at, 2, "==") != 0)
            text += result.errText.substr(at, end + 1 - at);
        at = end + 1;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(text.rfind("There has been an error, please try again: error 76 "
                         "(hueframe): Path not found: the program folder: ",
                         0),
              0u)
        << result.errText;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << result.errText;
}
