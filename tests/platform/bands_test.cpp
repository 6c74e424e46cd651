// Row loops shared out among threads: every row exactly once, whatever the
// split, and small jobs left on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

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

// Task 0 on the calling thread, each of the others once, on threads of their
// own; all done when the call returns.
TEST(SideBySide, RunsEveryTaskOnceAndTheFirstHere) {
    for (const int count : {0, 1, 2, platform::kMaxSideBySide}) {
        SCOPED_TRACE(count);
        std::atomic<int> runs[platform::kMaxSideBySide] = {};
        std::atomic<int> elsewhere{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::thread::id first;
        platform::runSideBySide(count, [&](int task) {
            ++runs[task];
            if (task == 0)
                first = std::this_thread::get_id();
            else if (std::this_thread::get_id() != caller)
                ++elsewhere;
        });
        for (int i = 0; i < platform::kMaxSideBySide; ++i) EXPECT_EQ(runs[i], i < count ? 1 : 0);
        if (count > 0) {
            EXPECT_EQ(first, caller);
        }
        EXPECT_EQ(elsewhere, count > 1 ? count - 1 : 0);
    }
}

}  // namespace
