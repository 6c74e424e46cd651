// Faults during a run: a chosen call made to fail by the preloaded fault shim
// (tests/faults), the converter killed at many points of a long run, and two
// converters at once in one program folder. Whatever happens, Temp_mono.jpg
// is the earlier output or a whole new one, and no temporary file stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace {

const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

fs::path shimPath() {
    const char* value = std::getenv("HUEFRAME_FAULT_SHIM");
    return value ? value : HUEFRAME_FAULT_SHIM_DEFAULT;
}

// The sanitizer runtime wants to come first among the loaded libraries; a
// preloaded shim is ahead of it, which is harmless here.
class PreloadAllowed {
public:
    PreloadAllowed() {
        const char* old = std::getenv("ASAN_OPTIONS");
        if (old) m_old = old;
        m_hadOld = old != nullptr;
        const std::string value =
            (m_hadOld ? m_old + ":" : std::string()) + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", value.c_str(), 1);
    }
    ~PreloadAllowed() {
        if (m_hadOld)
            ::setenv("ASAN_OPTIONS", m_old.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    PreloadAllowed(const PreloadAllowed&) = delete;
    PreloadAllowed& operator=(const PreloadAllowed&) = delete;

private:
    std::string m_old;
    bool m_hadOld = false;
};

std::set<std::string> hiddenNames(const ProgramFolder& program) {
    std::set<std::string> hidden;
    for (const auto& name : program.workFolderNames())
        if (name.front() == '.') hidden.insert(name);
    return hidden;
}

// ---------------------------------------------------------------------------
// One call made to fail

struct FaultCase {
    const char* name;
    const char* fault;  // HUEFRAME_FAULT
    int errorNumber;
    std::set<std::string> expectedNames;  // besides the earlier output
    const char* messagePart = "";         // which step failed
    int inputWidth = 800;
    int inputHeight = 600;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailingCall : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailingCall, EndsThroughTheErrorPathAndLosesNothing) {
    const FaultCase& c = GetParam();
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(c.inputWidth, c.inputHeight));
    program.putInput(input);
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);

    const auto result =
        program.run({{"LD_PRELOAD", shimPath().string()}, {"HUEFRAME_FAULT", c.fault}});

    EXPECT_EQ(result.status, 1) << result.errText;
    EXPECT_EQ(result.errText.find(": error " + std::to_string(c.errorNumber) + " (hueframe): "),
              c.errorNumber == 75 ? std::string("Please select a file to use").size()
                                  : std::string("There has been an error, please try again").size())
        << result.errText;
    EXPECT_EQ(std::count(result.errText.begin(), result.errText.end(), '\n'), 1) << result.errText;
    EXPECT_NE(result.errText.find(c.messagePart), std::string::npos) << result.errText;
    std::set<std::string> expected = c.expectedNames;
    expected.insert("Temp_mono.jpg");
    EXPECT_EQ(program.workFolderNames(), expected);
    EXPECT_EQ(hiddenNames(program), std::set<std::string>{});
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);
}

// The picture is 800 x 600: the canvas (made with the window, before the
// picture), the picture's 24-bit bitmap, the source surface, the screen's
// surface (made when the picture is first drawn through a screen context)
// and the grey surface each map more than 1 MB of their own, in that order.
// From the chosen one on, every such call fails. The canvas's image for the
// BMP takes the memory the source surface gave back, so it maps memory of its
// own only after a picture whose surfaces are smaller than half a megabyte
// (and come from the C library): 320 x 200, after the canvas and the screen.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingCall,
    ::testing::Values(
        FaultCase{"BmpWriteDiskFull", "write:.Temp.bmp.", 75, {"Temp.jpg"}, "No space left"},
        FaultCase{"BmpRename", "rename:Temp.bmp", 75, {"Temp.jpg"}, "Input/output error"},
        FaultCase{"EncoderWriteDiskFull",
                  "write:.kestojpg-",
                  51,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6"},
        // Past the grey check's reads (the header and five windows): a band
        // that cannot read its rows while the others run.
        FaultCase{"EncoderBandRead",
                  "pread:Temp.bmp:8",
                  51,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 2"},
        FaultCase{"EncoderWriteBack",
                  "sync:.kestojpg-",
                  51,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6"},
        FaultCase{"EncoderRename",
                  "rename:Temp_mono",
                  51,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 7"},
        FaultCase{"CanvasAllocation", "mmap:1000000:0", 7, {"Temp.jpg"}, "canvas"},
        FaultCase{"PictureBitmapAllocation",
                  "mmap:1000000:1",
                  7,
                  {"Temp.jpg"},
                  "for the picture (800 x 600)"},
        FaultCase{"SourceSurfaceAllocation", "mmap:1000000:2", 7, {"Temp.jpg"}, "source surface"},
        // The grey surface is made from the pictures' memory, given back by
        // then, unless the picture is larger than what is kept for reuse: then
        // its mapping is the third of that size (picture, source surface, grey).
        FaultCase{"GreySurfaceAllocation",
                  "mmap:16000000:2",
                  7,
                  {"Temp.jpg"},
                  "grey surface",
                  2560,
                  2304},
        FaultCase{"CanvasImageAllocation",
                  "mmap:1000000:2",
                  7,
                  {"Temp.jpg"},
                  "canvas's image",
                  320,
                  200}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FailingCall, TheShimLetsEveryOtherCallThrough) {
    // The same run with the shim and a fault that matches nothing succeeds,
    // so the failures above are the faults' doing.
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(800, 600)));
    const auto result =
        program.run({{"LD_PRELOAD", shimPath().string()}, {"HUEFRAME_FAULT", "write:nothing"}});
    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
}

// A run does its work on the one thread it starts with: a calling program
// that runs many conversions at once pays for no more processors than runs.
// With thread creation refused, a run on a large picture still succeeds and
// the shim never hears a request for a thread.
TEST(FailingCall, ARunAsksForNoThread) {
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(1024, 768));
    ProgramFolder reference(Encoder::kReal);
    reference.putInput(input);
    ASSERT_EQ(reference.run().status, 0);
    const Bytes expected = fixtures::readFile(reference.workFolder() / "Temp_mono.jpg");

    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    program.putInput(input);
    const auto result =
        program.run({{"LD_PRELOAD", shimPath().string()}, {"HUEFRAME_FAULT", "thread:0"}});
    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(result.errText, "");
    EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), expected);
}

