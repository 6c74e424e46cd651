// The task runner under many short jobs: thousands of platform::runSideBySide
// and platform::forEachRowBand calls of tiny tasks, from one thread, from
// several at once, and from inside tasks, each call checked for every task
// run exactly once and done by the time the call returns. A watchdog turns a
// call that never returns into a failure naming the caller and the call,
// instead of a test run that never ends.
//
// Built into the Linux platform tests and, by tests/wine/CMakeLists.txt, into
// the Windows suite run under Wine: one table of cases for both. Written
// against the two calls' contracts only (each task exactly once, all done when
// the call returns, callable from several threads at once and from inside a
// task), not against how they share the work out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bands.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most tasks a side-by-side call here asks for (the run's own steps ask
// for up to six), and the most rows a banded call has.
constexpr int kMostTasks = 8;
constexpr int kMostRows = 48;

// No call of these tiny jobs takes more than a few milliseconds: one that has
// not returned after this long never will. The case as a whole must end
// well inside the suites' 300 s per test.
constexpr auto kStallLimit = std::chrono::seconds(15);
constexpr auto kCaseLimit = std::chrono::seconds(200);
constexpr auto kWatchInterval = std::chrono::milliseconds(250);

enum class Calls { kSideBySide, kRowBands, kBoth };

struct StressCase {
    const char* name;
    Calls calls;
    int callers;    // threads making calls at once
    int callsEach;  // calls each of them makes
    bool nested;    // one task of each call makes a call of its own
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

// Most tasks take no time at all. One task of each call takes a time that
// depends on the call: none or a few microseconds in half the calls; in three
// in eight 1 to 1.15 ms, to the microsecond; in the rest anything up to 3 ms.
// A runner that watches for its tasks to end for a while before it sleeps
// (the one of this writing watches for 1 ms) so meets tasks that end at every
// moment of its change from the one to the other, where a lost wake-up shows.
// Measured under Wine on that runner: lengths spread evenly over 0 to 3 ms
// found a hang in none of 8 processes of SideBySideFromOneThread, lengths of 1
// to 1.1 ms in all 8, and this mix in 20 of 35 processes over the seven cases
// (at least one case in each of five rounds).
std::chrono::microseconds lengthOf(int call) {
    static constexpr int kShort[] = {0, 0, 2, 20};
    const std::uint32_t mixed = static_cast<std::uint32_t>(call) * 2654435761u;
    const std::uint32_t kind = mixed >> 29;  // 0 to 7
    if (kind < 4) return std::chrono::microseconds(kShort[(mixed >> 16) % 4]);
    if (kind < 7) return std::chrono::microseconds(1000 + (mixed >> 8) % 150);
    return std::chrono::microseconds((mixed >> 8) % 3000);
}

void take(std::chrono::microseconds length) {
    if (length.count() == 0) return;
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
    }
}

