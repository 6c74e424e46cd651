// Row loops shared out among threads: every row exactly once, whatever the
// split, and small jobs left on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bands.h"

namespace {

struct BandCase {
    const char* name;
    std::int64_t rows;
    std::int64_t bytesPerRow;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class RowBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(RowBands, CoverEveryRowOnce) {
    const BandCase& c = GetParam();
    const auto visits = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(c.rows));
    std::atomic<int> calls{0};
    std::atomic<bool> ordered{true};
    platform::forEachRowBand(c.rows, c.bytesPerRow, [&](std::int64_t first, std::int64_t end) {
        if (first >= end || first < 0 || end > c.rows) ordered = false;
        ++calls;
        for (std::int64_t r = first; r < end && r >= 0 && r < c.rows; ++r)
            visits[static_cast<std::size_t>(r)]++;
    });
    EXPECT_TRUE(ordered);
    EXPECT_EQ(calls, platform::rowBandCount(c.rows, c.bytesPerRow));
    for (std::int64_t r = 0; r < c.rows; ++r)
        ASSERT_EQ(visits[static_cast<std::size_t>(r)], 1) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RowBands,
    ::testing::Values(BandCase{"OneRow", 1, std::int64_t{1} << 30},
                      BandCase{"SmallPicture", 480, 640 * 6},
                      BandCase{"LargePicture", 3456, 5184 * 7},
                      BandCase{"FewerRowsThanThreads", 3, std::int64_t{64} << 20},
                      BandCase{"RowsThatDoNotDivide", 1001, std::int64_t{1} << 20}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RowBands, SmallJobsStayOnTheCallingThreadAndLargeOnesSpread) {
    EXPECT_EQ(platform::rowBandCount(0, 100), 1);
    EXPECT_EQ(platform::rowBandCount(480, 640 * 6), 1);  // under 2 MB
    EXPECT_LE(platform::rowBandCount(3, std::int64_t{64} << 20), 3);
    const int large = platform::rowBandCount(3456, 5184 * 7);
    EXPECT_GE(large, 1);
    EXPECT_LE(large, 4);
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_GE(large, 2);
    }
    // Sizes whose product passes 64 bits are not wrapped round to a small job.
    EXPECT_EQ(platform::rowBandCount(std::int64_t{1} << 40, std::int64_t{1} << 40),
              platform::rowBandCount(std::int64_t{1} << 20, std::int64_t{1} << 30));
}

// Waits, a bounded time, until `done` holds; what it last gave.
template <typename Done>
bool eventually(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Task 0 on the calling thread, each of the others once and elsewhere when
// threads can be had: task 0 here waits until all the others have started,
// so none of them can be left to this thread.
TEST(SideBySide, RunsEveryTaskOnceAndTheFirstHere) {
    const bool threads = std::thread::hardware_concurrency() >= 2;
    for (int round = 0; round < 3; ++round) {  // a new job, and the same threads again
        for (const int count : {0, 1, 2, 5, platform::kMaxSideBySide}) {
            SCOPED_TRACE(count);
            std::atomic<int> runs[platform::kMaxSideBySide] = {};
            std::atomic<int> started{0};
            std::atomic<int> elsewhere{0};
            const std::thread::id caller = std::this_thread::get_id();
            std::thread::id first;
            bool allStarted = true;
            platform::runSideBySide(count, [&](int task) {
                ++runs[task];
                ++started;
                if (task == 0) {
                    first = std::this_thread::get_id();
                    if (threads) allStarted = eventually([&] { return started == count; });
                } else if (std::this_thread::get_id() != caller) {
                    ++elsewhere;
                }
            });
            for (int i = 0; i < platform::kMaxSideBySide; ++i)
                EXPECT_EQ(runs[i], i < count ? 1 : 0);
            if (count > 0) {
                EXPECT_EQ(first, caller);
            }
            if (threads) {
                EXPECT_TRUE(allStarted);
                EXPECT_EQ(elsewhere, count > 1 ? count - 1 : 0);
            }
        }
    }
}

// Jobs one after another with no gap, tasks that take no time and tasks that
// keep a thread busy: a task lost, run twice or run for the wrong job shows
// in the sums.
TEST(SideBySide, JobsInQuickSuccessionRunEachOfTheirTasksOnce) {
    constexpr int kJobs = 3000;
    std::atomic<std::int64_t> sums[platform::kMaxSideBySide] = {};
    for (int job = 0; job < kJobs; ++job) {
        const int count = 2 + job % (platform::kMaxSideBySide - 1);
        int runs[platform::kMaxSideBySide] = {};
        platform::runSideBySide(count, [&](int task) {
            ++runs[task];  // each task its own slot: no two threads write one
            sums[task] += job;
            if (job % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        for (int i = 0; i < platform::kMaxSideBySide; ++i)
            ASSERT_EQ(runs[i], i < count ? 1 : 0) << job;
    }
    // Task i ran in every job whose count passes i.
    for (int i = 0; i < platform::kMaxSideBySide; ++i) {
        std::int64_t expected = 0;
        for (int job = 0; job < kJobs; ++job)
            if (i < 2 + job % (platform::kMaxSideBySide - 1)) expected += job;
        EXPECT_EQ(sums[i], expected) << i;
    }
}

// Calls from several threads at once, and calls from inside a task, finish
// with every task run once (one job holds the kept threads; the others get
// threads of their own).
TEST(SideBySide, CallsAtOnceAndFromInsideATaskEachRunTheirTasks) {
    constexpr int kCallers = 4;
    constexpr int kRounds = 200;
    std::atomic<int> inner{0};
    std::atomic<int> outer{0};
    std::vector<std::thread> callers;
    callers.reserve(kCallers);
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
                platform::runSideBySide(3, [&](int task) {
                    ++outer;
                    if (task == 1) platform::runSideBySide(4, [&](int) { ++inner; });
                });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(outer, kCallers * kRounds * 3);
    EXPECT_EQ(inner, kCallers * kRounds * 4);
}

}  // namespace
