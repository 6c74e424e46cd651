// Runs short of memory: every allocation a run makes failed in turn (the
// fault shim's allocation:N), and real address-space and data-size limits.
// Whatever fails, a run ends with the exact output of an unhindered run, or
// with status 5 and error 7 having written nothing new: never another status,
// never a signal, never status 0 with another picture.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/posix/background_run.h"
#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::faultEnvironment;
using fixtures::ProgramFolder;
using fixtures::RunResult;
using runcases::kAfterSuccess;
using runcases::kEarlierOutput;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif
constexpr const char* kSanitizerReason =
    "the sanitizer reserves its shadow memory and puts its own allocator in front of the shim";

// Child processes at once: the runs are short and mostly wait on the
// kernel; a 2-core machine still gets through every loop here in seconds.
unsigned workers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// What an unhindered run of the input writes: the output, and the BMP it
// hands the encoder (seen in a run whose encoder cannot be loaded).
struct Expected {
    Bytes input;
    Bytes output;
    Bytes bmp;
};

Expected expectedFor(const Bytes& input) {
    Expected expected{input, {}, {}};
    ProgramFolder program(Encoder::kReal);
    program.putInput(input);
    const RunResult plain = program.run();
    EXPECT_EQ(plain.status, 0) << plain.errText;
    expected.output = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
    fs::remove(program.workFolder() / "Temp_mono.jpg");
    const RunResult noEncoder = program.run(faultEnvironment("dlopen:Kestojpg"));
    EXPECT_EQ(noEncoder.status, 7) << noEncoder.errText;
    expected.bmp = fixtures::readFile(program.workFolder() / "Temp.bmp");
    EXPECT_FALSE(expected.bmp.empty());
    return expected;
}

// A program folder for one run after another: the input and an earlier
// output put back before each.
class Folder {
public:
    explicit Folder(const Expected& expected) : m_program(Encoder::kReal) {
        m_program.putInput(expected.input);
    }
    const ProgramFolder& program() const { return m_program; }
    void reset() const {
        fs::remove(m_program.workFolder() / "Temp.bmp");
        runcases::putEarlierOutput(m_program);
    }

private:
    ProgramFolder m_program;
};

