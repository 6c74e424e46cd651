// What a calling program, a container or a service manager does to a run
// from outside: closes the pipe the run writes to, sets a file-size limit,
// sends it a signal to end, sets a umask, or starts a second run in the same
// program folder. The run's end is always the one its cause gives: an exit
// status, or the signal it was sent, and never a work folder it had no part
// in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Converter;
using fixtures::ConverterOptions;
using fixtures::Encoder;
using fixtures::faultEnvironment;
using fixtures::Hold;
using fixtures::PreloadAllowed;
using fixtures::ProgramFolder;
using fixtures::shimPath;
using runcases::kAfterSuccess;
using runcases::kEarlierOutput;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRunDeadline{120000};
// What a failed run leaves when it writes nothing.
const std::set<std::string> kAsBefore = {"Temp.jpg", "Temp_mono.jpg"};

std::string readText(const fs::path& path) {
    const Bytes bytes = fixtures::readFile(path);
    return {bytes.begin(), bytes.end()};
}

// A file descriptor the test opened, closed at the end of the scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The write end of a pipe whose reader has gone (-1 when no pipe could be
// made): a write to it fails with EPIPE, and raises SIGPIPE in a process that
// does not ignore it.
int closedPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    ::close(ends[0]);
    return ends[1];
}

// ---------------------------------------------------------------------------
// Writes that fail: SIGPIPE and SIGXFSZ never end a run.

// A failing run whose standard error is a closed pipe keeps its status; so
// does a run that succeeds, which writes nothing.
TEST(ClosedPipes, LeaveTheRunsStatusAsItsCauseGivesIt) {
    const Descriptor pipe(closedPipe());
    ASSERT_GE(pipe.fd(), 0);
    struct Case {
        const char* name;
        bool withInput;
        int status;
    };
    for (const Case& c : {Case{"no input", false, 3}, Case{"success", true, 0}}) {
        SCOPED_TRACE(c.name);
        ProgramFolder program(Encoder::kReal);
        if (c.withInput)
            program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
        else
            fs::create_directories(program.workFolder());
        ConverterOptions options;
        options.outputFd = pipe.fd();
        options.errorFd = pipe.fd();
        Converter run(program, options);

        EXPECT_EQ(run.waitFor(kRunDeadline), c.status);
        EXPECT_EQ(run.endedBySignal(), 0);
    }
}

// --help and --version whose text cannot be written fail as the standard
// tools fail: a line on standard error and status 1, never a status 0 for a
// text that went nowhere, nor death by SIGPIPE.
TEST(ClosedPipes, HelpAndVersionThatCannotWriteTheirTextSaySoAndFail) {
    struct Case {
        const char* name;
        const char* argument;
        bool closedPipe;  // else /dev/full
        const char* why;
    };
    const Case cases[] = {
        {"HelpIntoAClosedPipe", "--help", true, "Broken pipe"},
        {"VersionIntoAClosedPipe", "--version", true, "Broken pipe"},
        {"HelpIntoAFullDisk", "--help", false, "No space left on device"},
        {"VersionIntoAFullDisk", "--version", false, "No space left on device"},
    };
    ProgramFolder program(Encoder::kReal);
    const fs::path errors = program.folder().parent_path() / "errors.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Descriptor pipe(closedPipe());
        const Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ConverterOptions options;
        options.arguments = {c.argument};
        options.errorFile = errors;
        options.outputFd = c.closedPipe ? pipe.fd() : full.fd();
        ASSERT_GE(options.outputFd, 0);
        Converter run(program, options);

        EXPECT_EQ(run.waitFor(kRunDeadline), 1);
        EXPECT_EQ(run.endedBySignal(), 0);
        EXPECT_EQ(readText(errors), std::string("hueframe: write error: ") + c.why + "\n");
    }
}

