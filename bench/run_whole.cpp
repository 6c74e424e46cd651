// Times whole processes the way a calling program sees them, exec to exit,
// four ways:
//   processor time  user + sys from wait4's rusage (a step's threads and the
//                   children it waited for), the job's steps added;
//   one processor   wall time with every step pinned to the first processor
//                   the runner may use (its threads inherit the affinity);
//   N at once       N lanes, N the processors the runner may use (lanes.h),
//                   start together; each runs the job's steps in sequence on
//                   files of its own; the wall time until the last lane ends;
//   idle wall       wall time around spawn and wait4, one run at a time;
// and a fifth figure of those runs, peak memory: the largest step's peak
// resident memory from wait4's rusage. Processor time, idle wall and peak
// memory come from the same runs. The jobs of a case run
// interleaved so that drift of the machine hits all of them alike, and the
// order changes from round to round so that each job follows every other
// equally often (round_order.h): a job that always ran right after the
// heaviest peer would always meet the memory and processors it left behind.
// Each kind of run (one at a time, pinned, N at once) has its own rounds, the
// same design in each. Medians are reported against the targets of
// targets.h; the runner never fails on a figure.
//
//   run_whole [--rounds N] [--idle-rounds N] [--pinned-rounds N]
//             [--at-once-rounds N] [--warmup N] [--lanes N] [--pause SECONDS]
//             [--markdown FILE] [--tsv FILE] PLAN
//   run_whole --print-lanes      prints N and where it comes from
//
// PLAN holds one directive a line, fields separated by tabs:
//   case  NAME WIDTH HEIGHT    a new input picture of that size
//   rounds IDLE PINNED AT_ONCE  the case runs at most this many counted rounds
//                               of each kind (a large picture's few)
//   job   KEY LABEL            a new job of the case; the first is the one compared
//   copy  SOURCE TARGET        before every run of the job, untimed
//   step  PROGRAM ARGS...      a timed process; a job's steps add their times
//   check OUTPUT.jpg           after each warm-up, the job's output is decoded and checked
// In copy, step and check fields, {lane} stands for the lane's number: 0 in
// the runs one at a time, 0 to N-1 in the runs at once, so that no two lanes
// share a program folder, an output or a temporary file.
// --pause leaves the machine idle that long before every run (untimed), as
// between conversions that come now and then rather than one after another.
// On a virtual machine that hands freed memory back to its host, a few
// seconds change what a run's fresh memory costs (docs/performance.md,
// "Fresh memory on this machine"). Runs one after another are "hot", runs
// after a pause "cold"; the report says which. The warm-up rounds do not
// pause: they are neither timed nor the first a job meets the machine in.
// A case's runs at once take as many lanes as fit in half the memory then
// available at the case's largest peak one at a time (lanes.h), so that a
// large picture cannot push a shared machine out of memory.
// Keys the targets know: converter (the first job), floor; every other job is
// a peer the converter is to be ahead of.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/round_order.h"
#include "bench/whole_checks.h"
#include "bench/whole_plan.h"
#include "bench/whole_report.h"
#include "bench/whole_runs.h"

