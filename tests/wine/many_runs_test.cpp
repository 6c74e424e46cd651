// The converter run a few hundred times on a large picture, several at once,
// each run with a deadline: a run that has not ended by then is killed and
// counted, so that a hang that shows in one run of many fails the suite
// instead of stopping it. Every run that ends must have succeeded.
//
// The runs come in batches, one test each, so that each stays well inside the
// suite's 300 s per test even when every run of a batch hangs (seven
// deadlines, 140 s, at the very worst). The hang this is for, a worker pool
// waiting on mingw-w64's emulated atomic wait, which loses wake-ups, shows in
// a few runs of hundreds and seldom in one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/wine/pictures.h"

using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace {

constexpr int kBatches = 12;
constexpr int kRunsPerBatch = 25;
// Runs at once, each in a program folder of its own.
constexpr int kLanes = 4;
// A run takes well under a second, even under Wine and with the rest of the
// suite running beside it.
constexpr auto kDeadline = std::chrono::seconds(20);
// A 1920 x 1080 picture: two 24-bit surfaces of 6.2 MB each, as large as
// steps worth sharing out among threads would be.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One JPEG for every run of the process, made with the platform's encoder.
const Bytes& input() {
    static const Bytes bytes =
        runcases::encodeInput(runcases::testPicture(kWidth, kHeight), runcases::Form::kJpeg);
    return bytes;
}

struct Outcome {
    bool hung = false;
    std::string failure;  // empty when the run ended and succeeded
    double seconds = 0;
};

Outcome runOnce() {
    Outcome outcome;
    try {
        ProgramFolder program(Encoder::kReal);
        program.putInput(input());
        const auto start = std::chrono::steady_clock::now();
        const auto result = program.run({}, kDeadline);
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.timedOut) {
            outcome.hung = true;
            return outcome;
        }
        if (const auto success = runcases::succeeded(result, program); !success) {
            outcome.failure = success.message();
            return outcome;
        }
        const auto output =
            runcases::decodeJpeg(fixtures::readFile(program.workFolder() / "Temp_mono.jpg"));
        if (output.width != 629 || output.height != 561)
            outcome.failure = "Temp_mono.jpg is " + std::to_string(output.width) + " x " +
                              std::to_string(output.height);
    } catch (const std::exception& e) {
        outcome.failure = std::string("the test's own step failed: ") + e.what();
    }
    return outcome;
}

class ManyRuns : public ::testing::TestWithParam<int> {};

TEST_P(ManyRuns, EachEndsWithinItsDeadlineAndSucceeds) {
    ASSERT_FALSE(input().empty());
    std::vector<Outcome> outcomes(kRunsPerBatch);
    std::atomic<int> next{0};
    std::vector<std::thread> lanes;
    lanes.reserve(kLanes);
    for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&] {
            for (int run = next++; run < kRunsPerBatch; run = next++)
                outcomes[static_cast<std::size_t>(run)] = runOnce();
        });
    for (auto& lane : lanes) lane.join();

    int hung = 0;
    int failed = 0;
    double slowest = 0;
    std::ostringstream hungRuns;
    std::ostringstream failures;
    for (int run = 0; run < kRunsPerBatch; ++run) {
        const Outcome& o = outcomes[static_cast<std::size_t>(run)];
        if (o.hung) {
            hungRuns << " " << run;
            ++hung;
        } else {
            slowest = std::max(slowest, o.seconds);
            if (!o.failure.empty()) {
                if (failed < 5) failures << "\n  run " << run << ": " << o.failure;
                ++failed;
            }
        }
    }
    std::cout << "batch " << GetParam() << ": " << kRunsPerBatch << " runs of a " << kWidth << " x "
              << kHeight << " JPEG, " << hung << " hung, " << failed
              << " failed; slowest run that ended: " << slowest << " s\n";
    EXPECT_EQ(hung, 0) << hung << " of " << kRunsPerBatch << " runs hung (still running after "
                       << kDeadline.count() << " s, killed): runs" << hungRuns.str();
    EXPECT_EQ(failed, 0) << failed << " of " << kRunsPerBatch - hung
                         << " runs that ended did not succeed:" << failures.str();
}

INSTANTIATE_TEST_SUITE_P(Batches, ManyRuns, ::testing::Range(0, kBatches),
                         [](const auto& param) { return "Batch" + std::to_string(param.param); });

}  // namespace
