#include "bench/lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::CpuQuota;
using Kind = bench::CpuQuota::Kind;

struct QuotaCase {
    const char* text;
    Kind kind;
    std::uint64_t quota;
    std::uint64_t period;
    std::size_t processors;  // quotaProcessors
};

TEST(CpuMax, ParsesTheFilesForms) {
    const QuotaCase cases[] = {
        {"max", Kind::unlimited, 0, 0, 0},
        {"max\n", Kind::unlimited, 0, 0, 0},
        {"max 100000\n", Kind::unlimited, 0, 100000, 0},
        {"max 100000", Kind::unlimited, 0, 100000, 0},
        {"200000 100000", Kind::limited, 200000, 100000, 2},
        {"200000 100000\n", Kind::limited, 200000, 100000, 2},
        {"  200000\t100000 \n", Kind::limited, 200000, 100000, 2},
        // A part of a processor counts as a whole one.
        {"150000 100000\n", Kind::limited, 150000, 100000, 2},
        {"250000 100000\n", Kind::limited, 250000, 100000, 3},
        {"50000 100000\n", Kind::limited, 50000, 100000, 1},
        {"1000 100000\n", Kind::limited, 1000, 100000, 1},
        {"1500000 100000\n", Kind::limited, 1500000, 100000, 15},
        {"1500001 100000\n", Kind::limited, 1500001, 100000, 16},
        {"400000 200000\n", Kind::limited, 400000, 200000, 2},
        {"18446744073709551615 1\n", Kind::limited, 18446744073709551615u, 1,
         static_cast<std::size_t>(18446744073709551615u)},
        // No overflow on the way to the whole processors.
        {"18446744073709551615 2\n", Kind::limited, 18446744073709551615u, 2,
         static_cast<std::size_t>(9223372036854775808u)},
    };
    for (const QuotaCase& c : cases) {
        const CpuQuota q = bench::parseCpuMax(c.text);
        EXPECT_EQ(q.kind, c.kind) << '"' << c.text << '"';
        EXPECT_EQ(q.quota, c.quota) << '"' << c.text << '"';
        EXPECT_EQ(q.period, c.period) << '"' << c.text << '"';
        EXPECT_EQ(bench::quotaProcessors(q), c.processors) << '"' << c.text << '"';
    }
}

TEST(CpuMax, MalformedTextsAreNotLimits) {
    const char* const malformed[] = {
        "",
        "\n",
        " ",
        "200000",  // no period
        "200000\n",
        "200000 100000 5",  // a third field
        "max max",
        "max 0",  // no period
        "200000 0",
        "0 100000",  // no time at all is not a limit the kernel writes
        "-200000 100000",
        "200000 -100000",
        "+200000 100000",
        "2e5 100000",
        "200000.0 100000",
        "200000abc 100000",
        "200000 100000x",
        "abc 100000",
        "MAX 100000",
        "max100000",
        "200000,100000",
        "200000 100000\n\n",  // a second line
        "200000 100000\nmax 100000\n",
        "18446744073709551616 100000",  // beyond 64 bits
    };
    for (const char* text : malformed) {
        const CpuQuota q = bench::parseCpuMax(text);
        EXPECT_EQ(q.kind, Kind::malformed) << '"' << text << '"';
        EXPECT_EQ(bench::quotaProcessors(q), 0u) << '"' << text << '"';
    }
}

TEST(LaneCount, TheMaskLoweredByEveryLimitingQuota) {
    const CpuQuota unlimited = bench::parseCpuMax("max 100000\n");
    const CpuQuota two = bench::parseCpuMax("200000 100000\n");
    const CpuQuota twoAndAHalf = bench::parseCpuMax("250000 100000\n");
    const CpuQuota twenty = bench::parseCpuMax("2000000 100000\n");
    const CpuQuota tiny = bench::parseCpuMax("1 100000\n");
    const CpuQuota bad = bench::parseCpuMax("garbage\n");

    EXPECT_EQ(bench::laneCount(15, {}), 15u);
    EXPECT_EQ(bench::laneCount(15, {unlimited}), 15u);
    EXPECT_EQ(bench::laneCount(15, {bad}), 15u);
    EXPECT_EQ(bench::laneCount(15, {two}), 2u);
    EXPECT_EQ(bench::laneCount(15, {twoAndAHalf}), 3u);
    EXPECT_EQ(bench::laneCount(15, {twenty}), 15u);  // the mask is the smaller
    EXPECT_EQ(bench::laneCount(4, {twenty}), 4u);
    EXPECT_EQ(bench::laneCount(15, {tiny}), 1u);
    // The group's and its ancestors' limits all apply: the tightest counts.
    EXPECT_EQ(bench::laneCount(15, {twenty, unlimited, two, bad}), 2u);
    EXPECT_EQ(bench::laneCount(15, {unlimited, twoAndAHalf, twenty}), 3u);
    // Never fewer than one lane.
    EXPECT_EQ(bench::laneCount(0, {}), 1u);
    EXPECT_EQ(bench::laneCount(0, {two}), 1u);
}

