// Row loops over large pictures, spread over the processors.
//
// Copying, converting and greying a picture are bound by memory bandwidth,
// which one core of a server cannot use up on its own: two to four threads
// move a large picture in roughly half the time. Small jobs stay on the
// calling thread, where starting a thread would cost more than it saves.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Below this much memory a band does not repay its thread: starting one costs
// some 50 us, the time one core needs to copy about half a megabyte. (A job
// that only writes, such as zeroing, repays one from less.)
inline constexpr std::int64_t kMinBytesPerRowBand = std::int64_t{4} << 20;

// Runs work(firstRow, endRow) over contiguous bands that together cover
// [0, rows) exactly once, each band on its own thread when the rows hold
// minBytesPerBand or more for each (one band runs on the calling thread).
// Returns when every band is done. `work` must not throw, and bands must not
// write memory that another band reads. A thread that cannot be started
// leaves its band to the calling thread.
void forEachRowBand(std::int64_t rows, std::int64_t bytesPerRow,
                    const std::function<void(std::int64_t, std::int64_t)>& work,
                    std::int64_t minBytesPerBand = kMinBytesPerRowBand);

// How many bands forEachRowBand makes for such a job: 1 when it stays on the
// calling thread.
int rowBandCount(std::int64_t rows, std::int64_t bytesPerRow,
                 std::int64_t minBytesPerBand = kMinBytesPerRowBand);

// The most tasks runSideBySide takes.
inline constexpr int kMaxSideBySide = 8;

// Runs task(0) on the calling thread and task(1) to task(count - 1) side by
// side with it, on threads kept for a while for the next such call (the
// steps of a run follow each other closely); returns when all are done. Each
// task runs once; one that no thread has taken when task(0) is done runs on
// the calling thread, as do those of threads that cannot be started. Calls
// may come from several threads at once, and from inside a task. `task` must
// not throw. count is at most kMaxSideBySide.
void runSideBySide(int count, const std::function<void(int)>& task);

}  // namespace platform