// What went wrong, from any thread: a count and the first few descriptions.
class Failures {
public:
    void add(const std::string& what) {
        const std::lock_guard lock(m_mutex);
        if (++m_count <= 10) m_text += "\n  " + what;
    }
    int count() const {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    std::string text() const {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    std::string m_text;
};

// Where a caller is: the calls it has finished, and what its current one is.
struct Progress {
    std::atomic<int> finished{0};
    std::atomic<int> kind{0};  // 0 side by side, 1 row bands
    std::atomic<int> size{0};  // its tasks or rows
};

class Stress {
public:
    Stress(const StressCase& c, Failures& failures) : m_case(c), m_failures(failures) {}

    // The calls of one caller, one after another.
    void callerBody(int caller, Progress& progress) {
        for (int call = 0; call < m_case.callsEach; ++call) {
            const bool sideBySide = m_case.calls == Calls::kSideBySide ||
                                    (m_case.calls == Calls::kBoth && (call + caller) % 2 == 0);
            const std::string where =
                "caller " + std::to_string(caller) + ", call " + std::to_string(call);
            if (sideBySide) {
                const int count = (call + caller) % (kMostTasks + 1);
                progress.kind = 0;
                progress.size = count;
                sideBySideCall(call, count, m_case.nested, where);
            } else {
                const int rows = (call + 3 * caller) % (kMostRows + 1);
                progress.kind = 1;
                progress.size = rows;
                rowBandsCall(call, rows, m_case.nested, where);
            }
            progress.finished.store(call + 1, std::memory_order_release);
        }
    }

private:
    // runSideBySide(count): tasks 0 to count - 1, each once, each done by
    // the return.
    void sideBySideCall(int call, int count, bool nested, const std::string& where) {
        std::array<std::atomic<int>, kMostTasks> started{};
        std::array<std::atomic<int>, kMostTasks> done{};
        std::atomic<int> outOfRange{0};
        const int slow = count > 0 ? call % count : 0;
        platform::runSideBySide(count, [&](int task) {
            if (task < 0 || task >= count) {
                ++outOfRange;
                return;
            }
            started[static_cast<std::size_t>(task)].fetch_add(1);
            if (task == slow) take(lengthOf(call));
            if (nested && task == count - 1)
                innerCall(call, where + ", task " + std::to_string(task));
            done[static_cast<std::size_t>(task)].fetch_add(1);
        });
        if (outOfRange != 0)
            m_failures.add(where + ": runSideBySide(" + std::to_string(count) + ") ran " +
                           std::to_string(outOfRange.load()) + " tasks outside 0.." +
                           std::to_string(count - 1));
        for (int task = 0; task < kMostTasks; ++task) {
            const int expected = task < count ? 1 : 0;
            const int ran = started[static_cast<std::size_t>(task)];
            const int finished = done[static_cast<std::size_t>(task)];
            if (ran != expected || finished != expected)
                m_failures.add(where + ": runSideBySide(" + std::to_string(count) + "): task " +
                               std::to_string(task) + " started " + std::to_string(ran) +
                               " times and finished " + std::to_string(finished) +
                               " times by the return, expected " + std::to_string(expected));
        }
    }

    // forEachRowBand(rows): bands within [0, rows) that cover every row once,
    // each done by the return. One byte a row and a band of one to three
    // bytes, so that even these few rows are shared out.
    void rowBandsCall(int call, int rows, bool nested, const std::string& where) {
        std::array<std::atomic<int>, kMostRows> visited{};
        std::array<std::atomic<int>, kMostRows> done{};
        std::atomic<int> outOfRange{0};
        const std::int64_t slowRow = rows > 0 ? call % rows : 0;
        const std::int64_t minBytesPerBand = 1 + call % 3;
        platform::forEachRowBand(
            rows, 1,
            [&](std::int64_t first, std::int64_t end) {
                if (first < 0 || end > rows || first > end) {
                    ++outOfRange;
                    return;
                }
                for (std::int64_t r = first; r < end; ++r)
                    visited[static_cast<std::size_t>(r)].fetch_add(1);
                if (first <= slowRow && slowRow < end) take(lengthOf(call));
                if (nested && end == rows)
                    innerCall(call, where + ", band from row " + std::to_string(first));
                for (std::int64_t r = first; r < end; ++r)
                    done[static_cast<std::size_t>(r)].fetch_add(1);
            },
            minBytesPerBand);
        if (outOfRange != 0)
            m_failures.add(where + ": forEachRowBand(" + std::to_string(rows) + ") gave " +
                           std::to_string(outOfRange.load()) + " bands outside [0, " +
                           std::to_string(rows) + ")");
        for (int r = 0; r < kMostRows; ++r) {
            const int expected = r < rows ? 1 : 0;
            const int seen = visited[static_cast<std::size_t>(r)];
            const int finished = done[static_cast<std::size_t>(r)];
            if (seen != expected || finished != expected)
                m_failures.add(where + ": forEachRowBand(" + std::to_string(rows) + "): row " +
                               std::to_string(r) + " visited " + std::to_string(seen) +
                               " times and finished " + std::to_string(finished) +
                               " times by the return, expected " + std::to_string(expected));
        }
    }

    // A call made from inside a task, of the other kind every other time.
    void innerCall(int call, const std::string& where) {
        if (call % 2 == 0)
            sideBySideCall(call / 2, 1 + call % kMostTasks, false, where + ", inner call");
        else
            rowBandsCall(call / 2, 1 + call % kMostRows, false, where + ", inner call");
    }

    const StressCase& m_case;
    Failures& m_failures;
};

// Runs the callers on threads of their own and joins them, watching: a caller
// that finishes no call for kStallLimit, or a case that takes more than
// kCaseLimit, is reported and ends the process (a thread stuck in a call
// cannot be joined, and the test could not return without it).
void runWatched(const StressCase& c, Failures& failures) {
    Stress stress(c, failures);
    std::vector<Progress> progress(static_cast<std::size_t>(c.callers));
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    std::vector<std::thread> callers;
    callers.reserve(static_cast<std::size_t>(c.callers));
    for (int caller = 0; caller < c.callers; ++caller)
        callers.emplace_back([&, caller] {
            stress.callerBody(caller, progress[static_cast<std::size_t>(caller)]);
            const std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
        });

    const auto start = Clock::now();
    std::vector<int> lastSeen(progress.size(), -1);
    std::vector<Clock::time_point> lastMove(progress.size(), start);
    std::unique_lock lock(mutex);
    while (!changed.wait_for(lock, kWatchInterval, [&] { return ended == c.callers; })) {
        const auto now = Clock::now();
        std::ostringstream stuck;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            const int finished = progress[i].finished.load(std::memory_order_acquire);
            if (finished == c.callsEach) continue;
            if (finished != lastSeen[i]) {
                lastSeen[i] = finished;
                lastMove[i] = now;
            } else if (now - lastMove[i] >= kStallLimit || now - start >= kCaseLimit) {
                stuck << "\n  caller " << i << " of " << c.callers << ": call " << finished
                      << " of " << c.callsEach << " ("
                      << (progress[i].kind == 0 ? "runSideBySide with " : "forEachRowBand of ")
                      << progress[i].size << (progress[i].kind == 0 ? " tasks" : " rows")
                      << (c.nested ? ", a task of it making a call of its own" : "")
                      << ") has not returned for "
                      << std::chrono::duration_cast<std::chrono::seconds>(now - lastMove[i]).count()
                      << " s";
            }
        }
        if (!stuck.str().empty()) {
            std::fprintf(stderr,
                         "TaskRunnerStress/%s: HANG: a call has not returned (%d failures "
                         "before it):%s\nEnding the process: a stuck thread cannot be joined.\n",
                         c.name, failures.count(), stuck.str().c_str());
            std::fflush(nullptr);
            std::_Exit(3);
        }
    }
    lock.unlock();
    for (auto& t : callers) t.join();
}

class TaskRunnerStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(TaskRunnerStress, EveryTaskRunsOnceAndEveryCallReturns) {
    const StressCase& c = GetParam();
    Failures failures;
    runWatched(c, failures);
    EXPECT_EQ(failures.count(), 0) << failures.count() << " wrong results in "
                                   << c.callers * c.callsEach << " calls:" << failures.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRunnerStress,
    ::testing::Values(StressCase{"SideBySideFromOneThread", Calls::kSideBySide, 1, 4000, false},
                      StressCase{"RowBandsFromOneThread", Calls::kRowBands, 1, 4000, false},
                      StressCase{"SideBySideFromFourThreads", Calls::kSideBySide, 4, 2000, false},
                      StressCase{"RowBandsFromFourThreads", Calls::kRowBands, 4, 2000, false},
                      StressCase{"BothFromEightThreads", Calls::kBoth, 8, 1000, false},
                      StressCase{"FromInsideTasksOneThread", Calls::kBoth, 1, 2000, true},
                      StressCase{"FromInsideTasksFourThreads", Calls::kBoth, 4, 1000, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