TEST(LaneToken, EveryTokenBecomesTheLanesNumber) {
    struct Case {
        const char* text;
        std::size_t lane;
        const char* expected;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"/usr/bin/djpeg", 3, "/usr/bin/djpeg"},
        {"{lane}", 0, "0"},
        {"{lane}", 14, "14"},
        {"/data/lanes/{lane}/program/hueframe", 7, "/data/lanes/7/program/hueframe"},
        {"/a/{lane}/out/{lane}-x.jpg", 12, "/a/12/out/12-x.jpg"},
        {"{lane}{lane}", 5, "55"},
        {"x{lane}", 1, "x1"},
        {"{lane}x", 1, "1x"},
        // Only the whole token counts.
        {"{lane", 2, "{lane"},
        {"lane}", 2, "lane}"},
        {"{Lane}", 2, "{Lane}"},
        {"{{lane}}", 2, "{2}"},
        {"{lan{lane}e}", 4, "{lan4e}"},
        {"out[Q=100]/{lane}", 9, "out[Q=100]/9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench::substituteLane(c.text, c.lane), c.expected) << c.text;
        EXPECT_EQ(bench::mentionsLane(c.text),
                  std::string(c.text) != bench::substituteLane(c.text, 99))
            << c.text;
    }
}

TEST(CpuMaxFiles, TheGroupsFileAndEveryAncestorsUpToTheRoot) {
    EXPECT_EQ(bench::cpuMaxFiles("0::/\n"), std::vector<std::string>{"/sys/fs/cgroup/cpu.max"});
    EXPECT_EQ(bench::cpuMaxFiles("0::/user.slice/user-1000.slice/session-2.scope\n"),
              (std::vector<std::string>{
                  "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/cpu.max",
                  "/sys/fs/cgroup/user.slice/user-1000.slice/cpu.max",
                  "/sys/fs/cgroup/user.slice/cpu.max",
                  "/sys/fs/cgroup/cpu.max",
              }));
    // A hybrid system: v1 lines first, the v2 line last; no newline at the end.
    EXPECT_EQ(
        bench::cpuMaxFiles("4:memory:/docker/abc\n1:cpu:/docker/abc\n0::/docker/abc", "/cg"),
        (std::vector<std::string>{"/cg/docker/abc/cpu.max", "/cg/docker/cpu.max", "/cg/cpu.max"}));
    // v1 only, or nothing readable: the root's alone.
    EXPECT_EQ(bench::cpuMaxFiles("4:memory:/a\n1:cpu:/a\n"),
              std::vector<std::string>{"/sys/fs/cgroup/cpu.max"});
    EXPECT_EQ(bench::cpuMaxFiles(""), std::vector<std::string>{"/sys/fs/cgroup/cpu.max"});
    // Nothing outside the root is followed.
    EXPECT_EQ(bench::cpuMaxFiles("0::/../etc\n"),
              std::vector<std::string>{"/sys/fs/cgroup/cpu.max"});
    EXPECT_EQ(bench::cpuMaxFiles("0::relative/path\n"),
              std::vector<std::string>{"/sys/fs/cgroup/cpu.max"});
    EXPECT_EQ(bench::cpuMaxFiles("0::/a//b/\n"),
              (std::vector<std::string>{"/sys/fs/cgroup/a/b/cpu.max", "/sys/fs/cgroup/a/cpu.max",
                                        "/sys/fs/cgroup/cpu.max"}));
}

