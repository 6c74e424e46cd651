// How run_whole runs its jobs: the processors it may use, one process timed
// from spawn to its end, a job's steps one run at a time (pinned or not), and
// all of a job's lanes at once.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bench/whole_plan.h"

namespace whole {

// The share of the memory available that a case's lanes at once may hold.
inline constexpr double kAtOnceMemoryShare = 0.5;

struct Processors {
    cpu_set_t allowed{};  // the runner's own affinity mask
    cpu_set_t first{};    // its first processor alone: the pinned runs'
    int firstIndex = -1;
    std::size_t maskCount = 0;
    std::size_t lanes = 1;
    std::string origin;  // how the lane count came about
};

// The runner's processors and the lanes they give (lanes.h), with how that
// count came about.
Processors findProcessors();

using Clock = std::chrono::steady_clock;

struct StepResult {
    Clock::time_point start;
    Clock::time_point end;
    double user = 0;
    double sys = 0;
    double peakBytes = 0;
};

// Runs one process to its end; its output goes nowhere, its errors to `log`.
// With `pin`, the process starts with that affinity: the calling thread takes
// it for the spawn (a child inherits its parent thread's mask, and the child's
// threads and children inherit the child's) and goes back to `unpinned` once
// the child has started.
std::optional<StepResult> runStep(const std::vector<std::string>& args, const std::string& log,
                                  const cpu_set_t* pin, const cpu_set_t* unpinned,
                                  std::string& failure);

// One run of the job on lane 0, pinned or not.
std::optional<Run> runOnce(const Job& job, const std::string& log, const cpu_set_t* pin,
                           const cpu_set_t* unpinned, std::string& failure);

// Lanes 0 to `lanes` - 1 of the job at once, each on a thread of its own that
// spawns the lane's steps one after the other. The threads wait at a gate
// until all are ready; the time runs from the gate's opening to the last
// lane's end.
std::optional<Run> runAtOnce(const Job& job, std::size_t lanes,
                             const std::vector<std::string>& logs, std::string& failure);

// The lanes of the case's runs at once: as many as fit in the memory
// available now at the largest peak of its runs one at a time.
std::size_t lanesThatFit(const Case& c, std::size_t lanes);

}  // namespace whole
