#include "platform/bands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

namespace {

// Bandwidth stops growing after a few cores; more threads only add start-up.
constexpr int kMaxBands = 4;

int processors() {
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMaxBands));
    }();
    return count;
}

// Runs task(0) here and task(1) to task(count - 1) each on a thread started
// for it.
void runOnNewThreads(int count, const std::function<void(int)>& task) {
    std::array<std::thread, kMaxSideBySide> threads;
    for (int i = 1; i < count; ++i) {
        try {
            threads[i] = std::thread(std::cref(task), i);
        } catch (...) {
            // No thread to be had (no resources, or no memory for its state):
            // this thread does the task below.
        }
    }
    task(0);
    for (int i = 1; i < count; ++i) {
        if (threads[i].joinable())
            threads[i].join();
        else
            task(i);
    }
}

// How long a worker watches for the next job after its last one before it
// ends. A run hands out its banded steps a fraction of a millisecond apart,
// and a thread asked for anew then may wait milliseconds for a processor: in
// a virtual machine an idle one sleeps until the host gives it back. Longer
// than the gaps between steps, shorter than the run's later steps, so that
// the threads a library starts there get this one's stack and heap arena
// back instead of faulting in fresh ones.
constexpr auto kWatchTime = std::chrono::milliseconds(1);

// Between reads of the clock while watching; each round ends in a yield, so
// that a watcher gives its processor to any thread that wants it.
constexpr int kSpinsPerRound = 64;