// Runs job(folder, i) for i in [0, count) on a few threads, each with a
// program folder of its own. The folders are all made first: an executable
// being copied while another thread starts a process would be held open in
// that child, and could not be started (ETXTBSY).
void inParallel(std::size_t count, const Expected& expected,
                const std::function<void(const Folder&, std::size_t)>& job) {
    std::vector<std::unique_ptr<Folder>> folders;
    for (unsigned t = 0; t < workers(); ++t) folders.push_back(std::make_unique<Folder>(expected));
    std::mutex mutex;
    std::size_t next = 0;
    std::vector<std::thread> threads;
    threads.reserve(folders.size());
    for (const auto& folder : folders)
        threads.emplace_back([&, &folder = *folder] {
            for (;;) {
                std::size_t i = 0;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (next == count) return;
                    i = next++;
                }
                job(folder, i);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

enum class Loader { kRecognised, kMayReadAsMissing };

// Empty when the run ended as it may; what was wrong otherwise. A run that
// failed may leave Temp.bmp, as any run whose encoding step fails does, but
// only the whole, right one.
std::string judge(const RunResult& result, const Folder& folder, const Expected& expected,
                  Loader loader) {
    const ProgramFolder& program = folder.program();
    const std::set<std::string> names = program.workFolderNames();
    const Bytes output = fixtures::readFile(program.workFolder() / "Temp_mono.jpg");
    const std::string what =
        " (status " + std::to_string(result.status) + ", " + result.errText + ")";
    if (result.status == 0) {
        if (names != kAfterSuccess) return "status 0 left other files" + what;
        if (output != expected.output) return "status 0 with another output" + what;
        return {};
    }
    // glibc reports some allocations that fail inside dlopen as a missing file.
    const bool loaderFailure = loader == Loader::kMayReadAsMissing && result.status == 7 &&
                               runcases::isErrorLine(result.errText, 48) &&
                               result.errText.find("Kestojpg.so") != std::string::npos;
    if (!loaderFailure && (result.status != 5 || !runcases::isErrorLine(result.errText, 7)))
        return "not the out-of-memory error" + what;
    if (output != kEarlierOutput) return "the earlier output changed" + what;
    std::set<std::string> allowed = {"Temp.jpg", "Temp_mono.jpg", "Temp.bmp"};
    if (!std::includes(allowed.begin(), allowed.end(), names.begin(), names.end()))
        return "other files left" + what;
    if (names.count("Temp.bmp") &&
        fixtures::readFile(program.workFolder() / "Temp.bmp") != expected.bmp)
        return "a wrong Temp.bmp left" + what;
    return {};
}

// ---------------------------------------------------------------------------
// Every allocation failed in turn

struct Picture {
    const char* name;
    std::function<Bytes()> make;
};

void PrintTo(const Picture& p, std::ostream* os) { *os << p.name; }

class EveryAllocation : public ::testing::TestWithParam<Picture> {};

// The shim counts the run's allocations (malloc, calloc, realloc, the aligned
// ones, anonymous mmap, and all that operator new and the C libraries ask
// through them), then a run for each n fails the n-th.
TEST_P(EveryAllocation, FailedInTurnEndsWithTheOutputOrError7) {
    if (kSanitizer) GTEST_SKIP() << kSanitizerReason;
    const Expected expected = expectedFor(GetParam().make());

    const Folder counting(expected);
    counting.reset();
    const fs::path countFile = counting.program().folder().parent_path() / "count";
    const RunResult counted =
        counting.program().run(faultEnvironment("count:" + countFile.string()));
    ASSERT_EQ(counted.status, 0) << counted.errText;
    ASSERT_EQ(fixtures::readFile(counting.program().workFolder() / "Temp_mono.jpg"),
              expected.output);
    const Bytes countText = fixtures::readFile(countFile);
    const std::size_t count = std::stoul(std::string(countText.begin(), countText.end()));
    ASSERT_GT(count, 10u);

    std::mutex mutex;
    std::map<std::size_t, std::string> wrong;
    std::set<std::size_t> refused;
    inParallel(count, expected, [&](const Folder& folder, std::size_t i) {
        folder.reset();
        const std::size_t n = i + 1;
        const RunResult result =
            folder.program().run(faultEnvironment("allocation:" + std::to_string(n)));
        const std::string why = judge(result, folder, expected, Loader::kMayReadAsMissing);
        const std::lock_guard<std::mutex> lock(mutex);
        if (!why.empty()) wrong[n] = why;
        if (result.status != 0) refused.insert(n);
    });
    for (const auto& [n, why] : wrong) ADD_FAILURE() << "allocation " << n << ": " << why;
    // The faults took effect: most allocations of a run are ones it cannot do without.
    EXPECT_GT(refused.size(), count / 2) << refused.size() << " of " << count;
}

// A small and a large JPEG (the large past the canvas and past the size
// from which pixel memory is mapped on its own), and one picture of each
// other format, whose libraries allocate through their own paths.
INSTANTIATE_TEST_SUITE_P(
    Pictures, EveryAllocation,
    ::testing::Values(
        Picture{"SmallJpeg", [] { return fixtures::encodeJpeg(fixtures::gradient(64, 48)); }},
        Picture{"LargeJpeg", [] { return fixtures::encodeJpeg(fixtures::gradient(1920, 1280)); }},
        Picture{"ProgressiveJpeg",
                [] {
                    fixtures::JpegOptions options;
                    options.progressive = true;
                    return fixtures::encodeJpeg(fixtures::gradient(700, 500), options);
                }},
        Picture{"Png", [] { return fixtures::encodePng(fixtures::gradient(300, 200)); }},
        Picture{"Gif", [] { return fixtures::encodeGif(fixtures::solid(300, 200, 200, 120, 40)); }},
        Picture{"Bmp", [] { return fixtures::encodeBmp(fixtures::gradient(300, 200)); }}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Real limits

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
// Fine enough to land inside every window in which one step of the run
// fails: some are under a megabyte wide.
constexpr std::uint64_t kLimitStep = 256 << 10;

// The least limit under which the program starts at all: below it the
// dynamic loader cannot map the C library, before any code of ours runs.
std::uint64_t startingLimit(const Folder& folder, int resource) {
    for (std::uint64_t limit = 2 * kMegabyte; limit <= 256 * kMegabyte; limit += kMegabyte) {
        fixtures::RunOptions options;
        options.arguments = {"--version"};
        options.limits = {{resource, limit}};
        if (folder.program().runWith(options).status == 0) return limit;
    }
    ADD_FAILURE() << "the program does not start under 256 MB";
    return 0;
}

RunResult runUnder(const Folder& folder, int resource, std::uint64_t limit) {
    fixtures::RunOptions options;
    options.limits = {{resource, limit}};
    folder.reset();
    return folder.program().runWith(options);
}

struct Limited {
    const char* name;
    int width;
    int height;
};

void PrintTo(const Limited& l, std::ostream* os) { *os << l.name; }

class UnderALimit : public ::testing::TestWithParam<Limited> {};

// From the least limit the program starts under up to one the run goes
// through under, in even steps, for the address space and the data size.
TEST_P(UnderALimit, EveryRunEndsWithTheOutputOrStatus5) {
    if (kSanitizer) GTEST_SKIP() << kSanitizerReason;
    const Limited& c = GetParam();
    const Expected expected =
        expectedFor(fixtures::encodeJpeg(fixtures::gradient(c.width, c.height)));

    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        SCOPED_TRACE(resource == RLIMIT_AS ? "RLIMIT_AS" : "RLIMIT_DATA");
        const Folder probe(expected);
        const std::uint64_t least = startingLimit(probe, resource);
        ASSERT_GT(least, 0u);
        // The least limit the run goes through under, to a step.
        std::uint64_t refusedAt = least;
        std::uint64_t enough = least;
        while (runUnder(probe, resource, enough).status != 0) {
            refusedAt = enough;
            enough *= 2;
            ASSERT_LT(enough, std::uint64_t{8} << 30) << "no limit lets the run through";
        }
        while (enough - refusedAt > kLimitStep) {
            const std::uint64_t middle = refusedAt + (enough - refusedAt) / 2;
            (runUnder(probe, resource, middle).status == 0 ? enough : refusedAt) = middle;
        }

        std::mutex mutex;
        std::vector<std::string> wrong;
        int refused = 0;
        const auto steps = static_cast<std::size_t>((enough - least) / kLimitStep + 1);
        inParallel(steps, expected, [&](const Folder& folder, std::size_t i) {
            const std::uint64_t limit = least + kLimitStep * i;
            const RunResult result = runUnder(folder, resource, limit);
            const std::string why = judge(result, folder, expected, Loader::kRecognised);
            const std::lock_guard<std::mutex> lock(mutex);
            if (!why.empty()) wrong.push_back(std::to_string(limit / 1024) + " KB: " + why);
            if (result.status != 0) ++refused;
        });
        for (const std::string& why : wrong) ADD_FAILURE() << why;
        EXPECT_GT(refused, 0) << "no limit was low enough to refuse the run";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, UnderALimit,
                         ::testing::Values(Limited{"Tenth", 384, 256},
                                           Limited{"TwoAndAHalf", 1920, 1280},
                                           Limited{"TenMegapixels", 3872, 2592}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