TEST(MostAtOnce, CountsTheProcessesRunningAtOneInstant) {
    using S = bench::Span;
    EXPECT_EQ(bench::mostAtOnce({}), 0u);
    EXPECT_EQ(bench::mostAtOnce({S{0, 1}}), 1u);
    // Three lanes of one step each, all overlapping around 0.5.
    EXPECT_EQ(bench::mostAtOnce({S{0.0, 1.0}, S{0.1, 0.9}, S{0.4, 2.0}}), 3u);
    // One after the other: the end and the next start at one instant.
    EXPECT_EQ(bench::mostAtOnce({S{0, 1}, S{1, 2}, S{2, 3}}), 1u);
    // Two lanes of two steps each, the second lane late: never more than two.
    EXPECT_EQ(bench::mostAtOnce({S{0, 1}, S{1, 2}, S{0.5, 1.5}, S{1.5, 2.5}}), 2u);
    // Overlapping pairs that never make a three.
    EXPECT_EQ(bench::mostAtOnce({S{0, 2}, S{1, 3}, S{2.5, 4}}), 2u);
    // Fifteen lanes that all start before the first ends.
    std::vector<S> lanes;
    lanes.reserve(15);
    for (int i = 0; i < 15; ++i) lanes.push_back({0.001 * i, 0.5 + 0.01 * i});
    EXPECT_EQ(bench::mostAtOnce(lanes), 15u);
    // The same, but the first ends before the last starts.
    lanes.front().end = 0.0135;
    EXPECT_EQ(bench::mostAtOnce(lanes), 14u);
}

TEST(MemAvailable, ReadsTheLineInKibibytes) {
    const char* const meminfo =
        "MemTotal:       24567890 kB\n"
        "MemFree:        17000000 kB\n"
        "MemAvailable:   21000000 kB\n"
        "Buffers:          123456 kB\n";
    EXPECT_EQ(bench::memAvailableBytes(meminfo), std::uint64_t{21000000} * 1024);
    EXPECT_EQ(bench::memAvailableBytes("MemAvailable: 7 kB"), std::uint64_t{7} * 1024);
    EXPECT_EQ(bench::memAvailableBytes("MemAvailable:\t0 kB\n"), std::uint64_t{0});

    const char* const unreadable[] = {
        "",
        "MemTotal:       24567890 kB\nMemFree:        17000000 kB\n",  // an old kernel's
        "MemAvailable:\n",
        "MemAvailable:   21000000\n",  // no unit
        "MemAvailable:   21000000 MB\n",
        "MemAvailable:   -5 kB\n",
        "MemAvailable:   2x1 kB\n",
        "XMemAvailable:  21000000 kB\n",              // only a line's start counts
        "MemAvailable:   18446744073709551615 kB\n",  // past 64 bits once in bytes
    };
    for (const char* text : unreadable)
        EXPECT_EQ(bench::memAvailableBytes(text), std::nullopt) << '"' << text << '"';
}

TEST(LanesThatFit, NoMoreLanesThanTheirPeaksFitInTheShare) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr double kHalf = 0.5;
    struct Case {
        std::size_t lanes;
        std::optional<std::uint64_t> available;
        double peak;
        std::size_t expected;
    };
    const Case cases[] = {
        {15, 20 * kGiB, 8.0 * 1024 * 1024, 15},   // small peaks: every processor a lane
        {15, 20 * kGiB, 0.9 * kGiB, 11},          // 10 GiB of room: 11 lanes of 0.9
        {15, 20 * kGiB, 10.0 * kGiB / 15, 15},    // exactly 15 fit
        {15, 20 * kGiB, 10.0 * kGiB / 14.5, 14},  // one short of 15
        {15, 1 * kGiB, 2.0 * kGiB, 1},            // not even one fits: one all the same
        {4, 20 * kGiB, 0.9 * kGiB, 4},            // never more than asked for
        {15, std::nullopt, 0.9 * kGiB, 15},       // no figure for the memory
        {15, 20 * kGiB, 0, 15},                   // no peak measured
    };
    for (const Case& c : cases)
        EXPECT_EQ(bench::lanesThatFit(c.lanes, c.available, c.peak, kHalf), c.expected)
            << c.lanes << " lanes, peak " << c.peak;
}

}  // namespace