void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins, then yields, until ready() or until `until`; what ready() last gave.
template <typename Ready>
bool watchUntil(std::chrono::steady_clock::time_point until, const Ready& ready) {
    for (;;) {
        for (int spin = 0; spin < kSpinsPerRound; ++spin) {
            if (ready()) return true;
            pause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

// Threads kept for the tasks of runSideBySide while jobs come close
// together: started when a job needs them, ended when none has come for
// kWatchTime. Each task is claimed by one thread, a worker or the caller, which
// after task(0) takes those that no worker has taken yet. While a job is set
// up or under way no worker ends, so that every worker it counts on is there.
class WorkerPool {
public:
    // Runs the job on the workers, unless a job is under way already; then
    // it does nothing and returns false.
    bool tryRun(int count, const std::function<void(int)>& task) {
        std::uint32_t state = m_state.load(std::memory_order_acquire);
        do {
            if (state & kBusy) return false;
        } while (!m_state.compare_exchange_weak(state, state | kBusy, std::memory_order_acquire));
        const int workers = static_cast<int>(state / kOneWorker);
        // All started before any task: starting a thread maps its stack,
        // which waits for the page faults of tasks under way and holds up
        // those that follow (measured on a 10 ms decode in six bands: the
        // slowest tenth of runs 3 ms slower when threads start as tasks do).
        addWorkers(count - 1 - workers);
        m_task.store(&task, std::memory_order_relaxed);
        m_unfinished.store(count - 1, std::memory_order_relaxed);
        const std::uint64_t generation = (m_claims.load(std::memory_order_relaxed) >> 32) + 1;
        m_claims.store(generation << 32 | pack(1, count), std::memory_order_release);
        m_posted.fetch_add(1, std::memory_order_release);
        task(0);
        while (claimAndRun()) {
        }
        const auto until = std::chrono::steady_clock::now() + kWatchTime;
        for (;;) {
            const int left = m_unfinished.load(std::memory_order_acquire);
            if (left == 0) break;
            // A worker held up (its processor taken away mid-task) is waited
            // for asleep once watching has lasted long enough.
            if (!watchUntil(until,
                            [&] { return m_unfinished.load(std::memory_order_acquire) != left; }))
                m_unfinished.wait(left, std::memory_order_acquire);
        }
        m_state.fetch_and(~kBusy, std::memory_order_release);
        return true;
    }

private:
    // The claim word: job generation (32 bits) | next task (16) | task count (16).
    static constexpr std::uint64_t pack(int next, int count) {
        return static_cast<std::uint64_t>(next) << 16 | static_cast<std::uint64_t>(count);
    }

    void addWorkers(int missing) {
        for (; missing > 0; --missing) {
            m_state.fetch_add(kOneWorker, std::memory_order_acq_rel);
            try {
                std::thread([this, seen = m_posted.load(std::memory_order_acquire)] {
                    work(seen);
                }).detach();
            } catch (...) {
                // No thread to be had (no resources, or no memory for its
                // state): the tasks it would have taken are done by the others.
                m_state.fetch_sub(kOneWorker, std::memory_order_acq_rel);
                return;
            }
        }
    }

    // Claims one task of the current job and runs it; false if none is left.
    bool claimAndRun() {
        std::uint64_t claims = m_claims.load(std::memory_order_acquire);
        for (;;) {
            const int next = static_cast<int>(claims >> 16 & 0xffff);
            const int count = static_cast<int>(claims & 0xffff);
            if (next >= count) return false;
            // Read before the claim: the claim succeeding shows that the job
            // was this one all along, as a job ends only once all its tasks
            // are claimed, and the next one has another generation.
            const std::function<void(int)>* task = m_task.load(std::memory_order_relaxed);
            const std::uint64_t claimed =
                (claims & ~std::uint64_t{0xffffffff}) | pack(next + 1, count);
            if (m_claims.compare_exchange_weak(claims, claimed, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
                (*task)(next);
                if (m_unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    m_unfinished.notify_one();
                return true;
            }
        }
    }

    // A worker: runs the tasks of jobs posted after `seen` until none has
    // come for kWatchTime and none is being set up.
    void work(std::uint32_t seen) {
        for (;;) {
            while (claimAndRun()) {
            }
            const auto until = std::chrono::steady_clock::now() + kWatchTime;
            if (watchUntil(until,
                           [&] { return m_posted.load(std::memory_order_acquire) != seen; })) {
                seen = m_posted.load(std::memory_order_acquire);
                continue;
            }
            std::uint32_t state = m_state.load(std::memory_order_acquire);
            while (!(state & kBusy))
                if (m_state.compare_exchange_weak(state, state - kOneWorker,
                                                  std::memory_order_acq_rel))
                    return;
        }
    }

    // kBusy while a job is set up or under way, and kOneWorker for each worker.
    static constexpr std::uint32_t kBusy = 1;
    static constexpr std::uint32_t kOneWorker = 2;
    std::atomic<std::uint32_t> m_state{0};
    std::atomic<const std::function<void(int)>*> m_task{nullptr};
    std::atomic<std::uint64_t> m_claims{0};
    std::atomic<int> m_unfinished{0};
    std::atomic<std::uint32_t> m_posted{0};
};

}  // namespace

int rowBandCount(std::int64_t rows, std::int64_t bytesPerRow, std::int64_t minBytesPerBand) {
    if (rows <= 1 || bytesPerRow <= 0 || minBytesPerBand <= 0) return 1;
    const std::int64_t bytes = rows > INT64_MAX / bytesPerRow ? INT64_MAX : rows * bytesPerRow;
    const std::int64_t byBytes = bytes / minBytesPerBand;
    return static_cast<int>(std::max<std::int64_t>(
        1, std::min<std::int64_t>({byBytes, rows, std::int64_t{processors()}})));
}

void forEachRowBand(std::int64_t rows, std::int64_t bytesPerRow,
                    const std::function<void(std::int64_t, std::int64_t)>& work,
                    std::int64_t minBytesPerBand) {
    if (rows <= 0) return;
    struct Job {
        std::int64_t rows;
        int bands;
        const std::function<void(std::int64_t, std::int64_t)>* work;
        std::int64_t start(int band) const { return rows * band / bands; }
    } const job{rows, rowBandCount(rows, bytesPerRow, minBytesPerBand), &work};
    // One pointer captured: the task fits in std::function without allocating,
    // so that a caller that cannot throw (making a block of memory) can band.
    // The calling thread takes the last band.
    runSideBySide(job.bands, [j = &job](int task) {
        const int band = (task + j->bands - 1) % j->bands;
        (*j->work)(j->start(band), j->start(band + 1));
    });
}

void runSideBySide(int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    count = std::min(count, kMaxSideBySide);
    if (count == 1) {
        task(0);
        return;
    }
    // One job at a time on the workers; a second caller meanwhile (another
    // thread, or a task with side-by-side tasks of its own) starts threads for
    // its tasks instead of waiting. Never destroyed: workers may still be
    // watching it as the process ends.
    static WorkerPool& pool = *new WorkerPool();
    if (pool.tryRun(count, task)) return;
    runOnNewThreads(count, task);
}
}  // namespace platform
