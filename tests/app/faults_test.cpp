// Faults during a run: a chosen call made to fail by the preloaded fault shim
// (tests/faults), the converter killed at many points of a long run, and two
// converters at once in one program folder. Whatever happens, Temp_mono.jpg
// is the earlier output or a whole new one, and no temporary file stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/posix/background_run.h"
#include "tests/app/posix/recorded_canvas.h"
#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Converter;
using fixtures::Encoder;
using fixtures::faultEnvironment;
using fixtures::Hold;
using fixtures::PreloadAllowed;
using fixtures::ProgramFolder;
using runcases::kAfterSuccess;
using runcases::kEarlierOutput;

namespace {

std::set<std::string> hiddenNames(const ProgramFolder& program) {
    std::set<std::string> hidden;
    for (const auto& name : program.workFolderNames())
        if (name.front() == '.') hidden.insert(name);
    return hidden;
}

// Sets the files' times a minute back, as if they had been made then.
void backdate(const ProgramFolder& program, const std::set<std::string>& names) {
    const timespec past{::time(nullptr) - 60, 0};
    const timespec times[2] = {past, past};
    for (const auto& name : names)
        ::utimensat(AT_FDCWD, (program.workFolder() / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// ---------------------------------------------------------------------------
// One call made to fail

struct FaultCase {
    const char* name;
    const char* fault;  // HUEFRAME_FAULT
    int errorNumber;
    int status;                           // the exit status of the cause
    std::set<std::string> expectedNames;  // besides the earlier output
    const char* messagePart = "";         // which step failed
    bool namedFiles = false;              // as on a file system without unnamed files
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
    runcases::putEarlierOutput(program);

    std::map<std::string, std::string> environment = faultEnvironment(c.fault);
    if (c.namedFiles) environment["HUEFRAME_NO_UNNAMED_FILES"] = "1";
    const auto result = program.run(environment);

    EXPECT_EQ(result.status, c.status) << result.errText;
    EXPECT_TRUE(runcases::isErrorLine(result.errText, c.errorNumber));
    EXPECT_NE(result.errText.find(c.messagePart), std::string::npos) << result.errText;
    std::set<std::string> expected = c.expectedNames;
    expected.insert("Temp_mono.jpg");
    EXPECT_EQ(program.workFolderNames(), expected);
    EXPECT_EQ(hiddenNames(program), std::set<std::string>{});
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), input);
}

// The picture is 800 x 600: the canvas (made with the window, before the
// picture), the 24-bit bitmap of the picture's part, the source surface, the screen's
// surface (made when the picture is first drawn through a screen context)
// and the grey surface each map more than 1 MB of their own, in that order.
// From the chosen one on, every such call fails. The BMP is written from the
// canvas's own image, which needs no memory of its own.
// The BMP and the encoder's output are made unnamed and linked in at the end
// (the shim calls them unnamed-1 and unnamed-2); the ...Named cases make them
// under temporary names from the start.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingCall,
    ::testing::Values(
        // The input's first read, and one far below the canvas's part.
        FaultCase{"InputRead", "pread:Temp.jpg", 75, 3, {"Temp.jpg"}, "Input/output error"},
        FaultCase{"InputReadBelowThePart",
                  "pread:Temp.jpg:4",
                  75,
                  3,
                  {"Temp.jpg"},
                  "Input/output error",
                  false,
                  2560,
                  2304},
        FaultCase{"BmpWriteDiskFull", "write:unnamed-1", 75, 6, {"Temp.jpg"}, "No space left"},
        FaultCase{"BmpWriteDiskFullNamed",
                  "write:.Temp.bmp.",
                  75,
                  6,
                  {"Temp.jpg"},
                  "No space left",
                  true},
        FaultCase{"BmpRename", "rename:Temp.bmp", 75, 6, {"Temp.jpg"}, "Input/output error"},
        FaultCase{
            "BmpRenameNamed", "rename:Temp.bmp", 75, 6, {"Temp.jpg"}, "Input/output error", true},
        FaultCase{"EncoderWriteDiskFull",
                  "write:unnamed-2",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6"},
        FaultCase{"EncoderWriteDiskFullNamed",
                  "write:.kestojpg-",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6",
                  true},
        // Past the grey check's reads (the header and five windows): the
        // encoding's own read of the rows fails.
        FaultCase{"EncoderBandRead",
                  "pread:Temp.bmp:8",
                  51,
                  8,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 2"},
        FaultCase{"EncoderWriteBack",
                  "sync:unnamed-2",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6"},
        FaultCase{"EncoderWriteBackNamed",
                  "sync:.kestojpg-",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 6",
                  true},
        // The earlier output is there: the file is linked in under a
        // temporary name first, then renamed over it.
        FaultCase{"EncoderTemporaryName",
                  "rename:.kestojpg-",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 7"},
        FaultCase{"EncoderRename",
                  "rename:Temp_mono",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 7"},
        FaultCase{"EncoderRenameNamed",
                  "rename:Temp_mono",
                  51,
                  6,
                  {"Temp.jpg", "Temp.bmp"},
                  "failed with code 7",
                  true},
        FaultCase{"CanvasAllocation", "mmap:1000000:0", 7, 5, {"Temp.jpg"}, "canvas"},
        FaultCase{"PictureBitmapAllocation",
                  "mmap:1000000:1",
                  7,
                  5,
                  {"Temp.jpg"},
                  "for the picture (629 x 561)"},
        FaultCase{
            "SourceSurfaceAllocation", "mmap:1000000:2", 7, 5, {"Temp.jpg"}, "source surface"},
        // The fourth is the screen's surface that CreateFromPicture draws
        // through; the fifth the grey surface. Each is of the canvas's size
        // (or the screen's) however large the picture.
        FaultCase{"ScreenSurfaceAllocation",
                  "mmap:1000000:3",
                  7,
                  5,
                  {"Temp.jpg"},
                  "source surface cannot be filled",
                  false,
                  2560,
                  2304},
        FaultCase{"GreySurfaceAllocation",
                  "mmap:1000000:4",
                  7,
                  5,
                  {"Temp.jpg"},
                  "grey surface",
                  false,
                  2560,
                  2304}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FailingCall, TheShimLetsEveryOtherCallThrough) {
    // The same run with the shim and a fault that matches nothing succeeds,
    // so the failures above are the faults' doing.
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(800, 600)));
    const auto result = program.run(faultEnvironment("write:nothing"));
    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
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
    const auto result = program.run(faultEnvironment("thread:0"));
    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(result.errText, "");
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), expected);
}

// libpng and giflib are linked, not opened at run time: a run on a PNG or a
// GIF picture converts it where no library of that name could be opened.
TEST(FailingCall, PngAndGifRunsOpenNoDecoderLibrary) {
    PreloadAllowed preload;
    const fixtures::Rgb picture = fixtures::solid(64, 48, 200, 120, 40);  // few colours, for GIF
    struct Case {
        const char* fault;
        Bytes input;
    };
    const Case cases[] = {
        {"dlopen:libpng", fixtures::encodePng(picture)},
        {"dlopen:libgif", fixtures::encodeGif(picture)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ProgramFolder reference(Encoder::kReal);
        reference.putInput(c.input);
        ASSERT_EQ(reference.run().status, 0);
        ProgramFolder program(Encoder::kReal);
        program.putInput(c.input);
        const auto result = program.run(faultEnvironment(c.fault));
        EXPECT_EQ(result.status, 0) << result.errText;
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"),
                  fixtures::readFile(reference.workFolder() / "Temp_mono.jpg"));
    }
}

// A calling program that replaces its input by a rename while a run reads it
// gets the grey copy of one picture: the run's two loads read the file its
// first load opened.
TEST(ReplacedInput, TheRunConvertsThePictureItOpenedFirst) {
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kRecording);
    const Bytes first = fixtures::encodeJpeg(fixtures::gradient(300, 200));
    const Bytes second = fixtures::encodeJpeg(fixtures::gradient(700, 600, 7));
    program.putInput(first);
    const fs::path replacement = program.folder().parent_path() / "replacement.jpg";
    fixtures::writeFile(replacement, second);

    const auto result = program.run(faultEnvironment("replace:Temp.jpg:" + replacement.string()));

    ASSERT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp.jpg"), second);
    EXPECT_TRUE(fixtures::recordedTheCanvasOf(program.recordFolder(), first));
}

// A calling program that rewrites the input in place while the run reads it
// gets no output made of two files' bytes: the run ends with 481. (The input
// is dated back first, so that the change shows in its times however soon it
// comes.)
TEST(ChangedInput, ARunWhoseInputChangesWhileItIsReadEndsWith481) {
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(1600, 1200));
    ASSERT_GT(input.size(), std::size_t{4} << 16) << "read in more than one piece";
    program.putInput(input);
    backdate(program, {"Temp.jpg"});
    runcases::putEarlierOutput(program);

    const auto result = program.run(faultEnvironment("rewrite:Temp.jpg:1"));

    EXPECT_EQ(result.status, 4) << result.errText;
    EXPECT_TRUE(runcases::isErrorLine(result.errText, 481));
    EXPECT_NE(result.errText.find("changed while it was read"), std::string::npos)
        << result.errText;
    EXPECT_NE(fixtures::readFile(program.workFolder() / "Temp.jpg"), input) << "not rewritten";
    EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
}

// ---------------------------------------------------------------------------
// Pictures too large for the memory there is

// The shim makes /proc/meminfo tell the run how much memory is available. A
// picture is refused with 7 before it is decoded when what the run holds of
// it does not fit: the canvas's part of its rows, the two 24-bit surfaces of
// that part's size and, for a flat progressive JPEG of two scans, under 2 MB,
// the whole picture's coefficients. One that claims 23000 x 23000 (1 GB of
// coefficients) ends a run with 512 MB having used a sliver of that; at
// 4000 x 4000 (35 MB in all) a run with 40 MB goes through, at 4400 x 4400
// (42 MB) it does not.
TEST(MemoryBomb, APictureThatDoesNotFitTheMemoryIsRefusedBeforeItIsDecoded) {
    PreloadAllowed preload;
    constexpr long kPeakLimitKilobytes = 200 * 1024;
    struct Case {
        int side;
        const char* availableKilobytes;
        bool refused;
    };
    const Case cases[] = {
        {23000, "524288", true},
        {4400, "40960", true},
        {4000, "40960", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " with " + c.availableKilobytes + " kB");
        ProgramFolder program(Encoder::kReal);
        const Bytes input = fixtures::blankProgressiveJpeg(c.side, c.side, 2);
        ASSERT_LT(input.size(), std::size_t{2} << 20);
        program.putInput(input);
        runcases::putEarlierOutput(program);

        const auto result =
            program.run(faultEnvironment(std::string("meminfo:") + c.availableKilobytes));

        if (!c.refused) {
            EXPECT_EQ(result.status, 0) << result.errText;
            EXPECT_NE(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
            continue;
        }
        EXPECT_EQ(result.status, 5);
        const std::string side = std::to_string(c.side);
        EXPECT_TRUE(runcases::isErrorLine(result.errText, 7));
        EXPECT_EQ(result.errText.rfind(runcases::errorLineStart(7) +
                                           "Out of memory: not enough memory for the picture (" +
                                           side + " x " + side + "): ",
                                       0),
                  0u)
            << result.errText;
        EXPECT_LT(result.peakKilobytes, kPeakLimitKilobytes);
        EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp_mono.jpg"}));
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    }
}

// What a run holds follows its output, not its input: a 30000 x 30000 baseline
// JPEG (2.7 GB of pixels as a whole) converts within a few megabytes, all of
// its data still read.
TEST(MemoryFollowsTheOutput, A30000By30000BaselineJpegConverts) {
    constexpr long kPeakLimitKilobytes = 64 * 1024;
    ProgramFolder program(Encoder::kReal);
    const Bytes input = fixtures::blankBaselineJpeg(30000, 30000);
    program.putInput(input);

    const auto result = program.run();

    ASSERT_TRUE(runcases::succeeded(result, program));
    EXPECT_LT(result.peakKilobytes, kPeakLimitKilobytes);
    const fixtures::Rgb output =
        fixtures::decodeJpeg(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"));
    fixtures::Rgb flat(629, 561);
    std::fill(flat.pixels.begin(), flat.pixels.end(), std::uint8_t{128});
    EXPECT_EQ(fixtures::firstDifference(fixtures::expectedCanvas(flat), output, 1), "");

    // Cut short at the very end, far below and right of the canvas's part,
    // the same file is refused.
    program.putInput(Bytes(input.begin(), input.end() - 3));
    const auto cut = program.run();
    EXPECT_EQ(cut.status, 4) << cut.errText;
}

// ---------------------------------------------------------------------------
// Converters started in the background (posix/background_run.h)

using Clock = std::chrono::steady_clock;

// Far more than a run needs: only a run that hangs meets it.
constexpr std::chrono::milliseconds kRunDeadline{120000};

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
    runcases::putEarlierOutput(program);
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
            runcases::putEarlierOutput(program);
        }
    }
    // The kills landed both before and after the output was replaced.
    EXPECT_GT(sawEarlier, 0);
    EXPECT_GT(sawNew, 0);

