/*
 * Pins how measured figures are judged, against a fixed limit or against a peer's figure, and how
 * the limit for an input is looked up. The lookup answers kNoTarget where there is no limit, and
 * judgeAtMost turns that same value into noTarget instead of a miss.
 */
#include "bench/targets.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using bench::Outcome;

TEST(Targets, AFigureAtMostItsLimitHolds) {
    struct Case {
        std::optional<double> figure;
        double limit;
        Outcome expected;
    };
    // The last row fixes the precedence: with figure and target both missing the result is
    // noFigure, so a missing figure outranks a missing target.
    const Case cases[] = {
        {0.84, 0.85, Outcome::holds},
        {0.85, 0.85, Outcome::holds},  // at the limit is within it
        {0.8501, 0.85, Outcome::missed},
        {16.0 * bench::kBytesPerMegabyte, 16.0 * bench::kBytesPerMegabyte, Outcome::holds},
        {16.0 * bench::kBytesPerMegabyte + 1, 16.0 * bench::kBytesPerMegabyte, Outcome::missed},
        {3.2, bench::kNoTarget, Outcome::noTarget},  // reported, not judged
        {std::nullopt, 1.15, Outcome::noFigure},     // a failed job is no figure, not a miss
        {std::nullopt, bench::kNoTarget, Outcome::noFigure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bench::judgeAtMost(c.figure, c.limit), c.expected)
            << c.figure.value_or(-1) << " against " << c.limit;
}

// A tie, 1.0 against 1.0, is a miss here although judgeAtMost accepts equality; a figure missing
// on either side gives noFigure.
TEST(Targets, AheadOfAPeerIsStrictlyBelowIt) {
    EXPECT_EQ(bench::judgeAhead(0.9, 1.0), Outcome::holds);
    EXPECT_EQ(bench::judgeAhead(1.0, 1.0), Outcome::missed);
    EXPECT_EQ(bench::judgeAhead(1.1, 1.0), Outcome::missed);
    EXPECT_EQ(bench::judgeAhead(std::nullopt, 1.0), Outcome::noFigure);
    EXPECT_EQ(bench::judgeAhead(0.9, std::nullopt), Outcome::noFigure);
}

TEST(Targets, EachMeasureReadsItsOwnLimitOfTheInput) {
    for (const bench::InputTargets& t : bench::kInputTargets) {
        EXPECT_EQ(bench::limitAt(bench::Limit::floorRatio, t.input), t.floorRatio) << t.input;
        EXPECT_EQ(bench::limitAt(bench::Limit::peakBytes, t.input), t.peakBytes) << t.input;
        // Compared with ==, so kNoTarget cannot be a NaN, which is unequal even to itself.
        EXPECT_EQ(bench::limitAt(bench::Limit::none, t.input), bench::kNoTarget) << t.input;
    }
    // An input the table does not know is reported with no target.
    EXPECT_EQ(bench::limitAt(bench::Limit::floorRatio, "tiny"), bench::kNoTarget);
    EXPECT_EQ(bench::limitAt(bench::Limit::peakBytes, ""), bench::kNoTarget);
}

}  // namespace
