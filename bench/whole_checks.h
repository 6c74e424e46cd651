// run_whole's checks of the outputs: after the warm-up (or first) round of a
// kind of run, every job's output is decoded and held to the canvas, and a
// peer's greys to the converter's; a job whose output fails is reported so.
#pragma once

#include <cstddef>

#include "bench/whole_plan.h"

namespace whole {

// Before the round whose outputs are checked: no output of an earlier round
// can pass for one of this round's.
void removeOutputs(const Case& c, std::size_t lanes);

// The checks run in a child of their own: the pictures they decode would
// otherwise raise the runner's resident peak, which every process it spawns
// then starts out with in its own peak (posix_spawn shares the runner's memory
// until exec).
void checkOutputs(Case& c, Mode mode, std::size_t lanes);

}  // namespace whole
