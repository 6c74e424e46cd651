// The order of a case's jobs in each round of run_whole.
//
// Each round runs every job once. A job meets the machine as the job before
// it left it (memory handed back, caches, processors gone idle), so the order
// must not let one job always follow the same other one. The rounds follow a
// Williams design: within a set of roundOrderPeriod(jobs) rounds, every job
// runs right after every other job equally often (once for an even count of
// jobs, twice for an odd one, whose set is the rows and their mirror images).
// Only the step from one round's last job to the next round's first is left
// out of that count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

inline std::size_t roundOrderPeriod(std::size_t jobs) { return jobs % 2 == 0 ? jobs : 2 * jobs; }

// The jobs' indices in the order round `round` runs them.
inline std::vector<std::size_t> roundOrder(std::size_t jobs, std::size_t round) {
    std::vector<std::size_t> order(jobs);
    if (jobs == 0) return order;
    // The first row: 0, 1, n-1, 2, n-2, ...; row r adds r to each, mod n.
    const std::size_t row = round % roundOrderPeriod(jobs);
    const std::size_t shift = row % jobs;
    for (std::size_t i = 0; i < jobs; ++i) {
        const std::size_t k = (i + 1) / 2;
        const std::size_t first = i % 2 == 1 ? k : (jobs - k) % jobs;
        order[i] = (first + shift) % jobs;
    }
    // An odd count's second half of the set: the same rows backwards.
    if (row >= jobs) std::reverse(order.begin(), order.end());
    return order;
}

}  // namespace bench
