/*
 * Checks job orders for up to 9 jobs: sorting a round must give 0 to jobs - 1, and counting
 * neighbours over one period must show each ordered pair of different jobs equally often.
 */
#include "bench/round_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(RoundOrder, EachRoundRunsEveryJobOnce) {
    for (std::size_t jobs = 1; jobs <= 9; ++jobs)
        for (std::size_t round = 0; round < 3 * bench::roundOrderPeriod(jobs); ++round) {
            std::vector<std::size_t> order = bench::roundOrder(jobs, round);
            std::sort(order.begin(), order.end());
            for (std::size_t i = 0; i < jobs; ++i)
                ASSERT_EQ(order[i], i) << jobs << " jobs, round " << round;
        }
}

// Within a set of rounds, every job runs right after every other one equally
// often, and the sets repeat.
TEST(RoundOrder, EveryJobFollowsEveryOtherEquallyOften) {
    for (std::size_t jobs = 2; jobs <= 9; ++jobs) {
        const std::size_t period = bench::roundOrderPeriod(jobs);
        std::vector<std::vector<int>> follows(jobs, std::vector<int>(jobs, 0));
        for (std::size_t round = 0; round < period; ++round) {
            const std::vector<std::size_t> order = bench::roundOrder(jobs, round);
            for (std::size_t i = 1; i < jobs; ++i) ++follows[order[i - 1]][order[i]];
            EXPECT_EQ(order, bench::roundOrder(jobs, round + period));
        }
        // A round has jobs - 1 neighbouring pairs, against jobs * (jobs - 1) ordered pairs in all.
        // So 4 jobs cover their 12 pairs once in 4 rounds, and 5 jobs cover their 20 pairs twice
        // in 10.
        const int expected = jobs % 2 == 0 ? 1 : 2;
        for (std::size_t a = 0; a < jobs; ++a)
            for (std::size_t b = 0; b < jobs; ++b)
                EXPECT_EQ(follows[a][b], a == b ? 0 : expected)
                    << jobs << " jobs: " << b << " after " << a;
    }
}

}  // namespace
