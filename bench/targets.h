// The targets run_whole reports on: what the converter is to reach at each
// input picture, and how a figure is judged against a target. A benchmark
// reports; a missed target is a line of the report, never a failure.
//
// The converter decodes only the part of the picture that its canvas shows,
// while still reading and checking all of the file; the floor decodes all of
// it. So the converter is to cost less than the floor at the larger baseline
// pictures, no more than the floor at the progressive one (whose every scan is
// read and kept), a little more at the smallest (whose run is mostly its
// start), and its memory is to follow the output, not the picture.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace bench {

inline constexpr double kNoTarget = 0;
// A megabyte as the rest of the tree counts one: 2^20 bytes.
inline constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// One input picture's limits, by the case's name in the plan; kNoTarget where
// the figure is reported with no target.
struct InputTargets {
    std::string_view input;
    // Converter / floor at most this in processor time, on one processor and
    // with as many runs at once as processors.
    double floorRatio = kNoTarget;
    // The converter's peak resident memory at most this, in bytes.
    double peakBytes = kNoTarget;
};

inline constexpr std::array<InputTargets, 5> kInputTargets = {{
    {"small", 1.15, kNoTarget},                    // 0.3 MP baseline
    {"medium", 0.85, kNoTarget},                   // 2.5 MP baseline
    {"large", 0.80, 16 * kBytesPerMegabyte},       // 8 MP baseline
    {"huge", 1.00, kNoTarget},                     // 18 MP progressive
    {"giant", kNoTarget, 32 * kBytesPerMegabyte},  // 108 MP baseline
}};

// Which of an input's limits a measure holds the converter to.
enum class Limit { none, floorRatio, peakBytes };

inline double limitAt(Limit limit, std::string_view input) {
    for (const InputTargets& t : kInputTargets) {
        if (t.input != input) continue;
        switch (limit) {
            case Limit::floorRatio:
                return t.floorRatio;
            case Limit::peakBytes:
                return t.peakBytes;
            case Limit::none:
                return kNoTarget;
        }
    }
    return kNoTarget;
}

enum class Outcome { noFigure, noTarget, holds, missed };

// Only a target with a figure counts, held or missed.
inline bool counts(Outcome o) { return o == Outcome::holds || o == Outcome::missed; }

// The figure at most `limit` (kNoTarget: reported, not judged).
inline Outcome judgeAtMost(std::optional<double> figure, double limit) {
    if (!figure) return Outcome::noFigure;
    if (limit == kNoTarget) return Outcome::noTarget;
    return *figure <= limit ? Outcome::holds : Outcome::missed;
}

// Ahead of a peer: strictly below its figure; a tie is not ahead.
inline Outcome judgeAhead(std::optional<double> ours, std::optional<double> theirs) {
    if (!ours || !theirs) return Outcome::noFigure;
    return *ours < *theirs ? Outcome::holds : Outcome::missed;
}

}  // namespace bench