// Under a file-size limit smaller than Temp.bmp (about 1 MB), the BMP's write
// fails with EFBIG (status 6, 75); past the BMP, the encoder's write of its
// output fails the same way, and it reports its code for a failed write
// (status 6, 51). The limit is lowered as the encoder makes its file (the
// shim's fsize fault): its output is smaller than the BMP.
TEST(FileSizeLimit, FailsTheWriteThatReachesItWithItsOwnStatus) {
    PreloadAllowed preload;
    struct Case {
        const char* name;
        long long limit;  // set for the whole run, or -1
        const char* fault;
        int errorNumber;
        std::set<std::string> names;
        const char* message;
    };
    const Case cases[] = {
        {"Bmp", 500 * 1024, "", 75, kAsBefore, "File too large"},
        {"EncoderOutput",
         -1,
         "fsize:2:4096",
         51,
         {"Temp.jpg", "Temp.bmp", "Temp_mono.jpg"},
         "failed with code 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder program(Encoder::kReal);
        program.putInput(fixtures::encodeJpeg(fixtures::gradient(800, 600)));
        runcases::putEarlierOutput(program);
        const fs::path errors = program.folder().parent_path() / "errors.txt";
        ConverterOptions options;
        options.errorFile = errors;
        options.fileSizeLimit = c.limit;
        options.environment = faultEnvironment(c.fault);
        Converter run(program, options);

        EXPECT_EQ(run.waitFor(kRunDeadline), 6);
        EXPECT_EQ(run.endedBySignal(), 0);
        const std::string text = readText(errors);
        EXPECT_TRUE(runcases::isErrorLine(text, c.errorNumber));
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_EQ(program.workFolderNames(), c.names);
        EXPECT_EQ(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"), kEarlierOutput);
    }
}

// ---------------------------------------------------------------------------
// Signals that ask a run to end: SIGTERM, SIGINT and SIGHUP end it by the
// same signal, and leave the work folder as it was before the run, or with
// the complete new output; never this run's Temp.bmp or a temporary file.

struct SignalCase {
    const char* name;
    const char* hold;  // the shim's hold fault: where the run is when the signal comes
    int signal;
    bool earlierBmp = false;  // a Temp.bmp of an earlier run is there
    bool namedFiles = false;  // temporary files have names from the start
    bool newOutput = false;   // the run is past writing its output
    // Held where the signal waits (a file is being named, or the encoder
    // runs): the run goes on to the end of that step first.
    bool deferred = true;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, EndsTheRunByItAndLeavesNothingOfTheRunButItsOutput) {
    const SignalCase& c = GetParam();
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(400, 300)));
    runcases::putEarlierOutput(program);
    if (c.earlierBmp) fixtures::writeFile(program.workFolder() / "Temp.bmp", Bytes(1000, 7));
    const Hold hold(program.folder().parent_path() / "hold");
    std::map<std::string, std::string> environment =
        faultEnvironment(c.hold, {{"HUEFRAME_HOLD", hold.base()}});
    if (c.namedFiles) environment["HUEFRAME_NO_UNNAMED_FILES"] = "1";
    const fs::path errors = program.folder().parent_path() / "errors.txt";
    Converter run(program, environment, errors);
    ASSERT_TRUE(hold.waitUntilHeld());

    run.kill(c.signal);
    // A run between steps ends at once, still held; one inside a step ends
    // as soon as the step is over.
    if (c.deferred) hold.release();
    const std::optional<int> status = run.waitFor(kRunDeadline);

    ASSERT_TRUE(status.has_value()) << "the run did not end";
    EXPECT_EQ(run.endedBySignal(), c.signal)
        << "exit status " << *status << ": " << readText(errors);
    const std::set<std::string> names = program.workFolderNames();
    EXPECT_EQ(names, kAsBefore);
    const Bytes output = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
    if (c.newOutput)
        EXPECT_EQ(fixtures::decodeJpeg(output).width, 629);
    else
        EXPECT_EQ(output, kEarlierOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndingSignal,
    ::testing::Values(
        // Reading the input: nothing is written yet.
        SignalCase{"ReadingTheInput", "hold-open:Temp.jpg", SIGTERM, false, false, false, false},
        // Saving Temp.bmp: unnamed and about to be linked in, or under its
        // temporary name about to be renamed over an earlier one.
        SignalCase{"NamingTheBmp", "hold-link:Temp.bmp", SIGTERM},
        SignalCase{"ReplacingAnEarlierBmp", "hold:Temp.bmp", SIGINT, true},
        SignalCase{"ReplacingAnEarlierBmpNamed", "hold:Temp.bmp", SIGHUP, true, true},
        // Between the steps, Temp.bmp in place: the signal ends the run at
        // once, and Temp.bmp goes first.
        SignalCase{"OpeningTheEncoder", "hold-open:Kestojpg", SIGTERM, false, false, false, false},
        SignalCase{"OpeningTheEncoderInterrupted", "hold-open:Kestojpg", SIGINT, false, false,
                   false, false},
        // Inside the encoder, about to rename its output over the earlier one.
        SignalCase{"EncoderReplacingTheOutput", "hold:Temp_mono", SIGTERM, false, false, true},
        SignalCase{"EncoderReplacingTheOutputNamed", "hold:Temp_mono", SIGHUP, false, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The same signals at moments spread over whole runs, some 3 s of them:
// whatever the moment, the run ends by the signal (or had succeeded before
// it came) with the earlier output or the whole new one, and nothing else of
// it stays.
TEST(EndingSignal, AtAnyMomentLeavesTheEarlierOrTheWholeNewOutputAndNothingElse) {
    const Bytes input = fixtures::encodeJpeg(fixtures::gradient(1600, 1200));
    Bytes newOutput;
    Clock::duration duration{};
    {
        ProgramFolder reference(Encoder::kReal);
        reference.putInput(input);
        const auto start = Clock::now();
        Converter converter(reference);
        ASSERT_EQ(converter.waitFor(kRunDeadline), 0);
        duration = Clock::now() - start;
        newOutput = fixtures::readFile(reference.workFolder() / "Temp_mono.jpg");
    }
    const double seconds = std::chrono::duration<double>(duration).count();
    const int rounds = std::clamp(static_cast<int>(3.0 / std::max(seconds, 0.01)), 12, 60);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    ProgramFolder program(Encoder::kReal);
    program.putInput(input);
    int endedBySignal = 0;
    for (int i = 0; i < rounds; ++i) {
        const int signal = signals[i % 3];
        // Past the reference run's length at the end, so that some runs end
        // by themselves even on a loaded machine.
        const auto delay = duration * 12 * (i + 1) / (10 * rounds);
        SCOPED_TRACE("signal " + std::to_string(signal) + " after " +
                     std::to_string(std::chrono::duration<double>(delay).count()) + " s");
        runcases::putEarlierOutput(program);
        Converter converter(program);
        std::this_thread::sleep_for(delay);
        converter.kill(signal);
        const std::optional<int> status = converter.waitFor(kRunDeadline);
        ASSERT_TRUE(status.has_value());
        if (converter.endedBySignal() != 0) {
            EXPECT_EQ(converter.endedBySignal(), signal);
            ++endedBySignal;
        } else {
            EXPECT_EQ(*status, 0);
        }
        ASSERT_EQ(program.workFolderNames(), kAsBefore);
        const Bytes now = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
        ASSERT_TRUE(now == kEarlierOutput || now == newOutput)
            << "Temp_mono.jpg is neither the earlier output nor the new one (" << now.size()
            << " bytes)";
    }
    EXPECT_GT(endedBySignal, 0);
}

// ---------------------------------------------------------------------------
// Two runs in one program folder: the second waits for the first, which keeps
// its own picture throughout, then converts what it finds then. A first run
// that dies hands the folder over as well.

enum class FirstEnds { kReleased, kKilled };

class TwoRuns : public ::testing::TestWithParam<FirstEnds> {};

TEST_P(TwoRuns, TheSecondWaitsForTheFirstThenConvertsWhatItFinds) {
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kRecording);
    const Bytes first = fixtures::encodeJpeg(fixtures::gradient(300, 200));
    const Bytes second = fixtures::encodeJpeg(fixtures::gradient(700, 600, 7));
    program.putInput(first);
    const fs::path base = program.folder().parent_path();
    fs::create_directories(base / "first");
    fs::create_directories(base / "second");
    const Hold hold(base / "hold");
    // Held with its BMP made, before the BMP has its name.
    Converter held(program, faultEnvironment("hold-link:Temp.bmp",
                                             {{"HUEFRAME_HOLD", hold.base()},
                                              {"HUEFRAME_RECORD_DIR", (base / "first").string()}}));
    ASSERT_TRUE(hold.waitUntilHeld());

    // The calling program drops its next picture and starts the next run.
    fixtures::writeFile(base / "next.jpg", second);
    fs::rename(base / "next.jpg", program.workFolder() / "Temp.jpg");
    Converter waiting(program, {{"HUEFRAME_RECORD_DIR", (base / "second").string()}});
    ASSERT_TRUE(fixtures::waitsForALock(waiting.pid()));
    EXPECT_EQ(program.workFolderNames(), std::set<std::string>{"Temp.jpg"});

    if (GetParam() == FirstEnds::kReleased) {
        hold.release();
        EXPECT_EQ(held.waitFor(kRunDeadline), 0);
        EXPECT_TRUE(fixtures::recordedTheCanvasOf(base / "first", first));
    } else {
        held.kill();
        held.wait();
    }
    EXPECT_EQ(waiting.waitFor(kRunDeadline), 0);

    EXPECT_TRUE(fixtures::recordedTheCanvasOf(base / "second", second));
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
}

INSTANTIATE_TEST_SUITE_P(Ends, TwoRuns, ::testing::Values(FirstEnds::kReleased, FirstEnds::kKilled),
                         [](const auto& param) {
                             return param.param == FirstEnds::kReleased ? "FirstEnds"
                                                                        : "FirstIsKilled";
                         });

// A run waiting for the folder that is asked to end ends by the signal at
// once, and leaves the first run's work alone.
TEST(TwoRuns, ASecondRunAskedToEndWhileItWaitsEndsAtOnce) {
    PreloadAllowed preload;
    ProgramFolder program(Encoder::kReal);
    program.putInput(fixtures::encodeJpeg(fixtures::gradient(300, 200)));
    const Hold hold(program.folder().parent_path() / "hold");
    Converter held(program,
                   faultEnvironment("hold-open:Kestojpg", {{"HUEFRAME_HOLD", hold.base()}}));
    ASSERT_TRUE(hold.waitUntilHeld());
    Converter waiting(program);
    ASSERT_TRUE(fixtures::waitsForALock(waiting.pid()));

    waiting.kill(SIGTERM);
    ASSERT_TRUE(waiting.waitFor(kRunDeadline).has_value());
    EXPECT_EQ(waiting.endedBySignal(), SIGTERM);
    // The held run's BMP is still there for it.
    EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp.bmp"}));

    hold.release();
    EXPECT_EQ(held.waitFor(kRunDeadline), 0);
    EXPECT_EQ(program.workFolderNames(), kAfterSuccess);
}

// ---------------------------------------------------------------------------
// Temp.bmp is made as any new file is: rw-r--r-- less the umask.

TEST(CreatedFiles, TheBmpFollowsTheUmask) {
    PreloadAllowed preload;
    struct Case {
        int umask;
        bool namedFiles;
    };
    for (const Case& c : {Case{022, false}, Case{077, false}, Case{027, true}, Case{0, false}}) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + (c.namedFiles ? " named" : ""));
        ProgramFolder program(Encoder::kRecording);
        program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
        ConverterOptions options;
        options.umask = c.umask;
        // The encoder fails, so that Temp.bmp stays to be looked at.
        options.environment = {{"HUEFRAME_STANDIN_RESULT", "8"},
                               {"LD_PRELOAD", shimPath().string()}};
        if (c.namedFiles) options.environment["HUEFRAME_NO_UNNAMED_FILES"] = "1";
        Converter run(program, options);
        ASSERT_EQ(run.waitFor(kRunDeadline), 8);

        struct stat st {};
        ASSERT_EQ(::stat((program.workFolder() / "Temp.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u & ~static_cast<unsigned>(c.umask));
    }
}

}  // namespace
