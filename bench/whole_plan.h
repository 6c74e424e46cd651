// run_whole's plan: the cases of its PLAN file (an input picture each), their
// jobs and the directives of each job, once as written and once for every
// lane; and the samples each job's runs give, by kind of run.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace whole {

// The kinds of run; processor time and idle wall share the one-at-a-time runs.
enum Mode : std::size_t { kIdle, kPinned, kAtOnce, kModes };
constexpr std::array<const char*, kModes> kModeNames = {"one at a time", "pinned", "at once"};

struct Copy {
    std::string source;
    std::string target;
};

// A job's directives for one lane, {lane} replaced.
struct LaneCommands {
    std::vector<Copy> copies;
    std::vector<std::vector<std::string>> steps;
    std::string checkPath;
};

// One sample: a run of a job (at once: of all its lanes).
struct Run {
    double wall = 0;  // seconds
    double user = 0;  // seconds, the steps (at once: and the lanes) added
    double sys = 0;
    double peakBytes = 0;      // the largest step's (at once: the largest lane's)
    std::size_t most = 0;      // at once: most step processes running at one instant
    std::size_t round = 0;     // counted round
    std::size_t position = 0;  // place in the round's order
    double cpu() const { return user + sys; }
};

struct Series {
    std::vector<Run> runs;
    std::string failure;  // the first failed run, if any
    std::string check = "not checked";
};

struct Job {
    std::string key;
    std::string label;
    LaneCommands plan;                // as written, with {lane}
    std::vector<LaneCommands> lanes;  // for lanes 0 to N-1
    bool perLane = false;             // some directive names {lane}
    std::array<Series, kModes> series;
};

struct Case {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<Job> jobs;
    std::array<int, kModes> maxRounds = {INT_MAX, INT_MAX, INT_MAX};
    std::size_t atOnceLanes = 0;  // set before its runs at once
    std::uint64_t pixels() const { return static_cast<std::uint64_t>(width) * height; }
};

// The cases of the plan file in its order; nullopt, with a line on standard
// error, where it cannot be read or a directive is malformed.
std::optional<std::vector<Case>> readPlan(const std::string& path);

// The job's directives for one lane, {lane} replaced by its number.
LaneCommands forLane(const LaneCommands& plan, std::size_t lane);

}  // namespace whole