// The PNG and GIF libraries are opened only when a picture needs them: a JPEG
// run goes without them, and a picture whose library cannot be opened ends
// the run as a picture that cannot be read, saying which library is missing.
TEST(FailingCall, APictureWhoseLibraryCannotBeOpenedEndsTheRunAndSaysWhich) {
    PreloadAllowed preload;
    const fixtures::Rgb picture = fixtures::solid(64, 48, 200, 120, 40);  // few colours, for GIF
    struct Case {
        const char* fault;
        Bytes input;
        const char* message;  // empty: the run succeeds
    };
    const Case cases[] = {
        {"dlopen:libpng", fixtures::encodePng(picture), "Invalid picture: PNG: cannot load libpng"},
        {"dlopen:libgif", fixtures::encodeGif(picture), "Invalid picture: GIF: cannot load libgif"},
        {"dlopen:libpng", fixtures::encodeGif(picture), ""},
        {"dlopen:libgif", fixtures::encodeJpeg(picture), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.message);
        ProgramFolder program(Encoder::kReal);
        program.putInput(c.input);
        const auto result =
            program.run({{"LD_PRELOAD", shimPath().string()}, {"HUEFRAME_FAULT", c.fault}});
        if (*c.message == '\0') {
            EXPECT_EQ(result.status, 0) << result.errText;
            EXPECT_EQ(program.workFolderNames(),
                      (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errText.rfind("There has been an error, please try again: error 481 "
                                       "(hueframe): ",
                                       0),
                  0u)
            << result.errText;
        EXPECT_NE(result.errText.find(c.message), std::string::npos) << result.errText;
        EXPECT_EQ(program.workFolderNames(), std::set<std::string>{"Temp.jpg"});
    }
}

// ---------------------------------------------------------------------------
// Pictures too large for the memory there is

// The shim makes /proc/meminfo tell the run how much memory is available. A
// picture is refused with 7 before it is decoded when its rows and the two
// 24-bit surfaces of its size do not fit: a flat progressive JPEG of two
// scans, under 2 MB, that claims 23000 x 23000 (1.5 GB of rows, 3 GB of
// surfaces, and libjpeg's 1 GB of coefficients before any row) ends the run
// having used a sliver of that; at 2000 x 2000 (34 MB in all) a run with 40 MB
// goes through, at 2200 x 2200 (42 MB) it does not.
TEST(MemoryBomb, APictureThatDoesNotFitTheMemoryIsRefusedBeforeItIsDecoded) {
    PreloadAllowed preload;
    constexpr long kPeakLimitKilobytes = 200 * 1024;
    struct Case {
        int side;
        const char* availableKilobytes;
        bool refused;
    };
    const Case cases[] = {
        {23000, "2097152", true},
        {2200, "40960", true},
        {2000, "40960", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " with " + c.availableKilobytes + " kB");
        ProgramFolder program(Encoder::kReal);
        const Bytes input = fixtures::blankProgressiveJpeg(c.side, c.side, 2);
        ASSERT_LT(input.size(), std::size_t{2} << 20);
        program.putInput(input);
        fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);

        const auto result =
            program.run({{"LD_PRELOAD", shimPath().string()},
                         {"HUEFRAME_FAULT", std::string("meminfo:") + c.availableKilobytes}});

        if (!c.refused) {
            EXPECT_EQ(result.status, 0) << result.errText;
            EXPECT_NE(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
            continue;
        }
        EXPECT_EQ(result.status, 1);
        const std::string side = std::to_string(c.side);
        EXPECT_EQ(result.errText.rfind("There has been an error, please try again: error 7 "
                                       "(hueframe): Out of memory: not enough memory for the "
                                       "picture (" +
                                           side + " x " + side + "): ",
                                       0),
                  0u)
            << result.errText;
        EXPECT_LT(result.peakKilobytes, kPeakLimitKilobytes);
        EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    }
}

// ---------------------------------------------------------------------------
// Converters started in the background

class Converter {
public:
    explicit Converter(const ProgramFolder& program) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        const std::string exe = (program.folder() / "hueframe").string();
        const std::string cwd = program.folder().parent_path().string();
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            // Its one line of error text would only clutter the test's output.
            std::freopen("/dev/null", "w", stderr);
            char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
            ::execve(exe.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~Converter() {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    void kill() const { ::kill(m_pid, SIGKILL); }
    // The exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_waited = false;
};

using Clock = std::chrono::steady_clock;

// A long run: a large input, the real encoder, and the output it makes.
struct LongRun {
    Bytes input = fixtures::encodeJpeg(fixtures::gradient(4000, 3000));
    Bytes output;
    Clock::duration duration{};
};

TEST(KilledRun, NeverLeavesAPartialOutput) {
    LongRun run;
    {
        ProgramFolder reference(Encoder::kReal);
        reference.putInput(run.input);
        const auto start = Clock::now();
        Converter converter(reference);
        ASSERT_EQ(converter.wait(), 0);
        run.duration = Clock::now() - start;
        run.output = fixtures::readFile(reference.workFolder() / "Temp_mono.jpg");
        const fixtures::Rgb decoded = fixtures::decodeJpeg(run.output);
        ASSERT_EQ(decoded.width, 629);
        ASSERT_EQ(decoded.height, 561);
    }

    // Kills spread over the whole run, some 20 s of them in all.
    const double seconds = std::chrono::duration<double>(run.duration).count();
    const int kills = std::clamp(static_cast<int>(30.0 / std::max(seconds, 0.05)) - 1, 4, 24);
    ProgramFolder program(Encoder::kReal);
    program.putInput(run.input);
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
    int sawEarlier = 0;
    int sawNew = 0;
    for (int i = 1; i <= kills; ++i) {
        // Past the reference run's length at the end, so that a loaded machine
        // still sees some runs through to their end.
        const auto delay = run.duration * 13 * i / (10 * kills);
        SCOPED_TRACE("killed after " +
                     std::to_string(std::chrono::duration<double>(delay).count()) + " s");
        {
            Converter converter(program);
            std::this_thread::sleep_for(delay);
            converter.kill();
            converter.wait();
        }
        const Bytes now = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
        ASSERT_TRUE(now == kEarlierOutput || now == run.output)
            << "Temp_mono.jpg is neither the earlier output nor the new one (" << now.size()
            << " bytes)";
        if (now == kEarlierOutput) {
            ++sawEarlier;
        } else {
            ++sawNew;
            // Back to the earlier output, so the next kill can be caught mid-write again.
            fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
        }
    }
    // The kills landed both before and after the output was replaced.
    EXPECT_GT(sawEarlier, 0);
    EXPECT_GT(sawNew, 0);

    // What the killed runs left behind does not stand in the way of the next.
    Converter last(program);
    EXPECT_EQ(last.wait(), 0);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), run.output);
}

TEST(ConcurrentRuns, BothEndAndTheOutputIsWhole) {
    ProgramFolder reference(Encoder::kReal);
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(1600, 1200));
    reference.putInput(input);
    ASSERT_EQ(reference.run().status, 0);
    const Bytes output = fixtures::readFile(reference.workFolder() / "Temp_mono.jpg");

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramFolder program(Encoder::kReal);
        program.putInput(input);
        fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
        Converter first(program);
        Converter second(program);
        const int firstStatus = first.wait();
        const int secondStatus = second.wait();
        // One may lose the shared Temp.bmp to the other; neither crashes.
        EXPECT_TRUE(firstStatus == 0 || firstStatus == 1) << firstStatus;
        EXPECT_TRUE(secondStatus == 0 || secondStatus == 1) << secondStatus;
        const Bytes now = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
        if (firstStatus == 0 || secondStatus == 0) {
            EXPECT_EQ(now, output);
        } else {
            EXPECT_TRUE(now == output || now == kEarlierOutput);
        }
        EXPECT_EQ(hiddenNames(program), std::set<std::string>{});
    }
}

}  // namespace