    // What the killed runs left behind does not stand in the way of the next,
    // which removes it: a temporary file, should a kill have caught one while
    // it had its temporary name, as soon as it is old enough to be told from
    // a live run's that has just made it.
    backdate(program, hiddenNames(program));
    Converter last(program);
    EXPECT_EQ(last.wait(), 0);
    EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), run.output);
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
}

// ---------------------------------------------------------------------------
// A run held while its temporary file has a temporary name (the shim's hold
// fault, before the file is renamed over its final name): another run waits
// for it, touching nothing, and then does its own run; once the held run is
// killed, the next run removes its file.

struct HeldCase {
    const char* name;
    const char* heldBefore;  // the final name the held run is about to rename its file over
    bool namedFiles;         // the held run makes its files under temporary names from the start
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldRun : public ::testing::TestWithParam<HeldCase> {
protected:
    // Starts the held run; false when it was not held with one temporary file.
    ::testing::AssertionResult startHeld() {
        const HeldCase& c = GetParam();
        m_program.putInput(fixtures::encodeJpeg(fixtures::gradient(400, 300)));
        // Earlier files at both final names: an unnamed file is linked in
        // under a temporary name first, then renamed over such a file.
        fixtures::writeFile(m_program.workFolder() / "Temp.bmp", Bytes(1000, 7));
        runcases::putEarlierOutput(m_program);
        std::map<std::string, std::string> environment = faultEnvironment(
            std::string("hold:") + c.heldBefore, {{"HUEFRAME_HOLD", m_hold.base()}});
        if (c.namedFiles) environment["HUEFRAME_NO_UNNAMED_FILES"] = "1";
        m_held.emplace(m_program, environment, heldErrors());
        if (!m_hold.waitUntilHeld()) return ::testing::AssertionFailure() << "the run was not held";
        m_temporary = hiddenNames(m_program);
        if (m_temporary.size() != 1)
            return ::testing::AssertionFailure() << m_temporary.size() << " temporary files";
        // Old enough that only its lock tells it from a dead run's.
        backdate(m_program, m_temporary);
        return ::testing::AssertionSuccess();
    }

    fs::path heldErrors() const { return m_program.folder().parent_path() / "held.err"; }
    std::string heldErrorText() const {
        const Bytes text = fixtures::readFile(heldErrors());
        return std::string(text.begin(), text.end());
    }

    PreloadAllowed m_preload;
    ProgramFolder m_program{Encoder::kReal};
    Hold m_hold{m_program.folder().parent_path() / "hold"};
    std::optional<Converter> m_held;
    std::set<std::string> m_temporary;
};

TEST_P(HeldRun, AnotherRunWaitsForItThenDoesItsOwn) {
    ASSERT_TRUE(startHeld());
    const fs::path temporary = m_program.workFolder() / *m_temporary.begin();
    struct stat before {};
    ASSERT_EQ(::stat(temporary.c_str(), &before), 0);

    Converter other(m_program);
    ASSERT_TRUE(fixtures::waitsForALock(other.pid()));

    struct stat after {};
    EXPECT_EQ(::stat(temporary.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(hiddenNames(m_program), m_temporary);
    EXPECT_EQ(fixtures::readFile(m_program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    m_hold.release();
    EXPECT_EQ(m_held->waitFor(kRunDeadline), 0) << heldErrorText();
    EXPECT_EQ(other.waitFor(kRunDeadline), 0);
    EXPECT_EQ(m_program.workFolderNames(), kAfterSuccess);
    EXPECT_EQ(
        fixtures::decodeJpeg(fixtures::readFile(m_program.workFolder() / "Temp_mono.jpg")).width,
        629);
}

TEST_P(HeldRun, ItsTemporaryFileIsRemovedByTheNextRunOnceItIsKilled) {
    ASSERT_TRUE(startHeld());
    m_held->kill();
    m_held->wait();

    const auto next = m_program.run();

    EXPECT_EQ(next.status, 0) << next.errText;
    EXPECT_EQ(m_program.workFolderNames(), kAfterSuccess);
}

// Held before the BMP is renamed over Temp.bmp, or inside the encoder before
// its output is renamed over Temp_mono.jpg.
INSTANTIATE_TEST_SUITE_P(Files, HeldRun,
                         ::testing::Values(HeldCase{"Bmp", "Temp.bmp", false},
                                           HeldCase{"BmpNamed", "Temp.bmp", true},
                                           HeldCase{"Encoder", "Temp_mono", false},
                                           HeldCase{"EncoderNamed", "Temp_mono", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A run killed while its file is still unnamed (held before the file is
// linked in at its final name) leaves nothing of it, before any later run.
TEST(KilledRun, LeavesNothingOfAFileItHadNotNamedYet) {
    const struct {
        const char* heldBefore;
        std::set<std::string> names;  // the work folder afterwards
    } cases[] = {{"Temp.bmp", {"Temp.jpg", "Temp_mono.jpg"}},
                 {"Temp_mono", {"Temp.jpg", "Temp.bmp", "Temp_mono.jpg"}}};
    PreloadAllowed preload;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldBefore);
        ProgramFolder program(Encoder::kReal);
        program.putInput(fixtures::encodeJpeg(fixtures::gradient(400, 300)));
        runcases::putEarlierOutput(program);
        const Hold hold(program.folder().parent_path() / "hold");
        Converter held(program, faultEnvironment(std::string("hold-link:") + c.heldBefore,
                                                 {{"HUEFRAME_HOLD", hold.base()}}));
        ASSERT_TRUE(hold.waitUntilHeld());
        EXPECT_EQ(hiddenNames(program), std::set<std::string>{});

        held.kill();
        held.wait();

        EXPECT_EQ(program.workFolderNames(), c.names);
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    }
}

// Names that only look like temporary files are the calling program's, and a
// temporary file too young to be told from a live run's that has just made
// it stays too; the old, unlocked ones of both writers go.
TEST(Leftovers, OnlyOldUnlockedTemporaryFilesOfTheWritersAreRemoved) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
    const fs::path work = program.workFolder();
    const std::set<std::string> removed = {".Temp.bmp.a1B2c3", ".kestojpg-0123456789abcdef.tmp"};
    const std::set<std::string> kept = {".Temp.bmp.a1B2c",
                                        ".Temp.bmp.a1B2c3d",
                                        ".Temp.bmp.a1-2c3",
                                        "Temp.bmp.a1B2c3",
                                        ".Temp.jpg.a1B2c3",
                                        ".kestojpg-0123456789abcdeg.tmp",
                                        ".kestojpg-0123456789ABCDEF.tmp",
                                        ".kestojpg-0123456789abcdef.tmpx",
                                        ".kestojpg-0123456789abcde.tmp"};
    for (const auto& name : removed) fixtures::writeFile(work / name, kEarlierOutput);
    for (const auto& name : kept) fixtures::writeFile(work / name, kEarlierOutput);
    // Under the writers' own names: a folder, a link, and (not backdated) a
    // young file.
    fs::create_directory(work / ".Temp.bmp.folder");
    fs::create_symlink(work / "Temp.jpg", work / ".kestojpg-fedcba9876543210.tmp");
    backdate(program, program.workFolderNames());
    fixtures::writeFile(work / ".Temp.bmp.young1", kEarlierOutput);
    std::set<std::string> expected = kept;
    expected.insert({"Temp.jpg", "Temp_mono.jpg", ".Temp.bmp.folder",
                     ".kestojpg-fedcba9876543210.tmp", ".Temp.bmp.young1"});

    const auto result = program.run();

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), expected);
}

// Runs started together in one program folder take turns: every one ends
// within its deadline (none waits for ever on another's lock) and succeeds,
// and the output is the whole new one.
TEST(ConcurrentRuns, AllEndAndSucceedOneAfterAnother) {
    constexpr int kRounds = 8;
    constexpr int kRunsAtOnce = 4;
    ProgramFolder reference(Encoder::kReal);
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(1600, 1200));
    reference.putInput(input);
    ASSERT_EQ(reference.run().status, 0);
    const Bytes output = fixtures::readFile(reference.workFolder() / "Temp_mono.jpg");

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramFolder program(Encoder::kReal);
        program.putInput(input);
        runcases::putEarlierOutput(program);
        std::vector<std::unique_ptr<Converter>> runs;
        runs.reserve(kRunsAtOnce);
        for (int i = 0; i < kRunsAtOnce; ++i) runs.push_back(std::make_unique<Converter>(program));
        for (auto& run : runs) EXPECT_EQ(run->waitFor(kRunDeadline), 0);
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), output);
        EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
    }
}

}  // namespace
