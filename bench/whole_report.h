// run_whole's report: the medians of each measure against the targets
// (targets.h) and the peers, as markdown, and every sample as a TSV row.
#pragma once

#include <array>
#include <ostream>
#include <vector>

#include "bench/whole_plan.h"
#include "bench/whole_runs.h"

namespace whole {

// How the runner was asked to run.
struct Settings {
    std::array<int, kModes> rounds{};
    int warmup = 1;
    double pauseSeconds = 0;
    Processors processors;
};

// The counted rounds of a kind of run for a case: the plan may cap them; one
// at a time always runs, since its peaks size the lanes at once.
int roundsOf(const Case& c, Mode mode, const Settings& s);

// The report of the cases' runs, `idlePeak` the peak memory of a process
// that does nothing.
void writeReport(const std::vector<Case>& cases, const Settings& s, double idlePeak,
                 std::ostream& md, std::ostream& tsv);

}  // namespace whole