namespace whole {

namespace {

// Default rounds of each kind of run (one at a time, pinned, at once), whole
// sets of the design for five jobs; the plan caps a large picture's. A round
// at once costs about five times one at a time: the peers' threads contend.
// The cold runs pay their pause before every run, so they take a set's first
// half, in which each job still runs once in every place of the order.
constexpr std::array<int, kModes> kDefaultHotRounds = {30, 20, 10};
constexpr std::array<int, kModes> kDefaultColdRounds = {5, 5, 2};

int usage() {
    std::cerr << "usage: run_whole [--rounds N] [--idle-rounds N] [--pinned-rounds N] "
                 "[--at-once-rounds N] [--warmup N] [--lanes N] [--pause SECONDS] "
                 "[--markdown FILE] [--tsv FILE] PLAN\n"
                 "       run_whole --print-lanes\n";
    return 2;
}

// The runner: the plan read, every case's rounds of each kind run, the report written.
int runWhole(int argc, char** argv) {
    Settings s;
    s.processors = findProcessors();
    std::array<std::optional<int>, kModes> chosenRounds;
    std::string markdownPath;
    std::string tsvPath;
    std::string planPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--print-lanes") {
            std::cout << s.processors.lanes << "\n";
            std::cerr << "run_whole: " << s.processors.lanes << " lanes (" << s.processors.origin
                      << ")\n";
            return 0;
        } else if (a == "--rounds" && value) {
            chosenRounds.fill(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--idle-rounds" && value) {
            chosenRounds[kIdle] = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--pinned-rounds" && value) {
            chosenRounds[kPinned] = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--at-once-rounds" && value) {
            chosenRounds[kAtOnce] = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--warmup" && value) {
            s.warmup = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--pause" && value) {
            s.pauseSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (a == "--lanes" && value) {
            const int lanes = std::atoi(argv[++i]);
            if (lanes < 1) return usage();
            if (static_cast<std::size_t>(lanes) != s.processors.lanes)
                s.processors.origin =
                    "--lanes " + std::to_string(lanes) + "; the processors would give " +
                    std::to_string(s.processors.lanes) + ": " + s.processors.origin;
            s.processors.lanes = static_cast<std::size_t>(lanes);
        } else if (a == "--markdown" && value) {
            markdownPath = argv[++i];
        } else if (a == "--tsv" && value) {
            tsvPath = argv[++i];
        } else if (planPath.empty() && !a.empty() && a[0] != '-') {
            planPath = a;
        } else {
            return usage();
        }
    }
    if (planPath.empty()) {
        std::cerr << "run_whole: no plan\n";
        return 2;
    }
    const std::array<int, kModes>& defaults =
        s.pauseSeconds > 0 ? kDefaultColdRounds : kDefaultHotRounds;
    for (std::size_t mode = 0; mode < kModes; ++mode)
        s.rounds[mode] = chosenRounds[mode].value_or(defaults[mode]);
    std::optional<std::vector<Case>> cases = readPlan(planPath);
    if (!cases) return 2;
    const std::size_t lanes = s.processors.lanes;
    std::vector<std::string> logs;
    for (std::size_t lane = 0; lane < lanes; ++lane)
        logs.push_back(planPath + ".lane" + std::to_string(lane) + ".stderr");
    for (Case& c : *cases) {
        for (Job& job : c.jobs) {
            for (std::size_t lane = 0; lane < lanes; ++lane)
                job.lanes.push_back(forLane(job.plan, lane));
            if (!job.perLane && lanes > 1 && s.rounds[kAtOnce] > 0)
                std::cerr << "run_whole: " << c.name << ", " << job.key
                          << ": no {lane} in the plan; its lanes share every file\n";
        }
    }
    std::cerr << "run_whole: " << lanes << " lanes at once (" << s.processors.origin
              << "); pinned runs on processor " << s.processors.firstIndex << "\n";

    // What a process that does nothing measures here: the floor under every
    // peak below (a child's count starts with the runner's own pages).
    std::string failure;
    const std::optional<StepResult> idle =
        runStep({"true"}, logs.front(), nullptr, nullptr, failure);
    double idlePeak = idle ? idle->peakBytes : 0;

    for (Case& c : *cases) {
        std::cerr << "run_whole: " << c.name << ":";
        const std::size_t jobs = c.jobs.size();
        for (std::size_t mode = 0; mode < kModes; ++mode) {
            const int rounds = roundsOf(c, static_cast<Mode>(mode), s);
            if (rounds == 0) continue;
            if (mode == kAtOnce) c.atOnceLanes = lanesThatFit(c, lanes);
            std::cerr << " " << kModeNames[mode] << " " << std::flush;
            const std::size_t checkedLanes = mode == kAtOnce ? c.atOnceLanes : 1;
            const int checkRound = std::max(s.warmup, 1) - 1;
            for (int r = 0; r < s.warmup + rounds; ++r) {
                if (r == checkRound) removeOutputs(c, checkedLanes);
                // The counted rounds start the design afresh, so that whole sets of it count.
                const auto row = static_cast<std::size_t>(r < s.warmup ? r : r - s.warmup);
                std::size_t position = 0;
                for (const std::size_t index : bench::roundOrder(jobs, row)) {
                    Job& job = c.jobs[index];
                    Series& series = job.series[mode];
                    if (!series.failure.empty()) continue;
                    std::string why;
                    std::optional<Run> run;
                    if (s.pauseSeconds > 0 && r >= s.warmup)
                        std::this_thread::sleep_for(std::chrono::duration<double>(s.pauseSeconds));
                    if (mode == kAtOnce)
                        run = runAtOnce(job, c.atOnceLanes, logs, why);
                    else
                        run = runOnce(job, logs.front(),
                                      mode == kPinned ? &s.processors.first : nullptr,
                                      &s.processors.allowed, why);
                    if (!run) {
                        series.failure = why;
                    } else if (r >= s.warmup) {
                        run->round = row;
                        run->position = position;
                        series.runs.push_back(*run);
                    }
                    ++position;
                }
                if (r == checkRound) {
                    checkOutputs(c, static_cast<Mode>(mode), checkedLanes);
                    // A spawned process starts out with the runner's resident
                    // pages counted in its peak: give back what the checks used.
                    ::malloc_trim(0);
                }
                std::cerr << '.' << std::flush;
            }
        }
        std::cerr << "\n";
    }

    // The runner grows a little with the checks: the larger idle figure counts.
    if (const std::optional<StepResult> after =
            runStep({"true"}, logs.front(), nullptr, nullptr, failure))
        idlePeak = std::max(idlePeak, after->peakBytes);

    std::ostringstream md;
    std::ostringstream tsv;
    writeReport(*cases, s, idlePeak, md, tsv);
    std::cout << md.str();
    if (!markdownPath.empty()) std::ofstream(markdownPath) << md.str();
    if (!tsvPath.empty()) std::ofstream(tsvPath) << tsv.str();
    return 0;
}

}  // namespace

}  // namespace whole

int main(int argc, char** argv) { return whole::runWhole(argc, argv); }
